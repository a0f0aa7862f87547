import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { BASE_URL } from '../request';
import MarkdownView from './MarkdownView';

function html(text: string, growing = false): string {
  const { container, unmount } = renderScreen(<MarkdownView text={text} growing={growing} />);
  const out = container.querySelector('.md-reply')!.innerHTML.replace(/\s+</g, '<');
  unmount();
  return out;
}

const LINK = 'target="_blank" rel="noopener noreferrer"';

describe('Markdown replies', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it.each([
    ['a nested list', '- a\n  - b', '<ul><li>a<ul><li>b</li></ul></li></ul>'],
    [
      'a link with brackets in its address',
      '[wiki](https://x/C_(language))',
      `<p><a href="https://x/C_(language)" ${LINK}>wiki</a></p>`,
    ],
    ['underscores inside a word', 'snake_case_name', '<p>snake_case_name</p>'],
    ['a code span holding a backtick', '``a ` b``', '<p><code>a ` b</code></p>'],
    ['a list starting at 3', '3. x', '<ol start="3"><li>x</li></ol>'],
    [
      'an item with a continuation line',
      '- item\n  continued\n- next',
      '<ul><li>item\ncontinued</li><li>next</li></ul>',
    ],
    ['strike-through', '~~old~~', '<p><del>old</del></p>'],
    [
      'a table',
      '| 名 | 值 |\n|---|--:|\n| **x** | 1 |',
      '<table><thead><tr><th>名</th><th style="text-align: right;">值</th></tr></thead>' +
        '<tbody><tr><td><strong>x</strong></td><td style="text-align: right;">1</td></tr></tbody></table>',
    ],
    [
      'a task list',
      '- [x] done',
      '<ul class="contains-task-list"><li class="task-list-item">' +
        '<input disabled="" type="checkbox" checked=""> done</li></ul>',
    ],
  ])('renders %s as CommonMark with GFM does', (_name, text, expected) => {
    expect(html(text)).toBe(expected);
  });

  it('shows hostile markup as text and leaves no live element', () => {
    const svg =
      'data:image/svg+xml;base64,' + btoa('<svg onload="alert(5)"><script>1</script></svg>');
    const reply = [
      '<script>alert(1)</script>',
      '',
      '<img src=x onerror="alert(2)"> <iframe src="https://evil.example"></iframe>',
      '',
      '[点我](javascript:alert(3)) [信](mailto:a@b.cn) <javascript:alert(4)>',
      '',
      `![图](${svg}) ![外](https://evil.example/p.png) ![内](${BASE_URL}/api/files/1)`,
    ].join('\n');
    const { container } = renderScreen(<MarkdownView text={reply} />);
    const root = container.querySelector('.md-reply')!;
    expect(root.querySelector('script, iframe, [onerror], [onload]')).toBeNull();
    expect(root.textContent).toContain('<script>alert(1)</script>');
    expect(root.textContent).toContain('<iframe src="https://evil.example"></iframe>');
    expect([...root.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual([
      'mailto:a@b.cn',
      'https://evil.example/p.png',
    ]);
    expect(root.textContent).toContain('点我');
    expect([...root.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([
      svg,
      `${BASE_URL}/api/files/1`,
    ]);
  });

  it('opens a link through the host when the page is in the window', () => {
    const invoke = vi.fn().mockResolvedValue(null);
    vi.stubGlobal('__orvantaIpc', { invoke });
    const open = vi.spyOn(window, 'open');
    renderScreen(<MarkdownView text="[文档](https://example.com/doc)" />);
    fireEvent.click(screen.getByRole('link', { name: '文档' }));
    expect(invoke).toHaveBeenCalledWith('open_external', { path: 'https://example.com/doc' });
    expect(open).not.toHaveBeenCalled();
  });

  it.each([
    ['an open fence', 'intro\n\n```ts\nconst a = 1;', '<p>intro</p>', '```ts\nconst a = 1;'],
    ['a table still growing', 'a\n\n| x | y |\n|---|', '<p>a</p>', '| x | y |\n|---|'],
  ])('while growing, %s shows as text', (_name, text, settled, tail) => {
    expect(html(text, true)).toBe(`${settled}<div style="white-space: pre-wrap;">${tail}</div>`);
  });

  it('while growing, renders the settled part as the finished text does', () => {
    const text = [
      '# 标题',
      '',
      '- a',
      '',
      '  续',
      '- b',
      '',
      '## 小节',
      '',
      '> 引用',
      '',
      '```',
      '# 代码里的井号',
      '',
      '# 还是代码',
      '```',
      '',
      '2. 二',
      '',
      '# 末尾',
    ].join('\n');
    expect(html(text, true)).toBe(html(text));
  });

  it('once closed, a growing fence is a code block', () => {
    expect(html('```ts\nconst a = 1;\n```', true)).toContain('<pre data-lang="ts">');
  });
});

describe('code blocks', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('labels and colours the code and copies it, "已复制" for two seconds', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const { container } = renderScreen(
      <MarkdownView text={'```python\ndef f():\n    return "<b>"\n```'} />,
    );
    expect(container.querySelector('.md-code-lang')!.textContent).toBe('python');
    await waitFor(() => expect(container.querySelector('.hljs-keyword')?.textContent).toBe('def'));
    expect(container.querySelector('pre code')!.textContent).toBe('def f():\n    return "<b>"');
    vi.useFakeTimers();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /复制/ }));
    });
    expect(writeText).toHaveBeenCalledWith('def f():\n    return "<b>"');
    expect(screen.getByRole('button', { name: /已复制/ })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByRole('button', { name: /^.*复制$/ }).textContent).not.toContain('已复制');
  });

  it('keeps a language without a grammar as plain code', async () => {
    const { container } = renderScreen(<MarkdownView text={'```brainfuck\n+[-]\n```'} />);
    await new Promise((r) => setTimeout(r, 50));
    expect(container.querySelector('pre code')!.innerHTML).toBe('+[-]');
  });
});
