import { Spin, theme } from 'antd';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import type { ConversationState } from './conversation';

/**
 * The line above the list about older history: being read, or there to be read. It follows the
 * conversation's paging state by itself, so that asking for a page and showing it redraw this
 * line and the list, and not the screen around them.
 */
export default function HistoryHint({
  store,
  empty,
}: {
  store: StoreApi<ConversationState>;
  empty: boolean;
}) {
  const { token } = theme.useToken();
  const hasMore = useStore(store, (s) => s.hasMore);
  const loadingOlder = useStore(store, (s) => s.loadingOlder);
  if (!loadingOlder && (!hasMore || empty)) return null;
  return (
    <div
      style={{
        position: 'absolute',
        top: 4,
        left: 0,
        right: 0,
        textAlign: 'center',
        fontSize: 12,
        color: token.colorTextTertiary,
        zIndex: 1,
        pointerEvents: 'none',
      }}
    >
      {/* The spinner stays mounted from page to page: mounting it again costs each page more
          than the page itself. */}
      <span hidden={!loadingOlder}>
        <Spin size="small" />{' '}
      </span>
      {loadingOlder ? '正在加载更多...' : '↑ 向上滚动加载更多历史记录'}
    </div>
  );
}
