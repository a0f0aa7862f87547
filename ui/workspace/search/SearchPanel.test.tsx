import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { setToken } from '../../core/request';
import { searchPath, type SearchItem } from '../../core/searchApi';
import { useSearchPanel } from '../../core/searchPanel';
import { useGroupStore } from '../../groups';
import { fakeServer, type Route } from '../../testing/fakeServer';
import { renderScreen } from '../../testing/renderScreen';
import { stubDom } from '../../testing/testDom';
import SearchPanel from './SearchPanel';

const item = (over: Partial<SearchItem>): SearchItem => ({
  kind: 'group_message',
  time: Date.UTC(2025, 0, 2, 8, 30),
  title: '研发群',
  sender: '架构师',
  snippet: '我们讨论了数据库迁移方案',
  matches: [[5, 3]],
  group_id: 'g1',
  message_id: 'm1',
  ...over,
});

const get = (query: Parameters<typeof searchPath>[0]) =>
  `GET ${searchPath({ limit: 20, ...query })}`;

function show(routes: Record<string, Route>, groupId?: string) {
  const server = fakeServer(routes);
  renderScreen(<SearchPanel />);
  act(() => useSearchPanel.getState().show(groupId));
  return server;
}
const type = (text: string) =>
  fireEvent.change(screen.getByRole('textbox', { name: '搜索内容' }), { target: { value: text } });
const searches = (server: ReturnType<typeof fakeServer>) =>
  server.calls.filter((c) => c.path.startsWith('/api/search'));

beforeEach(() => {
  stubDom();
  setToken('tok');
  useGroupStore.setState({
    groups: [
      {
        id: 'g1',
        name: '研发群',
        members: [],
        messages: [],
        tasks: [],
        status: 'active',
        chatMode: 'free',
        createdAt: '',
        updatedAt: '',
      },
    ],
  });
});
afterEach(() => {
  act(() => useSearchPanel.getState().hide());
  vi.restoreAllMocks();
});

describe('the search panel', () => {
  it('asks once the typing pauses and shows the results by kind with the matches marked', async () => {
    const server = show({
      [get({ q: '数据库' })]: {
        body: {
          items: [
            item({}),
            item({
              kind: 'deliverable',
              title: '迁移设计',
              deliverable_id: 4,
              snippet: '数据库表',
              matches: [[0, 3]],
            }),
            item({ message_id: 'm2', snippet: '数据库已备份', matches: [[0, 3]] }),
          ],
          next_before: '1735800000000:3',
        },
      },
      [get({ q: '数据库', before: '1735800000000:3' })]: {
        body: {
          items: [item({ message_id: 'm0', snippet: '旧的数据库', matches: [[2, 3]] })],
          next_before: null,
        },
      },
    });
    type('数');
    type('数据');
    type('数据库');
    const messages = await screen.findByRole('region', { name: '群聊消息' });
    expect(searches(server)).toHaveLength(1);
    expect(within(messages).getByText('群聊消息（2）')).toBeTruthy();
    expect(within(messages).getAllByTestId('search-result')).toHaveLength(2);
    expect([...messages.querySelectorAll('mark')].map((m) => m.textContent)).toEqual([
      '数据库',
      '数据库',
    ]);
    expect(screen.getByRole('region', { name: '交付物' }).textContent).toContain('迁移设计');

    fireEvent.click(screen.getByRole('button', { name: '加载更多' }));
    await waitFor(() => expect(within(messages).getAllByTestId('search-result')).toHaveLength(3));
    expect(screen.queryByRole('button', { name: '加载更多' })).toBeNull();
  });

  it.each<[string, Route, string]>([
    ['no results', { body: { items: [], next_before: null } }, '没有找到相关内容'],
    [
      'a refusal, with its detail',
      { status: 400, body: { detail: '搜索内容不能超过 200 个字符' } },
      '搜索内容不能超过 200 个字符',
    ],
  ])('shows %s', async (_, reply, text) => {
    show({ [get({ q: '不存在的词' })]: reply });
    type('不存在的词');
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it('starts filtered to the group it was opened for, and a result opens where it lives', async () => {
    const server = show(
      { [get({ q: '迁移', groupId: 'g1' })]: { body: { items: [item({})], next_before: null } } },
      'g1',
    );
    type('迁移');
    fireEvent.click(await screen.findByTestId('search-result'));
    expect(searches(server)).toHaveLength(1);
    expect(screen.getByTestId('location').textContent).toBe('/groups/g1/chat?message=m1');
    expect(useSearchPanel.getState().open).toBe(false);
  });

  it('sends the chosen kind', async () => {
    const server = show({
      [get({ q: '方案', kind: 'deliverable' })]: { body: { items: [], next_before: null } },
    });
    fireEvent.mouseDown(screen.getByRole('combobox', { name: '内容类型' }));
    fireEvent.click(await screen.findByTitle('交付物'));
    type('方案');
    await screen.findByText('没有找到相关内容');
    expect(searches(server).map((c) => c.path)).toEqual([
      searchPath({ q: '方案', kind: 'deliverable', limit: 20 }),
    ]);
  });
});
