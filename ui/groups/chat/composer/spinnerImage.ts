// A small turning ring as an SVG image whose animation runs inside the image. The page drew
// its spinner with a CSS animation before, which cost a style pass in every frame for as long
// as replies streamed; an animated image only repaints itself, and in steps only when it moves.

const cache = new Map<string, string>();
/** Eight positions a turn: the image changes ten times a second rather than in every frame. */
const STEPS = Array.from({ length: 8 }, (_, i) => `${i * 45} 7 7`).join(';');

/** A data address of a 14-pixel ring in `color` (a theme token's colour), turning once every 0.8 s in eight steps. */
export function spinnerImage(color: string): string {
  let image = cache.get(color);
  if (image === undefined) {
    const svg =
      '<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14">' +
      `<circle cx="7" cy="7" r="5.5" fill="none" stroke="${color}" stroke-width="2" ` +
      'stroke-linecap="round" stroke-dasharray="26 9">' +
      '<animateTransform attributeName="transform" type="rotate" calcMode="discrete" ' +
      `values="${STEPS}" dur="0.8s" repeatCount="indefinite"/></circle></svg>`;
    image = `data:image/svg+xml,${encodeURIComponent(svg)}`;
    cache.set(color, image);
  }
  return image;
}
