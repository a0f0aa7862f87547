import { Spin } from 'antd';

const fullWindow: React.CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  width: '100%',
  height: '100vh',
};

/** Full-window, centred, large spinner with the caption "加载中...". */
export default function PageLoading() {
  return (
    <div style={{ ...fullWindow, flexDirection: 'column', gap: 12 }}>
      <Spin size="large" />
      <div>加载中...</div>
    </div>
  );
}

/** The same spinner without a caption (the route guard's first render). */
export function FullWindowSpin() {
  return (
    <div style={fullWindow}>
      <Spin size="large" />
    </div>
  );
}
