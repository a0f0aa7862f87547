import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { setToken } from '../../../core/request';
import { searchPath, type SearchItem } from '../../../core/searchApi';
import { fakeServer } from '../../../testing/fakeServer';
import { stubDom } from '../../../testing/testDom';
import FindBar from './FindBar';
import { useFindHotkey } from './useFindHotkey';

const hit = (id: string): SearchItem => ({
  kind: 'group_message',
  time: 0,
  title: '研发群',
  sender: null,
  snippet: '迁移',
  matches: [[0, 2]],
  group_id: 'g1',
  message_id: id,
});
const get = (before?: string) =>
  `GET ${searchPath({ q: '迁移', kind: 'group_message', groupId: 'g1', before, limit: 20 })}`;

beforeEach(() => {
  stubDom();
  setToken('tok');
});
afterEach(() => vi.restoreAllMocks());

it('steps through the group’s matches from the newest, reading the next page when needed', async () => {
  const server = fakeServer({
    [get()]: { body: { items: [hit('m3'), hit('m2')], next_before: 'c1' } },
    [get('c1')]: { body: { items: [hit('m1')], next_before: null } },
  });
  const onJump = vi.fn();
  const onClose = vi.fn();
  render(<FindBar groupId="g1" onJump={onJump} onClose={onClose} />);
  const input = screen.getByRole('textbox', { name: '在本群中查找' });
  fireEvent.change(input, { target: { value: '迁移' } });
  await screen.findByText('1/2+');
  expect(onJump.mock.calls).toEqual([['m3']]);

  const older = screen.getByRole('button', { name: '上一个' });
  const newer = screen.getByRole('button', { name: '下一个' });
  fireEvent.click(older);
  expect(screen.getByText('2/2+')).toBeTruthy();
  fireEvent.click(older);
  await screen.findByText('3/3');
  expect(onJump.mock.calls.map(([id]) => id)).toEqual(['m3', 'm2', 'm1']);
  expect((older as HTMLButtonElement).disabled).toBe(true);

  fireEvent.click(newer);
  expect(onJump).toHaveBeenLastCalledWith('m2');
  expect(server.calls.map((c) => c.path)).toEqual([get().slice(4), get('c1').slice(4)]);

  fireEvent.keyDown(input, { key: 'Escape' });
  expect(onClose).toHaveBeenCalled();
});

it('says when the group holds no match', async () => {
  fakeServer({ [get()]: { body: { items: [], next_before: null } } });
  render(<FindBar groupId="g1" onJump={vi.fn()} onClose={vi.fn()} />);
  fireEvent.change(screen.getByRole('textbox', { name: '在本群中查找' }), {
    target: { value: '迁移' },
  });
  expect(await screen.findByText('没有找到相关内容')).toBeTruthy();
});

function Hotkey({ open }: { open: () => void }) {
  useFindHotkey(open);
  return null;
}

it.each([
  ['Ctrl+F opens the find bar', { key: 'f', ctrlKey: true }, true],
  ['⌘F opens the find bar', { key: 'F', metaKey: true }, true],
  ['F alone is typing', { key: 'f' }, false],
  ['Ctrl+Shift+F is left to the page', { key: 'f', ctrlKey: true, shiftKey: true }, false],
])('%s', async (_, keys, opens) => {
  const open = vi.fn();
  render(<Hotkey open={open} />);
  const event = new KeyboardEvent('keydown', { ...keys, cancelable: true });
  window.dispatchEvent(event);
  await waitFor(() => expect(open).toHaveBeenCalledTimes(opens ? 1 : 0));
  expect(event.defaultPrevented).toBe(opens);
});
