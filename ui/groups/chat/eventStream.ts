// The reply stream of turn-based mode, an event stream: "event: NAME" and "data: {json}" fields,
// lines ended by LF, CRLF or CR, an event closed by a blank line; several "data" lines of one
// event are joined with line feeds, comments and unknown fields are ignored. The platform server
// may also write each event as its two lines without the blank line after them; an event is then
// closed as soon as its data is a whole JSON value, or by the next "event" line.
import { createParser, type EventSourceMessage, type EventSourceParser } from 'eventsource-parser';

export const REPLY_EVENTS = ['member_start', 'content', 'member_done', 'error'] as const;
export type ReplyEventName = (typeof REPLY_EVENTS)[number];

export interface ReplyEvent {
  event: ReplyEventName;
  data: Record<string, unknown>;
}

const isReplyEvent = (name: string | undefined): name is ReplyEventName =>
  (REPLY_EVENTS as readonly string[]).includes(name ?? '');

/** A line's field name and value, as the event-stream format reads them. */
function fieldOf(line: string): [string, string] {
  const colon = line.indexOf(':');
  if (colon < 0) return [line, ''];
  const value = line.slice(colon + 1);
  return [line.slice(0, colon), value.startsWith(' ') ? value.slice(1) : value];
}

function isJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

function parseData(text: string): Record<string, unknown> {
  const value: unknown = JSON.parse(text);
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error('事件数据不是 JSON 对象');
  }
  return value as Record<string, unknown>;
}

/**
 * Reads decoded text piece by piece; an event is handed on once it is complete, also when its
 * lines arrive in different pieces. Text after the last line end waits for more.
 */
export class ReplyEventReader {
  private buffer = '';
  /** The last piece ended in CR: a LF opening the next one belongs to that line end. */
  private afterCR = false;
  /** The data lines of the event being read, and whether it has named its event yet. */
  private data: string[] = [];
  private named = false;
  private handler: (event: ReplyEvent) => void = () => undefined;
  private readonly parser: EventSourceParser = createParser({
    onEvent: (message: EventSourceMessage) => this.dispatch(message),
  });

  private dispatch({ event, data }: EventSourceMessage) {
    this.data = [];
    this.named = false;
    if (isReplyEvent(event)) this.handler({ event, data: parseData(data) });
  }

  private line(line: string) {
    const [field, value] = fieldOf(line);
    // Events written back to back: the next "event" line closes the one before.
    if (field === 'event' && this.named && this.data.length > 0) this.parser.feed('\n');
    this.parser.feed(`${line}\n`);
    if (line === '') {
      this.data = [];
      this.named = false;
    } else if (field === 'event') {
      this.named = true;
    } else if (field === 'data') {
      this.data.push(value);
      if (this.named && isJson(this.data.join('\n'))) this.parser.feed('\n');
    }
  }

  /**
   * Hands each event completed by `text` to `onEvent` in order. Data that is not a JSON object
   * throws; the events before it have then been handed on already, and the rest is not read.
   */
  push(text: string, onEvent: (event: ReplyEvent) => void): void {
    this.handler = onEvent;
    const rest = this.afterCR && text.startsWith('\n') ? text.slice(1) : text;
    this.buffer += rest;
    const lines = this.buffer.split(/\r\n|\r|\n/);
    this.buffer = lines.pop() ?? '';
    // A CR at the very end may be the first half of a CRLF.
    this.afterCR = this.buffer === '' && rest.endsWith('\r');
    for (const line of lines) this.line(line);
  }

  /**
   * The text has ended. Data still waiting for more lines is not a whole JSON value (whole data
   * is handed on at once), so it throws; an unfinished last line is dropped.
   */
  end(): void {
    if (this.named && this.data.length > 0) parseData(this.data.join('\n'));
  }
}

/**
 * Reads `body` to its end, decoding UTF-8 across chunk boundaries, and hands each event to
 * `onEvent` as soon as it is complete. An unfinished last line is discarded; an event whose data
 * never became JSON throws.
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
      if (done) return lines.end();
      lines.push(decoder.decode(value, { stream: true }), onEvent);
    }
  } catch (error) {
    // Stop the transfer: nothing after a broken event is read.
    reader.cancel().catch(() => undefined);
    throw error;
  }
}
