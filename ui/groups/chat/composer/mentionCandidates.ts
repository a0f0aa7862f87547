// What the mention picker offers for the text before the caret, and how a choice is written.
import type { GroupMemberRecord } from '../../types';
import { isRoleWord } from '../roleWords';

export type CandidateKind = 'all' | 'role' | 'member';

export interface MentionCandidate {
  key: string;
  kind: CandidateKind;
  name: string;
  icon: string;
  /** Colour of the entry: gold for the whole group, blue for roles and members with a role. */
  tone: 'gold' | 'blue' | 'grey';
}

export const MAX_SHOWN = 8;

/** The query and the position of its "@" when the caret stands in a mention, else null. */
export function mentionQuery(
  text: string,
  caret: number,
): { query: string; anchor: number } | null {
  const before = text.slice(0, caret);
  const anchor = before.lastIndexOf('@');
  if (anchor < 0) return null;
  const query = before.slice(anchor + 1);
  if (/[ \n]/.test(query)) return null;
  return { query, anchor };
}

export const memberName = (member: GroupMemberRecord, fallback: string) =>
  member.name || member.nickname || fallback;

/**
 * The whole group, one entry per distinct role name in member order (only names a mention
 * addresses, so that choosing one reaches that role's members), then every member.
 */
export function mentionCandidates(members: readonly GroupMemberRecord[]): MentionCandidate[] {
  const all: MentionCandidate = { key: 'all', kind: 'all', name: '全体', icon: '👥', tone: 'gold' };
  const roles: MentionCandidate[] = [];
  const seen = new Set<string>();
  for (const member of members) {
    const name = member.roleName || (member.role ? '自定义' : '');
    if (!isRoleWord(name) || seen.has(name)) continue;
    seen.add(name);
    roles.push({
      key: `role:${name}`,
      kind: 'role',
      name,
      icon: member.roleIcon || '🤖',
      tone: 'blue',
    });
  }
  const people = members.map<MentionCandidate>((member) => ({
    key: `member:${member.id}`,
    kind: 'member',
    name: memberName(member, 'AI助手'),
    icon: member.roleIcon || '🤖',
    tone: member.role ? 'blue' : 'grey',
  }));
  return [all, ...roles, ...people];
}

export function filterCandidates(
  candidates: readonly MentionCandidate[],
  query: string,
): MentionCandidate[] {
  const wanted = query.toLowerCase();
  return candidates.filter((c) => c.name.toLowerCase().includes(wanted)).slice(0, MAX_SHOWN);
}

/**
 * The input after choosing `name` for the mention at `anchor`: the text before the "@", "@",
 * the name and a blank, then what follows the first blank after the "@" (nothing when there is
 * none). `caret` stands after the inserted blank.
 */
export function insertMention(
  text: string,
  anchor: number,
  name: string,
): { text: string; caret: number } {
  const head = `${text.slice(0, anchor)}@${name} `;
  const blank = text.indexOf(' ', anchor);
  const tail = blank < 0 ? '' : text.slice(blank + 1);
  return { text: head + tail, caret: head.length };
}
