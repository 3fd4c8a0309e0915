// Launches Debian's Chromium through playwright-core with a fresh profile in a
// temporary folder. Nothing is downloaded.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';

const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--headless',
];

/**
 * Opens a browser context; resolves with `{ context, close }`. `args` adds
 * Chromium switches (a fake camera, for example).
 */
export async function launchBrowser({ width = 1120, height = 860, reducedMotion = 'no-preference', args = [] } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'kinetta-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    args: [...ARGS, ...args],
    headless: true,
    viewport: { width, height },
    reducedMotion,
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}
