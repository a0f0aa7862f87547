// Test double for the platform server's group update: stores the written fields as the
// server does and answers with what it holds.
import type { ServerGroup } from '../groups/types';

type Message = NonNullable<ServerGroup['messages']>[number];

/** The server's limit on a request body. */
export const WRITE_LIMIT = 8 * 1024 * 1024;

/**
 * Stores `body` into `stored` (changed in place): written messages are inserted or updated by
 * id, in time order and then arrival, and none is ever deleted; reactions and a reply's
 * `usage` stay the server's.
 * Answers with a copy of the group holding the messages from the oldest one written on (all
 * of them when none was written). A body over the limit is refused.
 */
export function storeGroupUpdate(stored: ServerGroup, body: Partial<ServerGroup>): ServerGroup {
  if (JSON.stringify(body).length > WRITE_LIMIT) throw new Error('请求体过大');
  const { messages: written, ...rest } = body;
  Object.assign(stored, rest);
  const list: Message[] = [...(stored.messages ?? [])];
  for (const message of written ?? []) {
    const at = list.findIndex((m) => m.id === message.id);
    const kept = { ...message };
    delete kept.usage;
    if (at >= 0) {
      delete kept.reactions;
      const { reactions, usage } = list[at];
      if (reactions) kept.reactions = reactions;
      if (usage) kept.usage = usage;
      list[at] = kept;
      continue;
    }
    let index = list.length;
    while (index > 0 && list[index - 1].timestamp > message.timestamp) index -= 1;
    list.splice(index, 0, kept);
  }
  stored.messages = list;
  const oldest = written?.length ? written.map((m) => m.timestamp).sort()[0] : '';
  return JSON.parse(
    JSON.stringify({ ...stored, messages: list.filter((m) => m.timestamp >= oldest) }),
  ) as ServerGroup;
}
