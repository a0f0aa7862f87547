// The system clipboard, as far as the page may use it.

/** Writes text to the clipboard without waiting; a refusal is not reported. */
export function copyText(text: string): void {
  try {
    void navigator.clipboard?.writeText(text).catch(() => undefined);
  } catch {
    // no clipboard in this page
  }
}
