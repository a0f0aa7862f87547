// Chromium through playwright-core, collecting every policy violation.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import chromiumArgs from './chromium-args.json';
import { CHROMIUM } from './env';

/** Flags for every Chromium the tests and the bench start. */
export const CHROMIUM_ARGS: string[] = chromiumArgs;

export interface Browser {
  context: BrowserContext;
  /** Policy violations and console errors that name the policy, from every page. */
  violations: string[];
  /** Every request URL the pages made, in order. */
  requests: string[];
  newPage: () => Promise<Page>;
  close: () => Promise<void>;
}

export async function launchBrowser(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'orvanta-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 860 },
  });
  const violations: string[] = [];
  const requests: string[] = [];
  // Injected through the debugging protocol, so the page's policy does not apply to it.
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`CSP violation: ${e.violatedDirective} blocked ${e.blockedURI}`);
    });
  });
  const watch = (page: Page) => {
    page.on('console', (msg) => {
      const text = msg.text();
      if (/CSP violation|Content Security Policy/i.test(text)) violations.push(text);
    });
    page.on('request', (req) => requests.push(req.url()));
  };
  context.pages().forEach(watch);
  context.on('page', watch);
  return {
    context,
    violations,
    requests,
    newPage: () => context.newPage(),
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
