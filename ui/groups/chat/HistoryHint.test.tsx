import { expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { createStore } from 'zustand/vanilla';
import { initialConversation, type ConversationState } from './conversation';
import HistoryHint from './HistoryHint';

it('shows reading and readable history by turns, with the same spinner from page to page', () => {
  const store = createStore<ConversationState>()(() => ({
    ...initialConversation(),
    hasMore: true,
  }));
  const { container } = render(<HistoryHint store={store} empty={false} />);
  const spinner = () => container.querySelector('.ant-spin');
  expect(screen.getByText('↑ 向上滚动加载更多历史记录')).toBeInTheDocument();
  const first = spinner();
  expect(first?.closest('[hidden]')).not.toBeNull();

  act(() => store.setState({ loadingOlder: true }));
  expect(screen.getByText('正在加载更多...')).toBeInTheDocument();
  expect(screen.queryByText('↑ 向上滚动加载更多历史记录')).not.toBeInTheDocument();
  expect(spinner()).toBe(first);
  expect(first?.closest('[hidden]')).toBeNull();

  act(() => store.setState({ loadingOlder: false }));
  expect(screen.getByText('↑ 向上滚动加载更多历史记录')).toBeInTheDocument();
  expect(spinner()).toBe(first);

  act(() => store.setState({ hasMore: false }));
  expect(container).toBeEmptyDOMElement();
});
