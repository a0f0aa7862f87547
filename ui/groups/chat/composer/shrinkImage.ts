// Making a pasted or chosen image small enough to travel inside a group message: scaled so that
// its longest side is at most 2048 pixels and re-encoded until it takes at most 1 MB.

/** Longest side of an attached image, in pixels. */
export const IMAGE_MAX_SIDE = 2048;
/** Largest attached image, in bytes of the encoded picture. */
export const IMAGE_MAX_BYTES = 1024 * 1024;
/** The picture is not made smaller than this on its longest side to meet the byte limit. */
const IMAGE_MIN_SIDE = 256;
const QUALITIES = [0.85, 0.7, 0.55, 0.4];
const SHRINK_STEP = 0.7;
const KEPT_TYPES = new Set(['image/jpeg', 'image/png', 'image/webp', 'image/gif']);

/** An image that cannot be attached; `message` says why, in the user's words. */
export class ImageRejected extends Error {}

export interface Size {
  width: number;
  height: number;
}

/** `size` scaled down (never up) so that its longest side is at most `maxSide`. */
export function fitWithin(size: Size, maxSide: number): Size {
  const longest = Math.max(size.width, size.height);
  if (longest <= maxSide) return size;
  const scale = maxSide / longest;
  return {
    width: Math.max(1, Math.round(size.width * scale)),
    height: Math.max(1, Math.round(size.height * scale)),
  };
}

/** Bytes of the picture a base64 data address holds. */
export function dataUrlBytes(dataUrl: string): number {
  const comma = dataUrl.indexOf(',');
  const payload = comma < 0 ? dataUrl : dataUrl.slice(comma + 1);
  const padding = payload.endsWith('==') ? 2 : payload.endsWith('=') ? 1 : 0;
  return Math.floor((payload.length * 3) / 4) - padding;
}

/** Draws the picture at `size` and encodes it as JPEG of `quality`; answers a data address. */
export type Encode = (size: Size, quality: number) => Promise<string>;

/**
 * The first encoding within `maxBytes`: at the largest size allowed, lower qualities first,
 * then smaller sizes. Rejects with the reason once even the smallest size is too large.
 */
export async function encodeWithin(
  original: Size,
  encode: Encode,
  maxSide = IMAGE_MAX_SIDE,
  maxBytes = IMAGE_MAX_BYTES,
): Promise<string> {
  let size = fitWithin(original, maxSide);
  for (;;) {
    for (const quality of QUALITIES) {
      const dataUrl = await encode(size, quality);
      if (dataUrlBytes(dataUrl) <= maxBytes) return dataUrl;
    }
    const longest = Math.max(size.width, size.height);
    if (longest <= IMAGE_MIN_SIDE) break;
    size = fitWithin(size, Math.max(IMAGE_MIN_SIDE, Math.floor(longest * SHRINK_STEP)));
  }
  throw new ImageRejected(`图片压缩后仍超过 ${Math.round(maxBytes / 1024 / 1024)} MB，无法发送`);
}

function canvasEncoder(image: ImageBitmap): Encode {
  return async ({ width, height }, quality) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (!context) throw new ImageRejected('无法处理图片：浏览器不支持画布');
    // JPEG has no transparency: transparent parts turn white rather than black.
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    context.drawImage(image, 0, 0, width, height);
    return canvas.toDataURL('image/jpeg', quality);
  };
}

/**
 * The image in `file` as a data address ready to attach. A small image of a common type is kept
 * as it is; any other is scaled and re-encoded as JPEG. Rejects with `ImageRejected` when the
 * file is no readable image or cannot be made small enough.
 */
export async function shrinkImage(
  file: Blob,
  readAsDataUrl: (blob: Blob) => Promise<string>,
): Promise<string> {
  let image: ImageBitmap;
  try {
    image = await createImageBitmap(file);
  } catch {
    throw new ImageRejected('无法读取图片：文件不是受支持的图片格式');
  }
  try {
    const size = { width: image.width, height: image.height };
    const fits =
      Math.max(size.width, size.height) <= IMAGE_MAX_SIDE && file.size <= IMAGE_MAX_BYTES;
    if (fits && KEPT_TYPES.has(file.type)) return await readAsDataUrl(file);
    return await encodeWithin(size, canvasEncoder(image));
  } finally {
    image.close();
  }
}
