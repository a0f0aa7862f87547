// The replies of one stream while they grow. Each piece is added to its reply's text as it
// arrives; the bubbles are shown the texts at most once a frame, however many replies grow and
// however many pieces came. A reply's last text goes to the message list when it ends.
import { frameTask } from '../../core/frameTask';
import { growingText } from './growingText';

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
  const frame = frameTask(() => {
    for (const memberId of changed) {
      const reply = replies.get(memberId);
      if (reply?.messageId) growingText.show(reply.messageId, reply.text);
    }
    changed.clear();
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
      frame.request();
    },
    end,
    endAll: (last) => {
      const open = [...replies.keys()];
      for (const memberId of open) end(memberId, last);
      return open.length;
    },
  };
}
