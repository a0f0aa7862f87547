// While replies stream, a content update must redraw the message list only: the header, the
// composer and the member panel are drawn again only when what they show changes, and reading
// an older page of history leaves them alone too. A reply that grows is drawn by its bubble
// alone.
import { beforeEach, expect, it, vi } from 'vitest';
import { act, fireEvent, screen } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { stubDom } from '../../testing/testDom';
import { FakeWebSocket } from '../../testing/fakeWebSocket';
import { jsonResponse, stubFetch } from '../../testing/fakeFetch';
import type { ServerGroup } from '../types';

const api = vi.hoisted(() => ({
  list: vi.fn(),
  update: vi.fn(),
  getMessages: vi.fn(),
  export: vi.fn(),
}));
const drawn = vi.hoisted(() => ({ header: 0, composer: 0, panel: 0, panelMembers: 0 }));
vi.mock('../../core/api', () => ({ groupsApi: api }));
vi.mock('./ChatHeader', () => ({
  default: () => {
    drawn.header += 1;
    return null;
  },
}));
vi.mock('./composer/Composer', () => ({
  default: () => {
    drawn.composer += 1;
    return null;
  },
}));
vi.mock('./MemberPanel', () => ({
  default: ({ members }: { members: unknown[] }) => {
    drawn.panel += 1;
    drawn.panelMembers = members.length;
    return null;
  },
}));

import GroupChat from './GroupChat';
import { useGroupStore } from '../useGroupStore';
import { growingText } from './growingText';

stubDom();
vi.setConfig({ testTimeout: 60_000 });

const group: ServerGroup = {
  id: 'g1',
  name: '研发群',
  members: [{ id: 'a', name: '前端小峰' }],
  messages: [
    { id: 'm1', senderId: 'a', content: '💭 正在思考...', timestamp: '2025-01-01T08:00:00Z' },
  ],
  chat_mode: 'turn-based',
  created_at: '2025-01-01T00:00:00',
  updated_at: '2025-01-01T00:00:00',
};

beforeEach(() => {
  Object.assign(drawn, { header: 0, composer: 0, panel: 0, panelMembers: 0 });
  useGroupStore.setState({ groups: [], loading: false, error: null });
  FakeWebSocket.instances = [];
  vi.stubGlobal('WebSocket', FakeWebSocket);
  stubFetch(async () => jsonResponse({ status: 'idle' }));
  api.list.mockResolvedValue([structuredClone(group)]);
  api.getMessages.mockResolvedValue({ messages: [], has_more: false });
});

it('redraws only the list while a reply grows, and the rest when the group changes', async () => {
  renderScreen(<GroupChat />, '/groups/g1/chat', '/groups/:groupId/chat');
  await screen.findByText('💭 正在思考...');
  const before = { ...drawn };

  const reply = '收到，我先梳理一下现状：接口统一返回分页结构。';
  for (let end = 2; end <= reply.length; end += 4) {
    act(() => useGroupStore.getState().updateMessageContent('g1', 'a', reply.slice(0, end)));
  }
  act(() => useGroupStore.getState().updateMessageContent('g1', 'a', reply));
  expect(screen.getByText(reply)).toBeInTheDocument();
  expect(drawn).toEqual(before);

  // A new member is news for the panel and the header.
  act(() =>
    useGroupStore.setState((s) => ({
      groups: s.groups.map((g) => ({
        ...g,
        members: [...g.members, { id: 'b', name: '测试阿敏' }],
      })),
    })),
  );
  expect(drawn.panelMembers).toBe(2);
  expect(drawn.header).toBeGreaterThan(before.header);
});

it('draws a growing reply in its bubble without touching the message list, and the list text once it ends', async () => {
  renderScreen(<GroupChat />, '/groups/g1/chat', '/groups/:groupId/chat');
  await screen.findByTestId('message-content');
  const before = { ...drawn };
  const list = useGroupStore.getState().groups[0].messages;

  act(() => growingText.show('m1', '收到，我先'));
  expect(screen.getByText('收到，我先')).toBeInTheDocument();
  act(() => growingText.show('m1', '收到，我先梳理一下'));
  expect(screen.getByText('收到，我先梳理一下')).toBeInTheDocument();
  expect(useGroupStore.getState().groups[0].messages).toBe(list);
  expect(drawn).toEqual(before);

  act(() => {
    useGroupStore.getState().setMessageContent('g1', 'm1', '收到，我先梳理一下。');
    growingText.end('m1');
  });
  expect(screen.getByText('收到，我先梳理一下。')).toBeInTheDocument();
});

it('reads an older page without redrawing the screen around the list', async () => {
  let answer: (page: unknown) => void = () => undefined;
  api.getMessages.mockResolvedValueOnce({ messages: [], has_more: true });
  api.getMessages.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
  renderScreen(<GroupChat />, '/groups/g1/chat', '/groups/:groupId/chat');
  await screen.findByText('↑ 向上滚动加载更多历史记录');
  const before = { ...drawn };

  fireEvent.scroll(screen.getByTestId('message-list'));
  expect(await screen.findByText('正在加载更多...')).toBeInTheDocument();
  const older = {
    id: 'm0',
    senderId: 'a',
    content: '上周的排期',
    timestamp: '2024-12-31T08:00:00Z',
  };
  await act(async () => answer({ messages: [older], has_more: false }));
  expect(await screen.findByText('上周的排期')).toBeInTheDocument();
  expect(screen.queryByText('正在加载更多...')).not.toBeInTheDocument();
  expect(screen.queryByText('↑ 向上滚动加载更多历史记录')).not.toBeInTheDocument();
  expect(drawn).toEqual(before);
});

it('takes the answer to a written reply without redrawing the screen around the list', async () => {
  renderScreen(<GroupChat />, '/groups/g1/chat', '/groups/:groupId/chat');
  await screen.findByTestId('message-content');
  const before = { ...drawn };
  const reply = {
    id: 'm2',
    senderId: 'a',
    content: '排期已更新',
    timestamp: '2025-01-01T08:01:00Z',
  };
  // The server answers every write with the group as it now stands, changed a moment later.
  api.update.mockResolvedValue({
    ...structuredClone(group),
    messages: [...(group.messages ?? []), reply],
    updated_at: '2025-01-01T08:01:00',
  });

  await act(async () => {
    await useGroupStore.getState().addMessage('g1', { senderId: 'a', content: '排期已更新' });
  });
  expect(await screen.findByText('排期已更新')).toBeInTheDocument();
  expect(useGroupStore.getState().groups[0].updatedAt).toBe('2025-01-01T08:01:00');
  expect(drawn).toEqual(before);
});
