import { describe, expect, it } from 'vitest';
import { ReplyEventReader, readReplyStream, type ReplyEvent } from './eventStream';

const start = 'event: member_start\ndata: {"member_id":"a","member_name":"甲","role_icon":"🧠"}\n';
const chunk = (id: string, text: string) =>
  `event: content\ndata: ${JSON.stringify({ member_id: id, chunk: text })}\n`;

/** Feeds the chunks to one reader and lists the events as "name:member:payload". */
function read(chunks: string[], events: ReplyEvent[] = []): string[] {
  const reader = new ReplyEventReader();
  for (const c of chunks) reader.push(c, (e) => events.push(e));
  return events.map(
    ({ event, data }) => `${event}:${data.member_id}:${data.chunk ?? data.member_name ?? ''}`,
  );
}

describe('reply event lines', () => {
  it.each([
    ['one chunk', [start + chunk('a', '你好')], ['member_start:a:甲', 'content:a:你好']],
    // The event line closes the first chunk; its data line opens the next.
    [
      'an event line at the end of a chunk',
      ['event: content\n', 'data: {"member_id":"a","chunk":"x"}\n'],
      ['content:a:x'],
    ],
    [
      'a data line split inside its JSON',
      ['event: content\ndata: {"member_id":"a","ch', 'unk":"y"}\n'],
      ['content:a:y'],
    ],
    [
      'a line feed arriving alone',
      ['event: content\ndata: {"member_id":"a","chunk":"z"}', '\n'],
      ['content:a:z'],
    ],
    [
      'an unknown field between the event and its data',
      ['event: content\nfoo\ndata: {"member_id":"a"}\n'],
      ['content:a:'],
    ],
    [
      'an unknown event name is ignored',
      ['event: ping\ndata: {}\n' + chunk('a', 'k')],
      ['content:a:k'],
    ],
    [
      'blank lines between events',
      ['\n\n' + chunk('a', '1') + '\n' + chunk('a', '2')],
      ['content:a:1', 'content:a:2'],
    ],
    [
      'an unfinished last line waits',
      [chunk('a', '1') + 'event: content\ndata: {"member_id":"a"'],
      ['content:a:1'],
    ],
  ])('%s', (_name, chunks, expected) => {
    expect(read(chunks)).toEqual(expected);
  });

  const data = (id: string, text: string) => JSON.stringify({ member_id: id, chunk: text });
  it.each([
    ['CRLF', [`event: content\r\ndata: ${data('a', 'x')}\r\n\r\n`]],
    ['CR', [`event: content\rdata: ${data('a', 'x')}\r\r`]],
    // The CR ends one piece, its LF opens the next: one line end, not two.
    ['a CRLF split across pieces', ['event: content\r', `\ndata: ${data('a', 'x')}\r`, '\n\r\n']],
    [
      'several data lines',
      ['event: content\ndata: {"member_id":\ndata: "a",\ndata:"chunk": "x"}\n\n'],
    ],
    [
      'comments, ids, retries and the data before the event name',
      [`: keep-alive\nid: 7\nretry: 10\ndata: ${data('a', 'x')}\nevent: content\n\n`],
    ],
  ])('reads events framed with %s', (_name, chunks) => {
    expect(read([...chunks, chunk('a', 'y')])).toEqual(['content:a:x', 'content:a:y']);
  });

  it.each([
    ['not JSON', 'data: {oops'],
    ['a JSON list', 'data: [1]'],
  ])('hands on the events before a data line that is %s, then throws', (_name, bad) => {
    const events: ReplyEvent[] = [];
    const chunks = [start + chunk('a', '你') + `event: content\n${bad}\n` + chunk('a', '好')];
    expect(() => read(chunks, events)).toThrow();
    expect(events.map((e) => e.event)).toEqual(['member_start', 'content']);
  });
});

function streamOf(parts: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      parts.forEach((p) => controller.enqueue(p));
      controller.close();
    },
  });
}

describe('readReplyStream', () => {
  it('decodes a character split across chunks and drops an unfinished last line', async () => {
    const bytes = new TextEncoder().encode(chunk('a', '思考') + 'event: content');
    // Cut inside the three bytes of "思" and again inside "考".
    const at = bytes.indexOf(0xe6) + 1;
    const parts = [bytes.slice(0, at), bytes.slice(at, at + 3), bytes.slice(at + 3)];
    const events: ReplyEvent[] = [];
    await readReplyStream(streamOf(parts), (e) => events.push(e));
    expect(events).toEqual([{ event: 'content', data: { member_id: 'a', chunk: '思考' } }]);
  });
});
