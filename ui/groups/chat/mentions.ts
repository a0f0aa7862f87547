// Who a message addresses, and which members must answer it.
import type { GroupMemberRecord } from '../types';
import { isRoleWord } from './roleWords';

export interface ParsedMentions {
  members: string[];
  roles: string[];
  all: boolean;
}

/** "@" and the longest run of CJK ideographs, ASCII letters, digits, "_" and "-". */
const MENTION_TOKEN = /@([\u4e00-\u9fa5A-Za-z0-9_-]+)/g;

export function parseMentions(text: string, members: readonly GroupMemberRecord[]): ParsedMentions {
  const result: ParsedMentions = {
    members: [],
    roles: [],
    all: text.includes('@全体') || text.toLowerCase().includes('@all'),
  };
  for (const match of text.matchAll(MENTION_TOKEN)) {
    const token = match[1];
    if (token === '全体' || token.toLowerCase() === 'all') continue;
    if (isRoleWord(token)) {
      result.roles.push(token);
      continue;
    }
    const member = members.find((m) => m.name === token || m.nickname === token);
    if (member) result.members.push(member.id);
  }
  return result;
}

/** A member takes part unless one of its two activity flags is false. */
export function isActiveMember(member: GroupMemberRecord): boolean {
  return member.is_active !== false && member.enabled !== false;
}

/**
 * Who a message addresses: its mentions, except that a reply to a quoted member's message
 * addresses that member when the typed text mentions nobody itself.
 */
export function addressedBy(
  outgoing: string,
  typed: string,
  members: readonly GroupMemberRecord[],
  quotedSenderId?: string,
): ParsedMentions {
  const parsed = parseMentions(outgoing, members);
  if (quotedSenderId === undefined || !members.some((m) => m.id === quotedSenderId)) return parsed;
  if (mentionsAnyone(parseMentions(typed, members))) return parsed;
  return { members: [quotedSenderId], roles: [], all: false };
}

const mentionsAnyone = (parsed: ParsedMentions) =>
  parsed.all || parsed.members.length > 0 || parsed.roles.length > 0;

/** The active members a message with these mentions asks, in member order. */
export function respondersOf(
  parsed: ParsedMentions,
  members: readonly GroupMemberRecord[],
): GroupMemberRecord[] {
  const active = members.filter(isActiveMember);
  if (parsed.all || !mentionsAnyone(parsed)) return active;
  return active.filter(
    (m) => parsed.members.includes(m.id) || parsed.roles.includes(m.roleName ?? '自定义'),
  );
}

export function selectResponders(
  text: string,
  members: readonly GroupMemberRecord[],
): GroupMemberRecord[] {
  return respondersOf(parseMentions(text, members), members);
}
