// Accounts and invitations: role labels, the invitation link and the bodies sent.
import { BASE_URL } from '../../core/request';
import type { UserRecord } from '../../core/types';
import { yuan } from '../../core/usage';

export interface RoleLook {
  label: string;
  color?: string;
}

const ROLE_LOOKS: Record<string, RoleLook> = {
  super_admin: { label: '超级管理员', color: 'red' },
  admin: { label: '管理员', color: 'orange' },
  user: { label: '普通用户', color: 'blue' },
  guest: { label: '访客', color: 'default' },
};

/** Label and tag colour of a role; another value is shown as it is, without colour. */
export function roleLook(role: string): RoleLook {
  return Object.hasOwn(ROLE_LOOKS, role) ? ROLE_LOOKS[role] : { label: role };
}

export interface Invitation {
  code: string;
  role: string;
  used: boolean;
  expired: boolean;
  expires_at?: string | null;
}

export type InvitationState = 'used' | 'expired' | 'valid';

/** A used code stays "used" after it expires. */
export function invitationState(invitation: Pick<Invitation, 'used' | 'expired'>): InvitationState {
  if (invitation.used) return 'used';
  return invitation.expired ? 'expired' : 'valid';
}

/** The address at which a person registers with `code`. */
export function invitationLink(code: string): string {
  return `${BASE_URL}/register?code=${code}`;
}

export interface AccountForm {
  username?: string;
  password?: string;
  nickname?: string;
  email?: string;
  phone?: string;
  role?: string;
  /** The user's spending limit per calendar month; null for none. */
  monthly_budget_yuan?: number | null;
}

/**
 * The edit body: only those of password, nickname, email and phone that are filled in, and the
 * monthly budget when it differs from the account's (`before`); emptied, it is sent as null,
 * no limit.
 */
export function editBody(
  values: AccountForm,
  before?: Pick<UserRecord, 'monthly_budget_yuan'>,
): Record<string, string | number | null> {
  const body: Record<string, string | number | null> = {};
  for (const key of ['password', 'nickname', 'email', 'phone'] as const) {
    const value = values[key];
    if (value) body[key] = value;
  }
  const budget = values.monthly_budget_yuan;
  if (budget !== undefined && budget !== (before?.monthly_budget_yuan ?? null)) {
    body.monthly_budget_yuan = budget;
  }
  return body;
}

/** The list's budget column: "¥50.00" a month, or "不限". */
export const monthlyBudgetText = (limit: number | null | undefined) =>
  typeof limit === 'number' ? yuan(limit) : '不限';

export const EXPIRY_CHOICES = [
  { value: 24, label: '24 小时' },
  { value: 72, label: '72 小时' },
  { value: 168, label: '7 天' },
  { value: 720, label: '30 天' },
];

/** The path creating an invitation; a missing validity is 72 hours. */
export function invitePath(role: string, hours?: number | null): string {
  const query = new URLSearchParams({ role, expires_hours: String(hours || 72) });
  return `/api/users/invite?${query.toString()}`;
}
