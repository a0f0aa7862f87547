import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fromServerGroup, type ServerGroup } from '../types';
import { storeGroupUpdate } from '../../testing/groupServer';

const api = vi.hoisted(() => ({ update: vi.fn() }));
vi.mock('../../core/api', () => ({ groupsApi: api }));

import { useGroupStore } from '../useGroupStore';
import { createConversation } from './conversation';
import { applyLiveEvent } from './liveMessages';

let stored: ServerGroup;
beforeEach(() => {
  vi.resetAllMocks();
  stored = {
    id: 'g1',
    name: 'g',
    messages: [{ id: 'm1', senderId: 'a', content: 'hi', timestamp: '2025-01-01T00:00:00Z' }],
    created_at: '',
    updated_at: '',
  };
  useGroupStore.setState({ groups: [fromServerGroup(stored)], loading: false, error: null });
  api.update.mockImplementation(async (_id: string, body: Partial<ServerGroup>) => {
    return storeGroupUpdate(stored, body);
  });
});

const conversation = () =>
  createConversation('g1', { info: vi.fn(), success: vi.fn(), warning: vi.fn(), error: vi.fn() });
const settled = () => vi.waitFor(() => expect(useGroupStore.getState().loading).toBe(false));

describe('live events in the chat', () => {
  it('shows a reaction update without writing it back (the server stored it), and ignores one without its keys', async () => {
    const chat = conversation();
    const reactions = [{ type: 'laugh', emoji: '😂', count: 2 }];
    applyLiveEvent('g1', { type: 'reaction_update', data: { message_id: 'm1', reactions } }, chat);
    applyLiveEvent('g1', { type: 'reaction_update', data: { message_id: 'm1' } }, chat);
    await vi.waitFor(() =>
      expect(useGroupStore.getState().groups[0].messages[0].reactions).toEqual(reactions),
    );
    await settled();
    expect(api.update).not.toHaveBeenCalled();
  });

  it('gives a message without an id a fresh one, and ignores an event without a message', async () => {
    const chat = conversation();
    applyLiveEvent('g1', { type: 'new_message', data: {} }, chat);
    applyLiveEvent(
      'g1',
      { type: 'new_message', data: { message: { senderId: 'b', content: '新' } } },
      chat,
    );
    await settled();
    expect(api.update).toHaveBeenCalledTimes(1);
    expect(stored.messages![1]).toMatchObject({
      senderId: 'b',
      content: '新',
      id: expect.any(String),
    });
  });

  it('shows the new text of a known message without writing it back, and ignores an unknown id', () => {
    const chat = conversation();
    const done = {
      id: 'm1',
      senderId: 'a',
      content: '完整的回答',
      timestamp: '2030-01-01T00:00:00Z',
    };
    applyLiveEvent('g1', { type: 'message_updated', data: { message: done } }, chat);
    applyLiveEvent(
      'g1',
      { type: 'message_updated', data: { message: { ...done, id: 'zz' } } },
      chat,
    );
    const shown = useGroupStore.getState().groups[0].messages;
    expect(shown.map((m) => [m.id, m.content, m.timestamp])).toEqual([
      ['m1', '完整的回答', '2025-01-01T00:00:00Z'],
    ]);
    expect(api.update).not.toHaveBeenCalled();
  });

  it('adds and removes typing members', () => {
    const chat = conversation();
    applyLiveEvent('g1', { type: 'typing_start', data: { member_id: 'a' } }, chat);
    applyLiveEvent('g1', { type: 'typing_start', data: { member_id: 'b' } }, chat);
    applyLiveEvent('g1', { type: 'typing_end', data: { member_id: 'a' } }, chat);
    expect(chat.store.getState().thinkingMembers).toEqual(new Set(['b']));
  });
});
