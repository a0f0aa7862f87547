// Contrast of text against what is drawn behind it, from computed CSS colours.

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

/**
 * One layer behind a text, nearest first: the element's `background-color` and the colours of
 * any gradient in its `background-image`, as the browser computes them.
 */
export interface Layer {
  color: string;
  gradient?: string;
}

/** Reads `rgb(...)`/`rgba(...)` (comma or space syntax) and `transparent`; null otherwise. */
export function parseColor(text: string): Rgba | null {
  const value = text.trim().toLowerCase();
  if (value === 'transparent') return { r: 0, g: 0, b: 0, a: 0 };
  const match = /^rgba?\(([^)]*)\)$/.exec(value);
  if (!match) return null;
  const parts = match[1].split(/[\s,/]+/).filter(Boolean);
  if (parts.length < 3 || parts.length > 4) return null;
  const [r, g, b] = parts.slice(0, 3).map(Number);
  let a = 1;
  if (parts.length === 4)
    a = parts[3].endsWith('%') ? Number(parts[3].slice(0, -1)) / 100 : Number(parts[3]);
  if ([r, g, b, a].some((n) => !Number.isFinite(n))) return null;
  return { r, g, b, a };
}

/** Every colour named in a computed `background-image` (gradient stops). */
export function gradientColors(image: string): Rgba[] {
  const found = image.match(/rgba?\([^)]*\)/gi) ?? [];
  return found.map(parseColor).filter((c): c is Rgba => c !== null);
}

/** `top` painted over an opaque `bottom`. */
export function blend(top: Rgba, bottom: Rgba): Rgba {
  const a = top.a;
  return {
    r: top.r * a + bottom.r * (1 - a),
    g: top.g * a + bottom.g * (1 - a),
    b: top.b * a + bottom.b * (1 - a),
    a: 1,
  };
}

function channel(value: number): number {
  const c = value / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** Relative luminance of an opaque colour (WCAG 2). */
export function luminance(c: Rgba): number {
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

/** Contrast ratio of two opaque colours, from 1 to 21. */
export function contrastRatio(x: Rgba, y: Rgba): number {
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}

const CANVAS: Rgba = { r: 255, g: 255, b: 255, a: 1 };

/**
 * The opaque colours a text may stand on: the layers are walked outward to the nearest one that
 * is opaque (a gradient counts when all its stops are), and the translucent layers in between
 * are painted over it. A gradient gives one candidate per stop; with no opaque layer at all the
 * browser's white canvas is the base.
 */
export function backdrops(layers: Layer[]): Rgba[] {
  const translucent: Rgba[] = [];
  let base: Rgba[] = [CANVAS];
  for (const layer of layers) {
    const stops = layer.gradient ? gradientColors(layer.gradient) : [];
    if (stops.length > 0 && stops.every((s) => s.a >= 1)) {
      base = stops;
      break;
    }
    const color = parseColor(layer.color);
    if (!color || color.a <= 0) continue;
    if (color.a >= 1) {
      base = [color];
      break;
    }
    translucent.push(color);
  }
  return base.map((b) => translucent.reduceRight((under, over) => blend(over, under), b));
}

/** The lowest contrast of `textColor` (translucent text blended first) over the layers behind it. */
export function textContrast(textColor: string, layers: Layer[]): number {
  const text = parseColor(textColor);
  if (!text) throw new Error(`unreadable colour: ${textColor}`);
  return Math.min(
    ...backdrops(layers).map((bg) => contrastRatio(text.a >= 1 ? text : blend(text, bg), bg)),
  );
}
