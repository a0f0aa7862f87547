import type { CSSProperties, ReactNode } from 'react';
import { Button, Space, theme, type GlobalToken } from 'antd';
import { ArrowLeftOutlined } from '@ant-design/icons';
import ScreenTitle from '../core/ScreenTitle';

/** The bar across the top of the group screens. */
export function headerBarStyle(token: GlobalToken): CSSProperties {
  return {
    height: 64,
    flexShrink: 0,
    display: 'flex',
    alignItems: 'center',
    gap: 12,
    padding: '0 16px',
    background: token.colorBgContainer,
    borderBottom: `1px solid ${token.colorBorderSecondary}`,
  };
}

/**
 * The accent gradient of the group screens' leading buttons and cards. Both ends are dark enough
 * for white text (a contrast of at least 4.5) in either theme.
 */
export function accentGradient(token: GlobalToken): string {
  return `linear-gradient(135deg, ${token.geekblue6}, ${token.purple7})`;
}

/**
 * The green counterpart of the accent gradient, for a running state. The dark theme turns the
 * palette around (its green8 is a light green), so each theme takes its own darker greens: white
 * text keeps a contrast of at least 4.5 on both ends.
 */
export function runningGradient(token: GlobalToken): string {
  const dark = token.colorBgBase === '#000';
  const [from, to] = dark ? [token.green4, token.green5] : [token.green9, token.green8];
  return `linear-gradient(135deg, ${from}, ${to})`;
}

interface Props {
  icon: ReactNode;
  title: string;
  onBack: () => void;
  /** Controls at the right end. */
  children?: ReactNode;
}

/** Back button, icon and title, with the screen's controls at the right. */
export default function ScreenHeader({ icon, title, onBack, children }: Props) {
  const { token } = theme.useToken();
  return (
    <header style={headerBarStyle(token)}>
      <Button type="text" aria-label="返回" icon={<ArrowLeftOutlined />} onClick={onBack} />
      <span style={{ fontSize: 22, color: token.colorPrimary, display: 'inline-flex' }}>
        {icon}
      </span>
      <ScreenTitle look={4} style={{ margin: 0 }}>
        {title}
      </ScreenTitle>
      {children && <Space style={{ marginLeft: 'auto' }}>{children}</Space>}
    </header>
  );
}
