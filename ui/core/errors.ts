// How the interface reads a failure: the finished text of a thrown error, and the `detail`
// that the platform server puts in the body of a refusal.

/** The non-empty message of a thrown Error, or the screen's own fallback for anything else. */
export function errorMessage(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/** The finished message of a failure (a thrown text counts), or the screen's own fallback when it carries none. */
export function errorText(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error) return error;
  return errorMessage(error, fallback);
}

/** A thrown error's own message (an empty one too), or the thrown value as text. */
export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The answer's `detail` when it is a non-empty text. */
export function detailOf(answer: unknown): string | undefined {
  if (answer && typeof answer === 'object') {
    const detail = (answer as { detail?: unknown }).detail;
    if (typeof detail === 'string' && detail) return detail;
  }
  return undefined;
}

/** Turns a non-text `detail` into readable text. */
function detailText(detail: unknown): string {
  if (typeof detail === 'string') return detail;
  if (Array.isArray(detail)) {
    const parts = detail.map((d) =>
      d && typeof d === 'object' && typeof (d as { msg?: unknown }).msg === 'string'
        ? (d as { msg: string }).msg
        : JSON.stringify(d),
    );
    return parts.join('; ');
  }
  return JSON.stringify(detail);
}

function hasDetail(detail: unknown): boolean {
  if (detail === undefined || detail === null || detail === '') return false;
  if (Array.isArray(detail)) return detail.length > 0;
  return true;
}

/** The non-empty `detail` of a JSON answer body as text, or null (also for a body that is not JSON). */
export function detailOfBody(text: string): string | null {
  try {
    const parsed = JSON.parse(text) as { detail?: unknown } | null;
    if (parsed && typeof parsed === 'object' && hasDetail(parsed.detail))
      return detailText(parsed.detail);
  } catch {
    // not JSON
  }
  return null;
}
