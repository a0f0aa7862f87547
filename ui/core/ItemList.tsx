// A list of rows divided by the theme's split line: an avatar, a title over a description, and
// actions at the end. Drawn on the toolkit's Listy with the spacing and colours of its former
// List, so screens keep their look.
import type { ReactNode } from 'react';
import { Listy, Spin, theme } from 'antd';

interface ItemListProps<T> {
  items: T[];
  rowKey: keyof T & string;
  renderItem: (item: T) => ReactNode;
  /** Shows a spinner over the rows. */
  loading?: boolean;
}

export function ItemList<T extends object>({
  items,
  rowKey,
  renderItem,
  loading,
}: ItemListProps<T>) {
  const { token } = theme.useToken();
  const row = (item: T, index: number) => (
    <div
      role="listitem"
      style={{
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
        padding: `${token.paddingContentVertical}px 0`,
        borderBottom:
          index < items.length - 1
            ? `${token.lineWidth}px ${token.lineType} ${token.colorSplit}`
            : undefined,
      }}
    >
      {renderItem(item)}
    </div>
  );
  const list = (
    <div role="list">
      <Listy<T>
        items={items}
        rowKey={rowKey}
        itemRender={row}
        rowHoverable={false}
        styles={{ item: { padding: 0, borderBottom: 'none' } }}
      />
    </div>
  );
  return loading === undefined ? list : <Spin spinning={loading}>{list}</Spin>;
}

interface ItemMetaProps {
  avatar?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
}

/** A row's avatar, and its title over its description. */
export function ItemMeta({ avatar, title, description }: ItemMetaProps) {
  const { token } = theme.useToken();
  const text = { fontSize: token.fontSize, lineHeight: token.lineHeight };
  return (
    <div style={{ display: 'flex', flex: 1, alignItems: 'flex-start', maxWidth: '100%' }}>
      {avatar && <div style={{ marginInlineEnd: token.padding }}>{avatar}</div>}
      <div style={{ flex: '1 0', width: 0, color: token.colorText }}>
        <h4 style={{ margin: `0 0 ${token.marginXXS}px 0`, color: token.colorText, ...text }}>
          {title}
        </h4>
        {description && (
          <div style={{ color: token.colorTextDescription, ...text }}>{description}</div>
        )}
      </div>
    </div>
  );
}

interface ItemProps {
  children: ReactNode;
  actions?: ReactNode[];
}

/** One row's content, then its actions divided by short split lines. */
export function Item({ children, actions = [] }: ItemProps) {
  const { token } = theme.useToken();
  return (
    <>
      {children}
      {actions.length > 0 && (
        <ul
          style={{
            flex: '0 0 auto',
            marginInlineStart: token.marginXXL,
            padding: 0,
            fontSize: 0,
            listStyle: 'none',
          }}
        >
          {actions.map((action, i) => (
            <li
              key={i}
              style={{
                position: 'relative',
                display: 'inline-block',
                padding: i === 0 ? `0 ${token.paddingXS}px 0 0` : `0 ${token.paddingXS}px`,
                color: token.colorTextDescription,
                fontSize: token.fontSize,
                lineHeight: token.lineHeight,
                textAlign: 'center',
              }}
            >
              {action}
              {i < actions.length - 1 && (
                <em
                  style={{
                    position: 'absolute',
                    insetBlockStart: '50%',
                    insetInlineEnd: 0,
                    width: token.lineWidth,
                    height: Math.round(token.fontSize * token.lineHeight) - 2 * token.marginXXS,
                    transform: 'translateY(-50%)',
                    backgroundColor: token.colorSplit,
                  }}
                />
              )}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
