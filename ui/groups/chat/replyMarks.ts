// How a reply's text says that it failed or was stopped.
import type { GroupMessageRecord } from '../types';

export const FAILED_PREFIX = '❌ 抱歉，我遇到了问题：';
/** Ends the text of a reply the user stopped. */
export const STOPPED_MARK = '（已停止）';

/** A reply that may be asked for again: it failed or was stopped. */
export const canRetry = (message: GroupMessageRecord) =>
  message.senderId !== 'user' &&
  (message.content.startsWith('❌') || message.content.endsWith(STOPPED_MARK));
