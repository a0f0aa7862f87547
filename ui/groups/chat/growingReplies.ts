// The replies of one stream while they grow. Each piece is added to its reply's text as it
// arrives; the bubbles are shown the texts together in one frame, and after that frame not
// again for SHOW_INTERVAL_MS, however many replies grow and however many pieces came: ten
// members answering at once cost the page one drawn frame in each interval, not one in every
// frame. A reply's last text goes to the message list when it ends, at once.
import { frameTask } from '../../core/frameTask';
import { growingText } from './growingText';

/** The least time between two showings of the growing texts: at most 20 a second. */
export const SHOW_INTERVAL_MS = 50;

export interface GrowingReplies {
  /** A member's reply begins in the message that shows it now; one still open ends first. */
  start: (memberId: string) => void;
  add: (memberId: string, piece: string) => void;
  /** Ends a member's reply with the text `last` makes of everything that arrived. */
  end: (memberId: string, last: (sofar: string) => string) => void;
  /** Ends every reply still open as `end` does; resolves with how many there were. */
  endAll: (last: (sofar: string) => string) => number;
}

/**
 * `messageOf` names the message showing a member's reply, `write` puts a reply's last text in
 * the message list.
 */
export function growingReplies(
  messageOf: (memberId: string) => string | undefined,
  write: (messageId: string, text: string) => void,
): GrowingReplies {
  const replies = new Map<string, { messageId: string | undefined; text: string }>();
  const changed = new Set<string>();
  /** Runs from a showing until SHOW_INTERVAL_MS later; pieces that come meanwhile wait for it. */
  let resting: ReturnType<typeof setTimeout> | null = null;
  const frame = frameTask(() => {
    for (const memberId of changed) {
      const reply = replies.get(memberId);
      if (reply?.messageId) growingText.show(reply.messageId, reply.text);
    }
    changed.clear();
    resting = setTimeout(() => {
      resting = null;
      if (changed.size > 0) frame.request();
    }, SHOW_INTERVAL_MS);
  });

  const replyOf = (memberId: string) => {
    let reply = replies.get(memberId);
    if (!reply) {
      reply = { messageId: messageOf(memberId), text: '' };
      replies.set(memberId, reply);
    }
    return reply;
  };

  // The text not shown yet is in `text`, which the last text is made from: showing it first
  // would only draw the bubble once more.
  const end = (memberId: string, last: (sofar: string) => string) => {
    const reply = replyOf(memberId);
    replies.delete(memberId);
    changed.delete(memberId);
    if (changed.size === 0) frame.cancel();
    if (!reply.messageId) return;
    write(reply.messageId, last(reply.text));
    growingText.end(reply.messageId);
  };

  return {
    start: (memberId) => {
      if (replies.has(memberId)) end(memberId, (sofar) => sofar);
      replyOf(memberId);
    },
    add: (memberId, piece) => {
      replyOf(memberId).text += piece;
      changed.add(memberId);
      if (resting === null) frame.request();
    },
    end,
    endAll: (last) => {
      const open = [...replies.keys()];
      for (const memberId of open) end(memberId, last);
      return open.length;
    },
  };
}
