// The error boundary's standard panel.
import { Button, Result, theme } from 'antd';

export interface PanelProps {
  error: Error | null;
  errorInfo: string | null;
  onRetry: () => void;
  onHome: () => void;
}

/** The standard panel, drawn in the frame's theme (the boundary sits outside the frame). */
export default function ErrorPanel({ error, errorInfo, onRetry, onHome }: PanelProps) {
  const { token } = theme.useToken();
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        minHeight: '100vh',
        padding: 40,
        background: token.colorBgLayout,
        color: token.colorText,
      }}
    >
      <Result
        status="error"
        title="页面出现错误"
        subTitle="抱歉，页面遇到了一些问题。"
        extra={[
          <Button type="primary" key="retry" onClick={onRetry}>
            重试
          </Button>,
          <Button key="home" onClick={onHome}>
            返回首页
          </Button>,
        ]}
      >
        <div
          style={{
            background: token.colorFillTertiary,
            borderRadius: 4,
            padding: 8,
            maxHeight: 200,
            overflow: 'auto',
          }}
        >
          <span style={{ color: token.colorError }}>{error?.message ?? String(error)}</span>
        </div>
        {errorInfo !== null && (
          <details style={{ marginTop: 12 }}>
            <summary style={{ color: token.colorLink, cursor: 'pointer' }}>
              查看详细错误信息
            </summary>
            <pre
              style={{
                fontSize: 12,
                whiteSpace: 'pre-wrap',
                maxHeight: 300,
                overflow: 'auto',
                background: token.colorFillQuaternary,
              }}
            >
              {errorInfo}
            </pre>
          </details>
        )}
      </Result>
    </div>
  );
}
