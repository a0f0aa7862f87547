// The ring of the small spinner as an SVG image in a theme colour. It stands still: the turning
// is a CSS animation of its transform (composer.css), which the compositor runs without a style
// pass, layout or paint of the page in any frame. An animation inside the image would make the
// image draw itself, and the page repaint it, several times a second while replies stream.

const cache = new Map<string, string>();

/** A data address of a 14-pixel ring with a gap, in `color` (a theme token's colour). */
export function spinnerImage(color: string): string {
  let image = cache.get(color);
  if (image === undefined) {
    const svg =
      '<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14">' +
      `<circle cx="7" cy="7" r="5.5" fill="none" stroke="${color}" stroke-width="2" ` +
      'stroke-linecap="round" stroke-dasharray="26 9"/></svg>';
    image = `data:image/svg+xml,${encodeURIComponent(svg)}`;
    cache.set(color, image);
  }
  return image;
}
