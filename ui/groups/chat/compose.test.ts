import { describe, expect, it } from 'vitest';
import { composeOutgoing, quoteExcerpt, type QuoteRecord } from './compose';

const quote: QuoteRecord = {
  messageId: 'm1',
  senderId: 'pm',
  senderName: '产品小云',
  senderIcon: '📋',
  excerpt: '需求如下',
};
const files = [
  { name: 'a.md', content: '# 标题', type: 'text/markdown' },
  { name: 'b.json', content: '{}', type: 'application/json' },
];

describe('composeOutgoing', () => {
  it('keeps a plain text as both texts', () => {
    expect(composeOutgoing('你好', [], null)).toEqual({ outgoing: '你好', stored: '你好' });
  });

  it('builds both texts for a quote and two attachments', () => {
    const { outgoing, stored } = composeOutgoing('看看这些', files, quote);
    expect(stored).toBe('💬 引用 产品小云\n看看这些 \n📎 2 个附件');
    expect(outgoing).toBe(
      '【引用 产品小云 的消息】\n> 需求如下\n\n' +
        '看看这些\n\n---\n**附件内容:**\n\n### a.md\n\n# 标题\n\n### b.json\n\n{}',
    );
  });

  it('gives the agents the first 5000 characters of a long attachment', () => {
    const content = 'x'.repeat(4999) + '尾' + 'y'.repeat(7000);
    const { outgoing } = composeOutgoing(
      't',
      [{ name: 'big.txt', content, type: 'text/plain' }],
      null,
    );
    const section = outgoing.slice(outgoing.indexOf('### big.txt\n\n') + '### big.txt\n\n'.length);
    expect(section).toHaveLength(5000);
    expect(section.endsWith('尾')).toBe(true);
  });

  it.each([
    ['a short text whole', '短消息', '短消息'],
    ['exactly 100 characters whole', 'a'.repeat(100), 'a'.repeat(100)],
    ['101 characters cut with "..."', 'b'.repeat(101), `${'b'.repeat(100)}...`],
  ])('quotes %s', (_name, content, excerpt) => {
    expect(quoteExcerpt(content)).toBe(excerpt);
  });
});
