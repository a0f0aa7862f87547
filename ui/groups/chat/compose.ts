// The two texts of a user's message: what the agents read and what the group stores.

/** A text file read in the composer. */
export interface ComposerAttachment {
  name: string;
  content: string;
  type: string;
}

/** The message being quoted. */
export interface QuoteRecord {
  messageId: string;
  senderId: string;
  senderName: string;
  senderIcon: string;
  excerpt: string;
}

/** Longest part of one attachment that the agents receive (UTF-16 code units). */
export const ATTACHMENT_LIMIT = 5000;
const EXCERPT_LIMIT = 100;

/** The first 100 characters of a quoted message, with "..." when it is longer. */
export function quoteExcerpt(content: string): string {
  return content.length > EXCERPT_LIMIT ? `${content.slice(0, EXCERPT_LIMIT)}...` : content;
}

export interface Composed {
  outgoing: string;
  stored: string;
}

export function composeOutgoing(
  text: string,
  attachments: readonly ComposerAttachment[],
  quote: QuoteRecord | null,
): Composed {
  let outgoing = text;
  let stored = text;
  if (attachments.length > 0) {
    const sections = attachments.map(
      (a) => `### ${a.name}\n\n${a.content.slice(0, ATTACHMENT_LIMIT)}`,
    );
    outgoing = `${text}\n\n---\n**附件内容:**\n\n${sections.join('\n\n')}`;
    stored = `${text} \n📎 ${attachments.length} 个附件`;
  }
  if (quote) {
    outgoing = `【引用 ${quote.senderName} 的消息】\n> ${quote.excerpt}\n\n${outgoing}`;
    stored = `💬 引用 ${quote.senderName}\n${stored}`;
  }
  return { outgoing, stored };
}
