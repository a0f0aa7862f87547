// How a reply's text says that it failed or was stopped.
import type { GroupMessageRecord } from '../types';
import { STOPPED_MARK } from '../../core/replyMarks';

export { STOPPED_MARK };

export const FAILED_PREFIX = '❌ 抱歉，我遇到了问题：';

/** A reply that may be asked for again: it failed or was stopped. */
export const canRetry = (message: GroupMessageRecord) =>
  message.senderId !== 'user' &&
  (message.content.startsWith('❌') || message.content.endsWith(STOPPED_MARK));
