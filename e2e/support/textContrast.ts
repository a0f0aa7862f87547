// Measures, in the page, the contrast of its visible texts against what is behind them, and how
// light its surfaces are.
import type { Page } from 'playwright-core';
import { backdrops, luminance, parseColor, textContrast, type Layer } from './contrast';

export interface MeasuredText {
  text: string;
  /** A short path to the element: tag and classes of it and its parent. */
  where: string;
  color: string;
  layers: Layer[];
  ratio: number;
}

/**
 * Every visible element inside `scope` (a selector, several elements allowed) that holds text of
 * its own, with its colour and the backgrounds of it and its ancestors, nearest first. Elements
 * inside `skip` are left out, and so are elements that are fading (opacity below 1 on the way up)
 * and texts drawn in a transparent colour.
 */
export async function measureTexts(page: Page, scope: string, skip = ''): Promise<MeasuredText[]> {
  // Wait for finite animations (dialogs opening, menus sliding) to end; spinners run forever.
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity),
  );
  const raw = await page.evaluate(
    ([scopeSelector, skipSelector]) => {
      const describe = (el: Element) =>
        `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join('')}`;
      const found: { text: string; where: string; color: string; layers: { color: string; gradient?: string }[] }[] =
        [];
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
    },
    [scope, skip] as const,
  );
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

/** The visible elements matching `selector`, with the luminance of what they show as background. */
export async function measureSurfaces(page: Page, selector: string): Promise<MeasuredSurface[]> {
  const raw = await page.evaluate((sel) => {
    const describe = (el: Element) =>
      `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join('')}`;
    return [...document.querySelectorAll(sel)]
      .filter((el) => {
        const box = el.getBoundingClientRect();
        return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility === 'visible';
      })
      .map((el) => {
        const layers: { color: string; gradient?: string }[] = [];
        for (let at: Element | null = el; at; at = at.parentElement) {
          const s = getComputedStyle(at);
          layers.push({ color: s.backgroundColor, gradient: s.backgroundImage.includes('gradient') ? s.backgroundImage : undefined });
        }
        return { where: describe(el), layers };
      });
  }, selector);
  return raw.map((s) => ({ where: s.where, luminances: backdrops(s.layers).map(luminance) }));
}
