// axe-core run inside a Chromium page: its source is evaluated through the debugging protocol
// (the page's content security policy does not apply there), then `axe.run` checks the page.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';

const AXE_SOURCE = readFileSync(
  createRequire(import.meta.url).resolve('axe-core/axe.min.js'),
  'utf8',
);

/** Rules a screen must pass whatever their impact: one main landmark and a level-one heading. */
const REQUIRED_RULES = new Set(['landmark-one-main', 'page-has-heading-one']);

/** One failed rule: its id, impact and the first elements it names. */
export interface Finding {
  rule: string;
  impact: string;
  targets: string[];
}

interface AxeResults {
  violations: { id: string; impact: string | null; nodes: { target: unknown[] }[] }[];
}

/**
 * Runs the WCAG 2 A/AA and best-practice rules over the whole page, colour contrast left out
 * (the contrast end-to-end test measures the texts that matter against their backgrounds), and
 * returns the serious and critical failures and any failure of the required rules.
 */
export async function axeFindings(page: Page): Promise<Finding[]> {
  const loaded = await page.evaluate(() => 'axe' in window);
  if (!loaded) await page.evaluate(AXE_SOURCE);
  const results = (await page.evaluate(() =>
    (window as unknown as { axe: { run: (c: Document, o: unknown) => Promise<unknown> } }).axe.run(
      document,
      {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'best-practice'] },
        rules: { 'color-contrast': { enabled: false } },
        resultTypes: ['violations'],
      },
    ),
  )) as AxeResults;
  return results.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical' || REQUIRED_RULES.has(v.id))
    .map((v) => ({
      rule: v.id,
      impact: v.impact ?? '',
      targets: v.nodes.slice(0, 5).map((n) => JSON.stringify(n.target)),
    }));
}
