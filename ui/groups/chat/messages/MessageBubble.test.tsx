import { beforeAll, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { ConfigProvider, theme } from 'antd';
import { stubResizeObserver } from '../../../testing/testDom';
import { growingText } from '../growingText';
import MessageBubble from './MessageBubble';
import { DEFAULT_APP_CONFIG, useInstanceStore } from '../../../core/useInstanceStore';

const CONFIG = { ...DEFAULT_APP_CONFIG, messageDisplay: 'plain' as const };

const message = (senderId: string) => ({
  id: 'm1',
  senderId,
  senderIcon: '🦊',
  content: '你好',
  timestamp: '2025-01-01T08:00:00Z',
});

/** The colour `css` names, as the page computes it (rgb(...)). */
function computed(css: string): string {
  const probe = document.createElement('div');
  probe.style.color = css;
  return probe.style.color;
}

describe('message bubble', () => {
  beforeAll(stubResizeObserver);

  it.each([
    { who: 'a member', senderId: 'a', dark: false, fill: 'colorSuccess' as const },
    { who: 'a member', senderId: 'a', dark: true, fill: 'colorSuccess' as const },
    { who: 'the user', senderId: 'user', dark: false, fill: 'colorPrimary' as const },
    { who: 'the user', senderId: 'user', dark: true, fill: 'colorPrimary' as const },
  ])('marks $who with the icon in the theme (dark: $dark)', ({ senderId, dark, fill }) => {
    const algorithm = dark ? theme.darkAlgorithm : theme.defaultAlgorithm;
    const token = theme.getDesignToken({ algorithm });
    render(
      <ConfigProvider theme={{ algorithm }}>
        <MessageBubble
          message={message(senderId)}
          members={[]}
          onQuote={() => {}}
          onReact={() => {}}
        />
      </ConfigProvider>,
    );
    const mark = screen.getByTestId('message-avatar');
    expect(mark).toHaveTextContent('🦊');
    expect(mark.style.background).toBe(computed(token[fill]));
    expect(mark.style.color).toBe(computed(token.colorTextLightSolid));
  });

  it('picks a reaction from the picker, which then closes', async () => {
    const onReact = vi.fn();
    render(
      <MessageBubble message={message('a')} members={[]} onQuote={() => {}} onReact={onReact} />,
    );
    const bubble = screen.getByText('你好').closest('[data-message-id]') as HTMLElement;
    fireEvent.click(within(bubble).getByLabelText('添加反应'));
    fireEvent.click(await screen.findByLabelText('爱心'));
    expect(onReact).toHaveBeenCalledWith('m1', 'heart');
    await waitFor(() => expect(screen.queryByLabelText('爱心')).not.toBeInTheDocument());
    // It opens again.
    fireEvent.click(within(bubble).getByLabelText('添加反应'));
    expect(await screen.findByLabelText('赞')).toBeInTheDocument();
  });

  it('draws a growing reply a line a block, leaving the lines it already has as they are', () => {
    render(
      <MessageBubble message={message('a')} members={[]} onQuote={() => {}} onReact={() => {}} />,
    );
    const content = screen.getByTestId('message-content');
    act(() => growingText.show('m1', '## 方案\n\n第一'));
    expect(content.textContent).toBe('## 方案\n\n第一');
    const [first, blank] = [...content.children];
    expect([...content.children].map((line) => line.textContent)).toEqual([
      '## 方案\n',
      '\n',
      '第一',
    ]);

    act(() => growingText.show('m1', '## 方案\n\n第一点\n- 分层'));
    expect(content.textContent).toBe('## 方案\n\n第一点\n- 分层');
    expect(content.children[0]).toBe(first);
    expect(content.children[1]).toBe(blank);
    expect(first.firstChild?.nodeValue).toBe('## 方案\n');

    // Once it ends, the bubble shows the message's own text.
    act(() => growingText.end('m1'));
    expect(content.textContent).toBe('你好');
  });

  it('follows "消息显示" at once: plain text by default, Markdown when chosen', async () => {
    const text = '**粗** <b onclick="x()">b</b>\n\n```ts\nlet a\n```';
    render(
      <MessageBubble
        message={{ ...message('a'), content: text }}
        members={[]}
        onQuote={() => {}}
        onReact={() => {}}
      />,
    );
    const content = screen.getByTestId('message-content');
    expect(content.textContent).toBe(text);
    expect(content.querySelector('strong, b, pre')).toBeNull();

    act(() => useInstanceStore.setState({ config: { ...CONFIG, messageDisplay: 'markdown' } }));
    expect(await within(content).findByText('粗')).toHaveProperty('tagName', 'STRONG');
    expect(content.querySelector('b, [onclick]')).toBeNull();
    expect(content.textContent).toContain('<b onclick="x()">b</b>');
    expect(content.querySelector('pre')).not.toBeNull();

    // While a reply grows, its open fence stays text until it closes.
    act(() => growingText.show('m1', 'intro\n\n```ts\nlet a'));
    expect(content.querySelector('pre')).toBeNull();
    expect(content.textContent).toContain('```ts\nlet a');
    act(() => growingText.show('m1', 'intro\n\n```ts\nlet a\n```'));
    expect(content.querySelector('pre')).not.toBeNull();
    act(() => growingText.end('m1'));

    act(() => useInstanceStore.setState({ config: CONFIG }));
    expect(content.textContent).toBe(text);
  });
});

describe('reply cost', () => {
  const usage = { input_tokens: 1234, output_tokens: 567, cost_yuan: 0.0123 };
  it.each([
    { who: 'a reply', senderId: 'a', cost: usage, line: '1,234 + 567 tokens · ¥0.0123' },
    {
      who: 'an estimated reply',
      senderId: 'a',
      cost: { ...usage, estimated: true },
      line: '约 1,234 + 567 tokens · ¥0.0123',
    },
    { who: 'a reply through a gateway without cost', senderId: 'a', cost: undefined, line: null },
    { who: 'the user', senderId: 'user', cost: usage, line: null },
  ])('under $who: $line', ({ senderId, cost, line }) => {
    render(
      <MessageBubble
        message={{ ...message(senderId), usage: cost }}
        members={[]}
        onQuote={() => {}}
        onReact={() => {}}
      />,
    );
    if (line === null) expect(screen.queryByTestId('reply-usage')).not.toBeInTheDocument();
    else expect(screen.getByTestId('reply-usage')).toHaveTextContent(line);
  });
});
