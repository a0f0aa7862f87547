// How the interface reads a failure: the finished text of a thrown error, and the `detail`
// that the platform server puts in the body of a refusal.

/**
 * The finished text of a failure: an Error's non-empty message, or a non-empty thrown text
 * (unless `texts` is false, for the places that show only their own errors' messages);
 * otherwise `fallback`, the screen's own text. Without a fallback, an Error's message as it is
 * (an empty one too) or the thrown value as text.
 */
export function errorText(error: unknown, fallback?: string, texts = true): string {
  if (fallback === undefined) return error instanceof Error ? error.message : String(error);
  if (texts && typeof error === 'string' && error) return error;
  return error instanceof Error && error.message ? error.message : fallback;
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

/** The non-empty `detail` of a parsed answer, as text (a list of problems joined). */
export function detailOf(answer: unknown): string | undefined {
  if (!answer || typeof answer !== 'object') return undefined;
  const detail = (answer as { detail?: unknown }).detail;
  return hasDetail(detail) ? detailText(detail) : undefined;
}

/** The non-empty `detail` of a JSON answer body as text, or null (also for a body that is not JSON). */
export function detailOfBody(text: string): string | null {
  try {
    return detailOf(JSON.parse(text)) ?? null;
  } catch {
    return null;
  }
}
