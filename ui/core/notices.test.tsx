import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import type { MessageInstance } from 'antd/es/message/interface';
import { MessageFrame, useMessageApi } from './notices';

/** Makes its calls as the screen comes up, before the frame has drawn a holder. */
function Caller({ run }: { run: (message: MessageInstance) => void }) {
  const message = useMessageApi();
  useEffect(() => run(message), [message, run]);
  return null;
}

describe('messages asked for before the holder is up', () => {
  it.each([
    {
      name: 'two messages show in their order',
      run: (m: MessageInstance) => {
        void m.success('第一条');
        void m.error('第二条');
      },
      shown: ['第一条', '第二条'],
      hidden: [],
    },
    {
      name: 'a key opened twice shows its last content once',
      run: (m: MessageInstance) => {
        void m.open({ key: 'busy', type: 'warning', content: '旧内容' });
        void m.open({ key: 'busy', type: 'warning', content: '新内容' });
      },
      shown: ['新内容'],
      hidden: ['旧内容'],
    },
    {
      name: 'a message closed before it showed never shows',
      run: (m: MessageInstance) => {
        const close = m.info('已关闭');
        close();
        void m.info('仍显示');
      },
      shown: ['仍显示'],
      hidden: ['已关闭'],
    },
    {
      name: 'destroy removes the messages asked for before it',
      run: (m: MessageInstance) => {
        void m.success('被清除');
        m.destroy();
        void m.success('清除之后');
      },
      shown: ['清除之后'],
      hidden: ['被清除'],
    },
  ])('$name', async ({ run, shown, hidden }) => {
    render(
      <MessageFrame>
        <Caller run={run} />
      </MessageFrame>,
    );
    const found = await Promise.all(shown.map((text) => screen.findByText(text)));
    for (const text of hidden) expect(screen.queryByText(text)).toBeNull();
    for (const text of shown) expect(screen.getAllByText(text)).toHaveLength(1);
    const order = found.map((node) =>
      [...document.querySelectorAll('.ant-message-notice')].findIndex((n) => n.contains(node)),
    );
    expect(order).toEqual([...order].sort((a, b) => a - b));
  });

  it('settles a message closed before it showed', async () => {
    let settled: PromiseLike<boolean> | undefined;
    render(
      <MessageFrame>
        <Caller
          run={(m) => {
            const close = m.info('不显示');
            close();
            settled = close;
          }}
        />
      </MessageFrame>,
    );
    await expect(Promise.resolve(settled)).resolves.toBe(true);
  });
});
