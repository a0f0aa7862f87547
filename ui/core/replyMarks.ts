// Marks shared by every screen that shows an agent's reply.

/** Ends the text of a reply the user stopped. */
export const STOPPED_MARK = '（已停止）';
