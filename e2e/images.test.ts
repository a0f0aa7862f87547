// A large photo pasted into the group chat in Chromium, against the local platform server with
// the demo seed: the page scales it down before attaching it, the message is stored with it and
// the addressed agent answers that message.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { input } from './chatSteps';
import { openDemoChat, poll, type DemoChat } from './demoGroup';

const PHOTO_BYTES = 12 * 1024 * 1024;

let chat: DemoChat;

/** Pastes into the composer a PNG of random noise, which does not compress; answers its size. */
function pasteNoisyPhoto(target: Page, minBytes: number): Promise<number> {
  return target.evaluate(async (least) => {
    const canvas = document.createElement('canvas');
    canvas.width = 4000;
    canvas.height = 1200;
    const context = canvas.getContext('2d')!;
    const pixels = context.createImageData(canvas.width, canvas.height);
    for (let at = 0; at < pixels.data.length; at += 65536) {
      crypto.getRandomValues(pixels.data.subarray(at, at + 65536));
    }
    for (let at = 3; at < pixels.data.length; at += 4) pixels.data[at] = 255;
    context.putImageData(pixels, 0, 0);
    const blob = await new Promise<Blob>((resolve) =>
      canvas.toBlob((b) => resolve(b!), 'image/png'),
    );
    if (blob.size < least) throw new Error(`the photo has only ${blob.size} bytes`);
    const clipboard = new DataTransfer();
    clipboard.items.add(new File([blob], 'photo.png', { type: 'image/png' }));
    const textarea = document.querySelector('textarea')!;
    textarea.dispatchEvent(
      new ClipboardEvent('paste', { clipboardData: clipboard, bubbles: true, cancelable: true }),
    );
    return blob.size;
  }, minBytes);
}

/** The pixel size of the picture in a data address, decoded by the page. */
function pictureSize(target: Page, dataUrl: string): Promise<{ width: number; height: number }> {
  return target.evaluate(async (source) => {
    const image = new Image();
    image.src = source;
    await image.decode();
    return { width: image.naturalWidth, height: image.naturalHeight };
  }, dataUrl);
}

beforeAll(async () => {
  chat = await openDemoChat();
});

afterAll(async () => {
  await chat?.stack.stop();
});

describe('a large pasted photo', () => {
  it('is scaled down in the page, sent with the message and answered by the agent', async () => {
    const { page, stored } = chat;
    const photoBytes = await pasteNoisyPhoto(page, PHOTO_BYTES);
    expect(photoBytes).toBeGreaterThanOrEqual(PHOTO_BYTES);
    await page
      .locator('.ant-message-notice')
      .filter({ hasText: '图片已粘贴' })
      .waitFor({ timeout: 60_000 });
    await page.locator('.ant-tag').filter({ hasText: '🖼️ 图片_' }).waitFor();

    const agent = chat.members.find((m) => m.is_active !== false)!;
    const text = `@${agent.name} 请看这张现场照片`;
    await input(page).fill(text);
    await input(page).press('Enter');
    const messages = await poll(
      stored,
      (list) => {
        const at = list.findIndex((m) => m.senderId === 'user' && m.content === text);
        return at >= 0 && list.slice(at + 1).some((m) => m.senderId === agent.id);
      },
      'the photo message or its answer was not stored',
      60_000,
    );
    expect(await page.locator('.ant-message-notice').filter({ hasText: '发送失败' }).count()).toBe(
      0,
    );

    const sent = messages.find((m) => m.senderId === 'user' && m.content === text)!;
    const images = (sent.attachments ?? []).filter((a) => a.type === 'image');
    expect(images).toHaveLength(1);
    const dataUrl = images[0].base64!;
    expect(dataUrl.startsWith('data:image/jpeg;base64,')).toBe(true);
    expect((dataUrl.length - dataUrl.indexOf(',') - 1) * 0.75).toBeLessThanOrEqual(1024 * 1024);
    const size = await pictureSize(page, dataUrl);
    expect(Math.max(size.width, size.height)).toBe(2048);
    expect(size.width / size.height).toBeCloseTo(4000 / 1200, 1);
    await page.locator(`[data-message-id="${sent.id}"] img`).waitFor();
  }, 300_000);
});
