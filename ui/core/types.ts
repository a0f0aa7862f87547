// Records shared by the whole interface.

export type UserRole = 'super_admin' | 'admin' | 'user' | 'guest';

export interface UserRecord {
  id: number | string;
  username: string;
  nickname?: string | null;
  email?: string | null;
  /** The phone the account signs in with (by text-message code). */
  phone?: string | null;
  role: UserRole | string;
  is_active: boolean;
  created_at: string;
  /** Set by an administrator: the user's spending limit per month in yuan; null for none. */
  monthly_budget_yuan?: number | null;
}

export interface AuthResult {
  access_token: string;
  user: UserRecord;
}
