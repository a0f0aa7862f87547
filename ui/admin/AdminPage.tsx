// The frame of the administration pages: a header bar with the title and its buttons, and a
// padded body on the layout background.
import type { ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';
import { Button, Space, theme } from 'antd';
import ScreenTitle from '../core/ScreenTitle';

export function HomeButton() {
  const navigate = useNavigate();
  return <Button onClick={() => navigate('/')}>返回首页</Button>;
}

export default function AdminPage({
  icon,
  title,
  actions,
  children,
}: {
  icon: ReactNode;
  title: string;
  actions: ReactNode;
  children: ReactNode;
}) {
  const { token } = theme.useToken();
  return (
    <div style={{ minHeight: '100vh', background: token.colorBgLayout }}>
      <header
        style={{
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
          padding: '12px 24px',
          background: token.colorBgContainer,
          borderBottom: `1px solid ${token.colorBorderSecondary}`,
        }}
      >
        <ScreenTitle look={4} style={{ margin: 0 }}>
          <span style={{ color: token.colorPrimary, marginRight: 8 }}>{icon}</span>
          {title}
        </ScreenTitle>
        <Space>{actions}</Space>
      </header>
      <main style={{ padding: 24 }}>{children}</main>
    </div>
  );
}
