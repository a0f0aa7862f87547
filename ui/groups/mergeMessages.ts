// Bringing a list of messages read from the server into the list a window shows.
import type { GroupMessageRecord } from './types';

const timeOf = (message: GroupMessageRecord): number => Date.parse(message.timestamp);

/**
 * `shown` with the messages of `latest` merged in by id: a known id takes the server's copy in
 * its place, and a new id is inserted after the last shown message that is not later than it.
 * A new message older than everything shown belongs to an older history page and is left for
 * that page. Answers `shown` itself when nothing changes.
 */
export function mergeMessages(
  shown: readonly GroupMessageRecord[],
  latest: readonly GroupMessageRecord[],
): GroupMessageRecord[] {
  const fresh = new Map<string, GroupMessageRecord>();
  for (const message of latest) if (message?.id) fresh.set(message.id, message);
  let changed = false;
  const merged = shown.map((message) => {
    const copy = fresh.get(message.id);
    if (!copy) return message;
    fresh.delete(message.id);
    if (JSON.stringify(copy) === JSON.stringify(message)) return message;
    changed = true;
    return { ...message, ...copy };
  });
  const oldest = shown.length > 0 ? timeOf(shown[0]) : -Infinity;
  for (const message of fresh.values()) {
    const at = timeOf(message);
    if (at < oldest) continue;
    let index = merged.length;
    if (!Number.isNaN(at)) {
      while (index > 0 && timeOf(merged[index - 1]) > at) index -= 1;
    }
    merged.splice(index, 0, message);
    changed = true;
  }
  return changed ? merged : (shown as GroupMessageRecord[]);
}
