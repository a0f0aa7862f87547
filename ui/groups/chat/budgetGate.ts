// Reply requests at a budget: the server refuses a group at its spending limit until the user
// agrees to send anyway, and a user at their monthly limit without an override.
import { detailOfBody } from '../../core/errors';
import { postJson } from './replyRequests';

export const OVER_BUDGET_QUESTION = '本群已达到预算上限，仍要发送吗？';

/** A reply request that ends at a budget: with the text to show, or none when the user declined. */
export class BudgetStop extends Error {
  constructor(readonly shown: string | null) {
    super(shown ?? '已取消发送');
  }
}

interface Refusal {
  code: string | null;
  detail: string;
}

async function refusalOf(response: Response): Promise<Refusal | null> {
  if (response.status !== 409) return null;
  const text = await response.text().catch(() => '');
  let code: unknown = null;
  try {
    code = (JSON.parse(text) as { code?: unknown } | null)?.code;
  } catch {
    // not JSON: no code
  }
  return {
    code: typeof code === 'string' ? code : null,
    detail: detailOfBody(text) ?? `API 错误: ${response.status}`,
  };
}

/**
 * POSTs a reply request. At the group's limit the user is asked with `confirm` and the request is
 * sent once more with `over_budget`; any other refusal ends in a BudgetStop showing its detail.
 */
export async function postWithinBudget(
  path: string,
  body: object,
  signal: AbortSignal,
  confirm: ((question: string) => Promise<boolean>) | undefined,
): Promise<Response> {
  let response = await postJson(path, body, signal);
  let refusal = await refusalOf(response);
  if (refusal?.code === 'budget_reached') {
    if (!(await confirm?.(OVER_BUDGET_QUESTION))) throw new BudgetStop(null);
    response = await postJson(path, { ...body, over_budget: true }, signal);
    refusal = await refusalOf(response);
  }
  if (refusal) throw new BudgetStop(refusal.detail);
  return response;
}
