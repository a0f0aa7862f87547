// The home screen's navigation buttons. The entries that do not fit in the bar fold, from the
// end, into a "更多" menu after the last one shown.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { Button, Dropdown } from 'antd';
import { AppstoreOutlined, DownOutlined } from '@ant-design/icons';
import type { NavItem } from '../../core/navigation';
import { NAV_ICONS } from '../../core/navIcons';

/** How many leading entries of these widths show in `available` pixels, the rest behind "更多". */
export function shownCount(
  widths: readonly number[],
  moreWidth: number,
  available: number,
): number {
  if (widths.reduce((sum, w) => sum + w, 0) <= available) return widths.length;
  let used = moreWidth;
  let count = 0;
  while (count < widths.length && used + widths[count] <= available) used += widths[count++];
  return count;
}

interface Props {
  items: readonly NavItem[];
  onGo: (path: string) => void;
  /** The stretching gap right of the navigation in the bar: its width is free for entries too. */
  spacer: RefObject<HTMLElement | null>;
}

const iconOf = (item: NavItem) => NAV_ICONS[item.key] ?? <AppstoreOutlined />;

const moreButton = (
  <Button type="text" icon={<DownOutlined />} iconPlacement="end">
    更多
  </Button>
);

export default function TopNav({ items, onGo, spacer }: Props) {
  const nav = useRef<HTMLElement>(null);
  const ruler = useRef<HTMLDivElement>(null);
  const [count, setCount] = useState(items.length);
  // The entries are read afresh at every draw; only another list is measured again.
  const entries = items.map((item) => item.key).join(' ');

  // Every entry is drawn once more, unseen, in the ruler; its widths and the room the bar
  // leaves decide how many show. The room is the navigation's width and the gap's together.
  useLayoutEffect(() => {
    const measure = () => {
      const widths = Array.from(
        ruler.current?.children ?? [],
        (b) => (b as HTMLElement).offsetWidth,
      );
      const more = widths.pop() ?? 0;
      setCount(
        shownCount(
          widths,
          more,
          (nav.current?.clientWidth ?? 0) + (spacer.current?.clientWidth ?? 0),
        ),
      );
    };
    measure();
    // The bar, not the gap: the gap's element comes after this one and may not be attached yet.
    const observer = new ResizeObserver(measure);
    for (const element of [nav.current, nav.current?.parentElement, ruler.current])
      if (element) observer.observe(element);
    return () => observer.disconnect();
  }, [entries, spacer]);

  const button = (item: NavItem) => (
    <Button key={item.key} type="text" icon={iconOf(item)} onClick={() => onGo(item.path)}>
      {item.label}
    </Button>
  );
  const folded = items.slice(count);
  return (
    <>
      <nav
        ref={nav}
        aria-label="主导航"
        style={{ display: 'flex', flex: '0 1 auto', minWidth: 0, overflow: 'hidden' }}
      >
        {items.slice(0, count).map(button)}
        {folded.length > 0 && (
          <Dropdown
            trigger={['click']}
            menu={{
              items: folded.map((item) => ({
                key: item.key,
                label: item.label,
                icon: iconOf(item),
                onClick: () => onGo(item.path),
              })),
            }}
          >
            {moreButton}
          </Dropdown>
        )}
      </nav>
      <div
        aria-hidden
        inert
        style={{
          position: 'absolute',
          width: 0,
          height: 0,
          overflow: 'hidden',
          visibility: 'hidden',
        }}
      >
        <div ref={ruler} style={{ display: 'flex', width: 'max-content' }}>
          {items.map(button)}
          {moreButton}
        </div>
      </div>
    </>
  );
}
