// How the member panel shows a member's live status.
import type { GroupMemberRecord } from '../types';

export type MemberStatus = 'online' | 'offline' | 'busy' | 'thinking';

export interface StatusLook {
  text: string;
  /** Colour of the status tag (a toolkit preset). */
  tag: string;
  badge: 'success' | 'default' | 'warning' | 'processing';
  /** Theme token that colours the avatar. */
  avatar: 'colorSuccess' | 'colorTextQuaternary' | 'colorWarning' | 'colorPrimary';
}

export const STATUS_LOOKS: Record<MemberStatus, StatusLook> = {
  online: { text: '在线', tag: 'green', badge: 'success', avatar: 'colorSuccess' },
  offline: { text: '离线', tag: 'default', badge: 'default', avatar: 'colorTextQuaternary' },
  busy: { text: '忙碌', tag: 'orange', badge: 'warning', avatar: 'colorWarning' },
  thinking: { text: '思考中', tag: 'blue', badge: 'processing', avatar: 'colorPrimary' },
};

/** `is_active` when the member has it, else `enabled`. */
export function isEnabledMember(member: GroupMemberRecord): boolean {
  return member.is_active !== undefined ? member.is_active !== false : member.enabled !== false;
}

/** The received status, or online/offline by the enabled rule; unknown values are offline. */
export function memberStatusOf(
  member: GroupMemberRecord,
  received: string | undefined,
): MemberStatus {
  const status = received ?? (isEnabledMember(member) ? 'online' : 'offline');
  return Object.prototype.hasOwnProperty.call(STATUS_LOOKS, status)
    ? (status as MemberStatus)
    : 'offline';
}
