// Debian's Chromium through playwright-core with the built extension loaded
// (a persistent context: extensions need one), every site name answered by
// the local web server through the browser's host resolver rules, so that
// nothing but the extension decides what is blocked.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

import { EXTENSION } from './harness.mjs';

export const CHROMIUM = '/usr/bin/chromium';

/**
 * Opens Chromium; resolves with `{ context, worker, errors, close }`.
 * `errors` collects what the extension reports: its worker's console
 * errors and warnings, exceptions and rejections, and its pages' errors.
 */
export async function launchWithExtension(sitesPort) {
  const profile = await mkdtemp(join(tmpdir(), 'kinetta-extension-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1120, height: 860 },
    ignoreDefaultArgs: ['--disable-extensions'],
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      `--disable-extensions-except=${EXTENSION}`,
      `--load-extension=${EXTENSION}`,
      `--host-resolver-rules=MAP *.example 127.0.0.1:${sitesPort}, MAP *.test 127.0.0.1:${sitesPort}`,
    ],
  });
  const errors = [];
  const extensionMessage = (message) => {
    const where = message.location?.().url ?? '';
    if (where.startsWith('chrome-extension://') && ['error', 'warning'].includes(message.type())) {
      errors.push(`${message.type()}: ${message.text()} (${where})`);
    }
  };
  context.on('console', extensionMessage);
  context.on('weberror', (error) => errors.push(`page error: ${error.error().message}`));
  const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker'));
  // URL.origin is "null" for this scheme.
  const extensionOrigin = `chrome-extension://${new URL(worker.url()).host}`;
  let probe = null;
  return {
    context,
    errors,
    /** The extension's worker while it runs; null once the browser has stopped it (an idle worker is stopped). */
    worker: () => context.serviceWorkers().find((each) => each.url().startsWith('chrome-extension://')) ?? null,
    extensionOrigin,
    /**
     * Runs `fn` in a page of the extension's own, which has its API whether
     * or not the worker runs (asking a stopped worker would wait forever).
     */
    inExtension: async (fn) => {
      if (!probe) {
        probe = await context.newPage();
        await probe.goto(`${extensionOrigin}/locked.html`);
      }
      return probe.evaluate(fn);
    },
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** Catches, inside the running worker, what it logs as an error or warning and what it throws. */
export const WATCH_WORKER = () => {
  if (self.__kinettaErrors) return;
  self.__kinettaErrors = [];
  for (const level of ['error', 'warn']) {
    const original = console[level].bind(console);
    console[level] = (...parts) => {
      self.__kinettaErrors.push(`${level}: ${parts.join(' ')}`);
      original(...parts);
    };
  }
  self.addEventListener('error', (event) => self.__kinettaErrors.push(`error: ${event.message}`));
  self.addEventListener('unhandledrejection', (event) => self.__kinettaErrors.push(`rejection: ${event.reason}`));
};
