// The extension in Debian's Firefox ESR, driven by puppeteer-core over
// WebDriver BiDi, which installs it as a temporary add-on: against the real
// program, a lock moves a tab open on the site to the locked page, a new
// visit to the site is stopped, and once the gate is open the page offers
// the way back and the site loads. Firefox has no host resolver
// rules: it resolves every name to 127.0.0.1, where the site server listens
// on port 80 (the suite's network namespace is its own).
//
// run: scripts/tests/65-browser-extension.sh

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

import { EXTENSION, Kinetta, startSites, statusDocument, until } from './harness.mjs';

export const FIREFOX = '/usr/bin/firefox-esr';

let sites;
let browser;
const kinetta = new Kinetta();

const isLockedPage = (url) => url.startsWith('moz-extension://') && new URL(url).pathname === '/locked.html';
// The address the tab shows, asked of the page itself: puppeteer's page.url()
// misses a navigation that the extension starts in Firefox.
const href = (page) => page.evaluate(() => location.href).catch(() => '');

before(async () => {
  sites = await startSites(80);
  mkdirSync(join(kinetta.folder, 'config/velmar.tovari.kinetta'), { recursive: true });
  writeFileSync(
    join(kinetta.folder, 'config/velmar.tovari.kinetta/settings.json'),
    JSON.stringify({ blockedSites: ['news.example'], blockedApps: [], defaultsApplied: true }),
  );
  browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    protocol: 'webDriverBiDi',
    headless: true,
    extraPrefsFirefox: {
      'network.dns.forceResolve': '127.0.0.1',
      'network.proxy.type': 0,
    },
  });
  await browser.installExtension(EXTENSION);
});

after(async () => {
  await browser?.close();
  await kinetta.dispose();
  await sites?.close();
});

test('Firefox: lock, locked page, unlock', async () => {
  const page = await browser.newPage();
  await page.goto('http://news.example/article');
  assert.equal(await page.title(), 'site news.example/article', 'nothing is blocked without Kinetta');

  await kinetta.start();
  assert.equal((await statusDocument()).locked, true);
  // Within 30 s (the alarm's period) of the lock; the bound adds room for a loaded machine.
  await until(async () => isLockedPage(await href(page)), 'the locked page', 45000);
  assert.equal(new URL(await href(page)).searchParams.get('url'), 'http://news.example/article');
  await until(async () => (await page.$eval('#progress-line', (e) => e.textContent)) === 'Push-ups 0 of 10', 'the progress line');
  assert.equal(await page.$eval('#blocked-host', (e) => e.textContent), 'news.example');

  // A new visit gets the locked page before the site is asked for anything; other sites load.
  const asked = sites.seen.length;
  const visit = await browser.newPage();
  await visit.goto('http://www.news.example/').catch(() => {});
  await until(async () => isLockedPage(await href(visit)), 'the locked page of a new visit');
  assert.equal(new URL(await href(visit)).searchParams.get('url'), 'http://www.news.example/');
  const other = await browser.newPage();
  await other.goto('http://other.test/');
  assert.equal(await other.title(), 'site other.test/');
  assert.deepEqual(sites.seen.slice(asked).filter((entry) => entry.includes('news.example')), [], 'the site was never asked');
  assert.ok(sites.seen.slice(asked).includes('other.test/'));
  await visit.close();
  await other.close();

  await kinetta.stop();
  kinetta.openGateWhileStopped();
  await kinetta.start();
  assert.equal((await statusDocument()).locked, false);
  await page.bringToFront();
  await until(async () => (await page.$eval('#locked-state', (e) => e.textContent)) === 'is open again', 'the open gate on the page');
  await page.click('#way-back');
  await until(async () => (await page.title()) === 'site news.example/article', 'the site after the way back');
});
