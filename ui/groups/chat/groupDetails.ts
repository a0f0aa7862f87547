import type { GroupMessageRecord, GroupRecord } from '../types';

/**
 * A group as the screen around its message list sees it: the record without its messages and
 * its time of last change, and whether it has any messages. While replies grow and are written
 * only those two change, so the details taken before and after compare equal field by field and
 * the header, composer and member panel stay drawn.
 */
export type GroupDetails = Omit<GroupRecord, 'messages' | 'updatedAt'> & { hasMessages: boolean };

const NO_MESSAGES: readonly GroupMessageRecord[] = [];

export function groupDetails(
  groups: readonly GroupRecord[],
  groupId: string,
): GroupDetails | undefined {
  const group = groups.find((g) => g.id === groupId);
  if (!group) return undefined;
  const { messages, ...rest } = group;
  const details: GroupDetails & { updatedAt?: string } = {
    ...rest,
    hasMessages: messages.length > 0,
  };
  delete details.updatedAt;
  return details;
}

/** The group's messages, the same empty list for a group that is not loaded. */
export function groupMessages(
  groups: readonly GroupRecord[],
  groupId: string,
): readonly GroupMessageRecord[] {
  return groups.find((g) => g.id === groupId)?.messages ?? NO_MESSAGES;
}
