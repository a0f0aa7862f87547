// Measures, in the page, the contrast of its visible texts against what is behind them, and how
// light its surfaces are.
import { backdrops, luminance, parseColor, textContrast, type Layer } from './contrast';

export interface MeasuredText {
  text: string;
  /** A short path to the element: tag and classes of it and its parent. */
  where: string;
  color: string;
  layers: Layer[];
  ratio: number;
}

/** What the measures need of a page: Chromium's page, or the real window over WebDriver. */
export interface PageRunner {
  /** Runs a self-contained function in the page with one argument. */
  evaluate<R, A>(fn: (arg: A) => R, arg: A): Promise<R>;
  /** Waits until a self-contained function answers true in the page. */
  waitForFunction(fn: () => boolean): Promise<unknown>;
}

interface RawText {
  text: string;
  where: string;
  color: string;
  layers: Layer[];
}

/** True once no finite animation (a dialog opening, a menu sliding) runs; spinners run forever. */
export function finiteAnimationsDone(): boolean {
  return document
    .getAnimations()
    .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity);
}

/** The in-page half of `measureTexts`: it refers to nothing outside itself. */
export function collectTexts([scopeSelector, skipSelector]: readonly [string, string]): RawText[] {
  const describe = (el: Element) =>
    `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join('')}`;
  const found: RawText[] = [];
  const seen = new Set<Element>();
  for (const root of document.querySelectorAll(scopeSelector)) {
    for (const el of [root, ...root.querySelectorAll('*')]) {
      if (seen.has(el)) continue;
      seen.add(el);
      const own = [...el.childNodes]
        .filter((n) => n.nodeType === Node.TEXT_NODE)
        .map((n) => n.textContent ?? '')
        .join('')
        .trim();
      if (!own) continue;
      if (skipSelector && el.closest(skipSelector)) continue;
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      if (box.width === 0 || box.height === 0 || style.visibility !== 'visible') continue;
      const layers: { color: string; gradient?: string }[] = [];
      let fading = false;
      for (let at: Element | null = el; at; at = at.parentElement) {
        const s = getComputedStyle(at);
        if (Number(s.opacity) < 1) fading = true;
        const gradient = s.backgroundImage.includes('gradient') ? s.backgroundImage : undefined;
        layers.push({ color: s.backgroundColor, gradient });
      }
      if (fading) continue;
      const parent = el.parentElement;
      found.push({
        text: own.slice(0, 40),
        where: parent ? `${describe(parent)} > ${describe(el)}` : describe(el),
        color: style.color,
        layers,
      });
    }
  }
  return found;
}

/**
 * Every visible element inside `scope` (a selector, several elements allowed) that holds text of
 * its own, with its colour and the backgrounds of it and its ancestors, nearest first. Elements
 * inside `skip` are left out, and so are elements that are fading (opacity below 1 on the way up)
 * and texts drawn in a transparent colour.
 */
export async function measureTexts(
  page: PageRunner,
  scope: string,
  skip = '',
): Promise<MeasuredText[]> {
  await page.waitForFunction(finiteAnimationsDone);
  const raw = await page.evaluate(collectTexts, [scope, skip] as const);
  // A transparent text draws nothing (the toolkit's selects keep their value so, under an input).
  return raw
    .filter((t) => parseColor(t.color)?.a !== 0)
    .map((t) => ({ ...t, ratio: textContrast(t.color, t.layers) }));
}

/** The measured texts below `minimum`, as readable lines (empty when all pass). */
export function belowContrast(texts: MeasuredText[], minimum: number): string[] {
  return texts
    .filter((t) => t.ratio < minimum)
    .map((t) => `${t.ratio.toFixed(2)} "${t.text}" (${t.color}) at ${t.where}`);
}

export interface MeasuredSurface {
  where: string;
  /** Relative luminance of each opaque colour the surface may show (one per gradient stop). */
  luminances: number[];
}

/** The in-page half of `measureSurfaces`: it refers to nothing outside itself. */
export function collectSurfaces(selector: string): { where: string; layers: Layer[] }[] {
  const describe = (el: Element) =>
    `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join('')}`;
  return [...document.querySelectorAll(selector)]
    .filter((el) => {
      const box = el.getBoundingClientRect();
      return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility === 'visible';
    })
    .map((el) => {
      const layers: { color: string; gradient?: string }[] = [];
      for (let at: Element | null = el; at; at = at.parentElement) {
        const s = getComputedStyle(at);
        layers.push({
          color: s.backgroundColor,
          gradient: s.backgroundImage.includes('gradient') ? s.backgroundImage : undefined,
        });
      }
      return { where: describe(el), layers };
    });
}

/** The visible elements matching `selector`, with the luminance of what they show as background. */
export async function measureSurfaces(
  page: PageRunner,
  selector: string,
): Promise<MeasuredSurface[]> {
  const raw = await page.evaluate(collectSurfaces, selector);
  return raw.map((s) => ({ where: s.where, luminances: backdrops(s.layers).map(luminance) }));
}
