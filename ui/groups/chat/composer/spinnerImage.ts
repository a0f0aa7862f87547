// A small turning ring as an SVG image whose animation runs inside the image. The page drew
// its spinner with a CSS animation before, which cost a style pass in every frame for as long
// as replies streamed; an animated image only repaints itself.

const cache = new Map<string, string>();

/** A data address of a 14-pixel ring in `color` (a theme token's colour), turning once every 0.8 s. */
export function spinnerImage(color: string): string {
  let image = cache.get(color);
  if (image === undefined) {
    const svg =
      '<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14">' +
      `<circle cx="7" cy="7" r="5.5" fill="none" stroke="${color}" stroke-width="2" ` +
      'stroke-linecap="round" stroke-dasharray="26 9">' +
      '<animateTransform attributeName="transform" type="rotate" from="0 7 7" to="360 7 7" ' +
      'dur="0.8s" repeatCount="indefinite"/></circle></svg>';
    image = `data:image/svg+xml,${encodeURIComponent(svg)}`;
    cache.set(color, image);
  }
  return image;
}
