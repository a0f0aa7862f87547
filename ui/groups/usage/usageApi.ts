// The group's ledger and budget as the platform server answers them.
import { request } from '../../core/request';

export interface UsageTotals {
  input_tokens: number;
  output_tokens: number;
  cost_yuan: number;
  calls: number;
}

export interface Ledger extends UsageTotals {
  by_member: (UsageTotals & { member_id: string; name: string })[];
  by_model: (UsageTotals & { model: string })[];
  by_day: (UsageTotals & { day: string })[];
}

export interface GroupBudget {
  limit_yuan: number | null;
  handoff_limit: number;
  reached: boolean;
}

export interface GroupUsage {
  today_yuan: number;
  total_yuan: number;
  budget: GroupBudget;
  chat: Ledger;
  workflow: Ledger;
}

export const DEFAULT_HANDOFF_LIMIT = 20;

const amount = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) ? value : 0;
const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

function totalsOf(raw: unknown): UsageTotals {
  const t = (raw ?? {}) as Partial<Record<keyof UsageTotals, unknown>>;
  return {
    input_tokens: amount(t.input_tokens),
    output_tokens: amount(t.output_tokens),
    cost_yuan: amount(t.cost_yuan),
    calls: amount(t.calls),
  };
}

/** Each row of a breakdown with its totals read as numbers. */
const rowsOf = <T extends UsageTotals>(value: unknown): T[] =>
  list<T>(value).map((row) => ({ ...row, ...totalsOf(row) }));

function ledgerOf(raw: unknown): Ledger {
  const l = (raw ?? {}) as Partial<Record<keyof Ledger, unknown>>;
  return {
    ...totalsOf(l),
    by_member: rowsOf(l.by_member),
    by_model: rowsOf(l.by_model),
    by_day: rowsOf(l.by_day),
  };
}

export function budgetFrom(raw: unknown): GroupBudget {
  const b = (raw ?? {}) as Partial<Record<keyof GroupBudget, unknown>>;
  return {
    limit_yuan: typeof b.limit_yuan === 'number' ? b.limit_yuan : null,
    handoff_limit: typeof b.handoff_limit === 'number' ? b.handoff_limit : DEFAULT_HANDOFF_LIMIT,
    reached: b.reached === true,
  };
}

/** The ledger as answered, with a missing part read as none. */
export function usageFrom(raw: unknown): GroupUsage {
  const u = (raw ?? {}) as Partial<Record<keyof GroupUsage, unknown>>;
  return {
    today_yuan: amount(u.today_yuan),
    total_yuan: amount(u.total_yuan),
    budget: budgetFrom(u.budget),
    chat: ledgerOf(u.chat),
    workflow: ledgerOf(u.workflow),
  };
}

export const getGroupUsage = async (groupId: string) =>
  usageFrom(await request<unknown>(`/api/groups/${groupId}/usage`));

export const saveGroupBudget = async (
  groupId: string,
  budget: Pick<GroupBudget, 'limit_yuan' | 'handoff_limit'>,
) =>
  budgetFrom(
    await request<unknown>(`/api/groups/${groupId}/budget`, { method: 'PUT', body: budget }),
  );
