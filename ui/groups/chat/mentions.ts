// Who a message addresses, and which members must answer it.
import type { GroupMemberRecord } from '../types';

/** The role words a mention can name. */
export const ROLE_WORDS: readonly string[] = [
  '架构师',
  '前端工程师',
  '后端工程师',
  '测试工程师',
  '产品经理',
  'UI设计师',
  '数据分析师',
  '运维工程师',
  '安全专家',
  '全栈工程师',
  '助手',
  '专家',
];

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
    if (ROLE_WORDS.includes(token)) {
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

export function selectResponders(
  text: string,
  members: readonly GroupMemberRecord[],
): GroupMemberRecord[] {
  const active = members.filter(isActiveMember);
  const parsed = parseMentions(text, members);
  if (parsed.all) return active;
  if (parsed.members.length === 0 && parsed.roles.length === 0) return active;
  return active.filter(
    (m) => parsed.members.includes(m.id) || parsed.roles.includes(m.roleName ?? '自定义'),
  );
}
