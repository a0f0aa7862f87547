// The tokens and cost of the model calls that made one reply, as the server records them.

export interface ReplyUsage {
  input_tokens: number;
  output_tokens: number;
  cost_yuan: number;
  /** The tokens were counted by the router, not reported by the model service. */
  estimated: boolean;
}

const isCount = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0;

/** The usage `value` holds, or undefined for anything else (a gateway that reports no cost). */
export function usageOf(value: unknown): ReplyUsage | undefined {
  if (!value || typeof value !== 'object') return undefined;
  const { input_tokens, output_tokens, cost_yuan, estimated } = value as Record<string, unknown>;
  if (!isCount(input_tokens) || !isCount(output_tokens) || !isCount(cost_yuan)) return undefined;
  return { input_tokens, output_tokens, cost_yuan, estimated: estimated === true };
}

const counts = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

/** A token count with thousands separators: 1,234. */
export const tokenCount = (n: number) => counts.format(n);

/** An amount in yuan: ¥0.12, or with more places for the small amounts of one reply. */
export const yuan = (amount: number, places = 2) => `¥${amount.toFixed(places)}`;

/** "1,234 + 567 tokens · ¥0.0123", with "约" before an estimate. */
export function usageText(usage: ReplyUsage): string {
  const line = `${tokenCount(usage.input_tokens)} + ${tokenCount(usage.output_tokens)} tokens · ${yuan(usage.cost_yuan, 4)}`;
  return usage.estimated ? `约 ${line}` : line;
}
