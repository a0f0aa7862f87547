import { describe, expect, it } from 'vitest';
import { dataUrlBytes, encodeWithin, fitWithin, ImageRejected, type Size } from './shrinkImage';

/** A data address whose picture takes `bytes` bytes. */
const dataUrlOf = (bytes: number) =>
  `data:image/jpeg;base64,${'A'.repeat(Math.ceil((bytes * 4) / 3))}`;

/** An encoder whose output grows with the pixels and the quality, like a photo's. */
function photoEncoder(bytesPerPixel: number) {
  const calls: { size: Size; quality: number }[] = [];
  const encode = async (size: Size, quality: number) => {
    calls.push({ size, quality });
    return dataUrlOf(Math.round(size.width * size.height * bytesPerPixel * quality));
  };
  return { calls, encode };
}

describe('scaling an attached image', () => {
  it.each([
    [
      { width: 6000, height: 4000 },
      { width: 2048, height: 1365 },
    ],
    [
      { width: 1000, height: 5000 },
      { width: 410, height: 2048 },
    ],
    [
      { width: 2048, height: 100 },
      { width: 2048, height: 100 },
    ],
    [
      { width: 640, height: 480 },
      { width: 640, height: 480 },
    ],
  ])('fits %o within 2048 px as %o', (size, expected) => {
    expect(fitWithin(size, 2048)).toEqual(expected);
  });

  it.each([
    ['data:image/png;base64,AAAA', 3],
    ['data:image/png;base64,AAA=', 2],
    ['data:image/png;base64,AA==', 1],
  ])('counts the bytes of %s', (dataUrl, bytes) => {
    expect(dataUrlBytes(dataUrl)).toBe(bytes);
  });

  it.each([
    // bytes per pixel at quality 1, what is tried last, the size that is sent
    ['a photo that fits at the first quality', 0.2, { width: 2048, height: 1365 }, 0.85],
    ['a noisy photo that needs a lower quality', 0.6, { width: 2048, height: 1365 }, 0.55],
    ['a photo that needs a smaller size', 1.5, { width: 1433, height: 955 }, 0.4],
  ])('%s is sent within 1 MB', async (_, bytesPerPixel, size, quality) => {
    const { calls, encode } = photoEncoder(bytesPerPixel);
    const dataUrl = await encodeWithin({ width: 6000, height: 4000 }, encode);
    expect(dataUrlBytes(dataUrl)).toBeLessThanOrEqual(1024 * 1024);
    expect(calls.at(-1)).toEqual({ size, quality });
    expect(calls.every((c) => Math.max(c.size.width, c.size.height) <= 2048)).toBe(true);
  });

  it('refuses with the reason an image that no size and quality bring within 1 MB', async () => {
    const encode = async () => dataUrlOf(2 * 1024 * 1024);
    const refused = encodeWithin({ width: 6000, height: 4000 }, encode);
    await expect(refused).rejects.toBeInstanceOf(ImageRejected);
    await expect(refused).rejects.toThrow('图片压缩后仍超过 1 MB，无法发送');
  });
});
