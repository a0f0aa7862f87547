// A hostile member reply in the group chat, in Chromium: shown as its plain text by default,
// and after "消息显示" is switched to Markdown in the settings, rendered with a table, bold text
// and a coloured code block while its script, handlers, frames and javascript: links stay inert.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { api } from './homeSteps';
import { openDemoChat, type DemoChat } from './demoGroup';
import {
  HOSTILE_REPLY,
  MARKDOWN_SHAPE,
  PLAIN_SHAPE,
  hostileMessage,
  replyShape,
} from './hostileReply';

let chat: DemoChat;
let id: string;

beforeAll(async () => {
  chat = await openDemoChat();
  const message = hostileMessage(chat.members[0].id);
  id = message.id;
  await api(chat.token, 'PUT', `/api/groups/${chat.groupId}`, { messages: [message] });
}, 300_000);

afterAll(async () => {
  await chat?.stack.stop();
});

describe('a hostile reply', () => {
  it('shows as its plain text while "消息显示" is "纯文本"', async () => {
    const { page } = chat;
    await page.reload();
    const bubble = page.locator(`[data-message-id="${id}"] [data-testid="message-content"]`);
    await bubble.waitFor();
    expect(await page.evaluate(replyShape, id)).toMatchObject(PLAIN_SHAPE);
  });

  it('renders as inert Markdown once "Markdown" is saved in the settings', async () => {
    const { page } = chat;
    // Within the same page: the chat shows the new choice without a reload.
    await page.evaluate(() => {
      (window as unknown as { samePage: boolean }).samePage = true;
      history.pushState(null, '', '/settings');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.locator('label', { hasText: 'Markdown' }).click();
    await page.getByRole('button', { name: /保存设置/ }).click();
    await page.getByText('设置已保存').waitFor();
    await page.goBack();
    const bubble = page.locator(`[data-message-id="${id}"] [data-testid="message-content"]`);
    await bubble.locator('table').waitFor();
    await bubble.locator('pre [class^="hljs-"]').first().waitFor();
    const shape = await page.evaluate(replyShape, id);
    expect(shape).toMatchObject(MARKDOWN_SHAPE);
    expect(shape.text).toContain('<script>window.__pwned = 1</script>');
    expect(shape.text).toContain('<iframe src="javascript:top.__pwned = 3"></iframe>');
    expect(shape.text).not.toContain(HOSTILE_REPLY);
    expect(await page.evaluate(() => (window as unknown as { samePage?: boolean }).samePage)).toBe(
      true,
    );
    // Nothing in the reply asked the page for what the security policy refuses.
    expect(chat.stack.browser.violations).toEqual([]);
  });
});
