import { describe, expect, it } from 'vitest';
import { parseInline, parseMarkdown, safeHref } from './markdown';

describe('reply Markdown', () => {
  it('reads fences, headings, lists, tables and paragraphs in order', () => {
    const blocks = parseMarkdown(
      [
        '# 标题',
        '',
        '```bash',
        'ls | wc -l',
        '# not a heading',
        '```',
        '- 一',
        '- **二**',
        '1. a',
        '2. b',
        '',
        '| 名 | 值 |',
        '|---|:-:|',
        '| x | `y` |',
        '',
        '段落',
        '第二行',
      ].join('\n'),
    );
    expect(blocks.map((b) => b.kind)).toEqual([
      'heading',
      'code',
      'list',
      'list',
      'table',
      'paragraph',
    ]);
    expect(blocks[1]).toEqual({ kind: 'code', lang: 'bash', text: 'ls | wc -l\n# not a heading' });
    expect(blocks[2]).toMatchObject({
      ordered: false,
      items: [[{ kind: 'text', text: '一' }], [{ kind: 'strong' }]],
    });
    expect(blocks[3]).toMatchObject({ ordered: true });
    expect(blocks[4]).toMatchObject({
      head: [[{ text: '名' }], [{ text: '值' }]],
      rows: [[[{ text: 'x' }], [{ kind: 'code', text: 'y' }]]],
    });
    expect(blocks[5]).toEqual({
      kind: 'paragraph',
      children: [{ kind: 'text', text: '段落\n第二行' }],
    });
  });

  it('an unclosed fence keeps the rest as code', () => {
    expect(parseMarkdown('```\n<script>x</script>')).toEqual([
      { kind: 'code', lang: '', text: '<script>x</script>' },
    ]);
  });

  it.each([
    { href: 'https://example.com/a?b=1', kept: 'https://example.com/a?b=1' },
    { href: 'http://example.com', kept: 'http://example.com/' },
    { href: 'javascript:alert(1)', kept: null },
    { href: 'JAVASCRIPT:alert(1)', kept: null },
    { href: 'data:text/html,<b>x</b>', kept: null },
    { href: '/relative', kept: null },
  ])('a link to $href keeps $kept', ({ href, kept }) => {
    expect(safeHref(href)).toBe(kept);
    const nodes = parseInline(`[go](${href})`);
    if (kept)
      expect(nodes).toEqual([
        { kind: 'link', href: kept, children: [{ kind: 'text', text: 'go' }] },
      ]);
    else {
      expect(nodes.every((n) => n.kind === 'text')).toBe(true);
      expect(nodes.map((n) => (n.kind === 'text' ? n.text : '')).join('')).toBe(`[go](${href})`);
    }
  });

  it('raw HTML stays text', () => {
    expect(parseInline('<img src=x onerror=alert(1)> *a*')).toEqual([
      { kind: 'text', text: '<img src=x onerror=alert(1)> ' },
      { kind: 'em', children: [{ kind: 'text', text: 'a' }] },
    ]);
  });
});
