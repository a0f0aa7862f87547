import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import MarkdownReply from './MarkdownReply';

const REPLY = [
  '<img src=x onerror="alert(1)"><script>alert(2)</script>',
  '',
  '[文档](https://example.com/doc) [坏](javascript:alert(3))',
  '',
  '```ts',
  'const a = "<b>";',
  '```',
  '',
  '| 列 | 值 |',
  '|---|---|',
  '| **粗** | 1 |',
].join('\n');

describe('Markdown reply', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('draws elements only: no markup from the reply, web links only, tables', () => {
    const { container } = renderScreen(<MarkdownReply text={REPLY} />);
    const reply = container.querySelector('.markdown-reply')!;
    expect(reply.querySelector('img, script')).toBeNull();
    expect(reply.textContent).toContain('<script>alert(2)</script>');
    expect(
      [...reply.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.rel]),
    ).toEqual([['文档', 'https://example.com/doc', 'noopener noreferrer']]);
    expect(reply.querySelector('pre code')!.textContent).toBe('const a = "<b>";');
    expect(reply.querySelector('td strong')!.textContent).toBe('粗');
  });

  it.each([
    {
      case: 'the clipboard takes the code',
      clipboard: { writeText: vi.fn().mockResolvedValue(undefined) },
      toast: '已复制',
    },
    {
      case: 'the clipboard refuses',
      clipboard: { writeText: vi.fn().mockRejectedValue(new Error('denied')) },
      toast: '复制失败',
    },
    { case: 'there is no clipboard', clipboard: undefined, toast: '复制失败' },
  ])('copy button when $case', async ({ clipboard, toast }) => {
    vi.stubGlobal('navigator', { ...navigator, clipboard });
    renderScreen(<MarkdownReply text={REPLY} />);
    fireEvent.click(screen.getByRole('button', { name: '复制代码' }));
    expect(await screen.findByText(toast)).toBeInTheDocument();
    if (clipboard)
      await waitFor(() => expect(clipboard.writeText).toHaveBeenCalledWith('const a = "<b>";'));
  });
});
