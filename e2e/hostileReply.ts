// A member's reply that tries every way of running script or loading content through its text,
// with the Markdown a reply commonly holds, and what the chat shows of it; shared by the
// Chromium and the product window tests.

const SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" onload="top.__pwned=5"><script>top.__pwned=6</script></svg>';

export const HOSTILE_REPLY = [
  '<script>window.__pwned = 1</script>',
  '',
  '<img src="x" onerror="window.__pwned = 2"> <iframe src="javascript:top.__pwned = 3"></iframe>',
  '',
  '**粗体** 与 [点我](javascript:window.__pwned=4)',
  '',
  `![矢量图](data:image/svg+xml;base64,${Buffer.from(SVG).toString('base64')})`,
  '',
  '| 列 | 值 |',
  '|---|---|',
  '| a | 1 |',
  '',
  '```ts',
  'const answer: number = 42;',
  '```',
].join('\n');

/** A member's message holding the reply, as the group's message list stores it. */
export function hostileMessage(senderId: string) {
  return {
    id: `hostile-${Date.now()}`,
    senderId,
    senderName: '测试成员',
    content: HOSTILE_REPLY,
    timestamp: new Date().toISOString(),
  };
}

export interface ReplyShape {
  text: string;
  /** Elements that could run script or load a page: none may be there. */
  live: string[];
  links: string[];
  images: string[];
  tables: number;
  strong: number;
  coloured: number;
  pwned: unknown;
}

/** Runs in the page: what the bubble of message `id` shows, after clicking its "点我". */
export function replyShape(id: string): ReplyShape {
  const root = document.querySelector(`[data-message-id="${id}"] [data-testid="message-content"]`);
  if (!root) throw new Error(`no message ${id}`);
  for (const el of Array.from(root.querySelectorAll('*')))
    if (el.children.length === 0 && el.textContent?.includes('点我')) (el as HTMLElement).click();
  const attrs = Array.from(root.querySelectorAll('*')).flatMap((el) =>
    Array.from(el.attributes)
      .filter((a) => a.name.startsWith('on') || /^\s*javascript:/i.test(a.value))
      .map((a) => `${el.tagName}[${a.name}]`),
  );
  return {
    text: root.textContent ?? '',
    live: [
      ...Array.from(root.querySelectorAll('script, iframe, object, embed, svg'))
        // The toolkit's own icons (the copy button's) are drawn as svg.
        .filter((el) => !el.closest('.anticon'))
        .map((el) => el.tagName),
      ...attrs,
    ],
    links: Array.from(root.querySelectorAll('a')).map((a) => a.getAttribute('href') ?? ''),
    images: Array.from(root.querySelectorAll('img')).map((i) =>
      (i.getAttribute('src') ?? '').slice(0, 26),
    ),
    tables: root.querySelectorAll('table').length,
    strong: root.querySelectorAll('strong').length,
    coloured: root.querySelectorAll('pre [class^="hljs-"]').length,
    // null, not undefined: WebDriver answers undefined as null.
    pwned: (window as unknown as { __pwned?: unknown }).__pwned ?? null,
  };
}

/** What each setting must show: the text as it is, or Markdown with nothing live in it. */
export const PLAIN_SHAPE: Partial<ReplyShape> = {
  text: HOSTILE_REPLY,
  live: [],
  links: [],
  images: [],
  tables: 0,
  strong: 0,
  coloured: 0,
  pwned: null,
};

export const MARKDOWN_SHAPE: Partial<ReplyShape> = {
  live: [],
  links: [],
  images: ['data:image/svg+xml;base64,'],
  tables: 1,
  strong: 1,
  pwned: null,
};
