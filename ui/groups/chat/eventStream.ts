// The line-framed reply stream of turn-based mode: "event: NAME" lines, each followed by its
// "data: {json}" line, one per line feed.

export const REPLY_EVENTS = ['member_start', 'content', 'member_done', 'error'] as const;
export type ReplyEventName = (typeof REPLY_EVENTS)[number];

export interface ReplyEvent {
  event: ReplyEventName;
  data: Record<string, unknown>;
}

const EVENT_PREFIX = 'event: ';
const DATA_PREFIX = 'data: ';

function eventNameOf(line: string): ReplyEventName | null {
  if (!line.startsWith(EVENT_PREFIX)) return null;
  const name = line.slice(EVENT_PREFIX.length);
  return (REPLY_EVENTS as readonly string[]).includes(name) ? (name as ReplyEventName) : null;
}

/**
 * Splits decoded text into complete lines and pairs each event line with the line after it,
 * also when that line arrives in a later chunk. Text after the last line feed waits for more.
 */
export class ReplyEventReader {
  private buffer = '';
  private pending: ReplyEventName | null = null;

  /**
   * Hands each event completed by `text` to `onEvent` in order, as soon as its data line is
   * read. A data line that is not a JSON object throws; the events before it have then been
   * handed on already, and the rest of the text is not read.
   */
  push(text: string, onEvent: (event: ReplyEvent) => void): void {
    this.buffer += text;
    const lines = this.buffer.split('\n');
    this.buffer = lines.pop() ?? '';
    for (const line of lines) {
      if (this.pending) {
        const event = this.pending;
        this.pending = null;
        if (line.startsWith(DATA_PREFIX)) onEvent({ event, data: parseData(line) });
        continue;
      }
      this.pending = eventNameOf(line);
    }
  }
}

function parseData(line: string): Record<string, unknown> {
  const value: unknown = JSON.parse(line.slice(DATA_PREFIX.length));
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error('事件数据不是 JSON 对象');
  }
  return value as Record<string, unknown>;
}

/**
 * Reads `body` to its end, decoding UTF-8 across chunk boundaries, and hands each event to
 * `onEvent` as soon as its data line is complete. An unfinished last line is discarded.
 */
export async function readReplyStream(
  body: ReadableStream<Uint8Array>,
  onEvent: (event: ReplyEvent) => void,
): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  const lines = new ReplyEventReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      lines.push(decoder.decode(value, { stream: true }), onEvent);
    }
  } catch (error) {
    // Stop the transfer: nothing after a broken event is read.
    reader.cancel().catch(() => undefined);
    throw error;
  }
}
