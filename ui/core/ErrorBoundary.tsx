import { Component, Suspense, lazy, type ErrorInfo, type ReactNode } from 'react';
import type { PanelProps } from './ErrorPanel';
import FrameTheme from './theme/FrameTheme';

/** The panel without the toolkit, for when the panel itself cannot be loaded. */
function PlainPanel({ error, onRetry, onHome }: PanelProps) {
  return (
    <div role="alert" style={{ padding: 40, textAlign: 'center' }}>
      <h2>页面出现错误</h2>
      <p>抱歉，页面遇到了一些问题。</p>
      <p>{error?.message ?? String(error)}</p>
      <button type="button" onClick={onRetry}>
        重试
      </button>{' '}
      <button type="button" onClick={onHome}>
        返回首页
      </button>
    </div>
  );
}

// The panel is needed only after a failure: it loads then, not with the first screen.
const ErrorPanel = lazy(() => import('./ErrorPanel').catch(() => ({ default: PlainPanel })));

interface Props {
  children?: ReactNode;
  /** Shown instead of the standard panel. */
  fallback?: ReactNode;
  /** Called after "重试" has cleared the failure. */
  onReset?: () => void;
}

interface State {
  hasError: boolean;
  error: Error | null;
  errorInfo: string | null;
}

export default class ErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, error: null, errorInfo: null };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { hasError: true, error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    const stack = info.componentStack ?? '';
    this.setState({ errorInfo: stack });
    console.error('ErrorBoundary caught an error:', error, stack);
  }

  private retry = () => {
    this.setState({ hasError: false, error: null, errorInfo: null });
    this.props.onReset?.();
  };

  private goHome = () => {
    window.location.href = '/';
  };

  render() {
    if (!this.state.hasError) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <FrameTheme>
        <Suspense fallback={null}>
          <ErrorPanel
            error={this.state.error}
            errorInfo={this.state.errorInfo}
            onRetry={this.retry}
            onHome={this.goHome}
          />
        </Suspense>
      </FrameTheme>
    );
  }
}
