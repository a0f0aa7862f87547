import type { GroupMessageRecord, GroupRecord } from './types';

/*
 * Writes to one group run one after another. A write sends only the messages it adds or
 * changes; the server keeps every message it holds and answers with the messages from the
 * oldest one written on, which are merged by id into the list shown. So a long history
 * (pasted images included) is never sent back, and nothing another window wrote is lost.
 *
 * Messages waiting in the queue are held in `pending` until their write is answered, so
 * that a content update for a reply whose placeholder has not reached the server yet
 * lands on that placeholder and not on an older message of the same sender. Local content
 * changes are remembered in `localContent` until an answer carries them, so an answer to a
 * write built before the change does not bring the old text back.
 */
const queues = new Map<string, Promise<unknown>>();
export const pending = new Map<string, GroupMessageRecord[]>();
export const localContent = new Map<string, Map<string, string>>();

export function enqueue<T>(groupId: string, job: () => Promise<T>): Promise<T> {
  const previous = queues.get(groupId) ?? Promise.resolve();
  const run = previous.then(job);
  const tail = run.catch(() => undefined);
  queues.set(groupId, tail);
  void tail.then(() => {
    if (queues.get(groupId) === tail) queues.delete(groupId);
  });
  return run;
}

/**
 * `group` with the text only this window shows so far in place of the stored one. A local text
 * is forgotten once `carried`, the messages as the server answered them, holds it: a message
 * the answer left out may show the local text only because this window put it there.
 */
export function withLocalContent(
  group: GroupRecord,
  carried: readonly GroupMessageRecord[] = group.messages,
): GroupRecord {
  const overrides = localContent.get(group.id);
  if (!overrides || overrides.size === 0) return group;
  for (const message of carried) {
    if (overrides.get(message?.id) === message.content) overrides.delete(message.id);
  }
  const messages = group.messages.map((message) => {
    const text = overrides.get(message.id);
    return text === undefined || text === message.content ? message : { ...message, content: text };
  });
  return { ...group, messages };
}

export function dropPending(groupId: string, messageId: string) {
  const list = pending.get(groupId);
  if (!list) return;
  const rest = list.filter((m) => m.id !== messageId);
  if (rest.length > 0) pending.set(groupId, rest);
  else pending.delete(groupId);
}

/** Forgets what is held for a deleted group. */
export function forgetGroup(groupId: string) {
  pending.delete(groupId);
  localContent.delete(groupId);
}

/**
 * `answered` with the cost the reply stream reported kept on each message of this window's
 * queue whose stored copy has no cost of its own (yet): the server sets it, never the writer.
 */
export function withQueuedUsage(
  groupId: string,
  answered: GroupMessageRecord[],
): GroupMessageRecord[] {
  const queued = pending.get(groupId);
  if (!queued?.some((m) => m.usage !== undefined)) return answered;
  const usageOf = new Map(queued.map((m) => [m.id, m.usage]));
  return answered.map((m) => {
    const usage = usageOf.get(m?.id);
    return usage === undefined || m.usage !== undefined ? m : { ...m, usage };
  });
}
