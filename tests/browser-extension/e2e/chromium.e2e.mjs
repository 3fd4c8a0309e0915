// The extension in Debian's Chromium against the real program: with no
// Kinetta nothing is blocked; a lock moves tabs already open on a blocked
// site to the locked page (also a tab whose page changed its address
// without a navigation) and shows the locked page for the site, its www.
// form and a subdomain, in top-level pages and frames, while other sites
// load; once the gate is open, after "Lock now" and after Kinetta ends, the
// site follows; an endpoint sending broken documents blocks nothing, and
// nothing of this makes the extension report an error. The locked page
// passes the page's accessibility check.
//
// run: scripts/tests/65-browser-extension.sh (a network namespace, Xvfb, the built program)

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { AXE, seriousViolations } from '../../ui/browser/axe.mjs';
import { launchWithExtension, WATCH_WORKER } from './chromium.mjs';
import { Kinetta, root, startFakeEndpoint, startSites, statusDocument, until } from './harness.mjs';

// A lock reaches open tabs within 30 s (the alarm's period); the bound adds
// the time a loaded machine needs to wake the worker and read.
const LOCK_REACHES_TABS_MS = 45000;
// No step waits on more than a few bounded waits in a row; one that goes on
// longer is stuck, and fails rather than holding the suite.
const STEP_MS = 180000;
const SCREENSHOTS = join(root, 'build/test-output/screenshots');

let sites;
let browser;
const kinetta = new Kinetta();

/** Whether a request the site server saw went to news.example or a subdomain of it. */
const isTheSite = (seen) => /^([a-z0-9-]+\.)*news\.example\//.test(seen);
const isLockedPage = (url) => url.startsWith(`${browser.extensionOrigin}/locked.html?`);
const blockedAddressOf = (url) => new URL(url).searchParams.get('url');

/** Opens `url` in a new tab and waits until it shows the site or the locked page. */
async function open(url) {
  const page = await browser.context.newPage();
  // Only the navigation's start is awaited: a blocked request fails it, and
  // the tab may be moved to the locked page before any load event.
  await page.goto(url, { waitUntil: 'commit', timeout: 20000 }).catch(() => {});
  await until(() => isLockedPage(page.url()) || page.title().then((title) => title.startsWith('site ')), `${url} to settle`);
  return page;
}

/**
 * Closes a tab. Playwright's close of a tab that the extension moved to its
 * own page now and then never settles although the tab is gone; what the
 * test checks does not depend on it, so it waits a few seconds at most.
 */
async function closeTab(page) {
  let timer;
  const late = new Promise((done) => {
    timer = setTimeout(done, 5000);
  });
  await Promise.race([page.close().catch(() => {}), late]);
  clearTimeout(timer);
}

async function expectSite(page, host, path = '/') {
  await until(async () => (await page.title()) === `site ${host}${path}`, `the site ${host}${path} in the tab`);
  const shown = new URL(page.url());
  assert.equal(`${shown.protocol}//${shown.host}${shown.pathname}`, `http://${host}${path}`);
}

async function expectLockedPage(page, address) {
  await until(() => isLockedPage(page.url()), `the locked page for ${address}, not ${page.url()}`);
  assert.equal(blockedAddressOf(page.url()), address);
}

/** The extension's dynamic rules now. */
const rulesNow = () => browser.inExtension(() => chrome.declarativeNetRequest.getDynamicRules());

/**
 * What the running worker logged as an error or threw since the hooks went
 * in. A worker the browser stopped while idle and started again has lost
 * them: they go in again, and its earlier life is covered by `browser.errors`.
 */
async function workerErrors() {
  const worker = browser.worker();
  if (!worker) return [];
  const seen = await worker.evaluate(() => self.__kinettaErrors ?? null);
  if (seen === null) await worker.evaluate(WATCH_WORKER);
  return seen ?? [];
}

before(async () => {
  sites = await startSites();
  browser = await launchWithExtension(sites.port);
  await browser.worker()?.evaluate(WATCH_WORKER);
  // The program's first day is locked; its list blocks one site.
  mkdirSync(join(kinetta.folder, 'config/velmar.tovari.kinetta'), { recursive: true });
  writeFileSync(
    join(kinetta.folder, 'config/velmar.tovari.kinetta/settings.json'),
    JSON.stringify({ blockedSites: ['news.example'], blockedApps: [], defaultsApplied: true }),
  );
});

after(async () => {
  await browser?.close();
  await kinetta.dispose();
  await sites?.close();
});

describe('the extension in Chromium', () => {
  let articleTab;
  let movedTab;

  test('without Kinetta nothing is blocked', { timeout: STEP_MS }, async () => {
    assert.equal(await statusDocument(), null);
    articleTab = await open('http://news.example/article');
    await expectSite(articleTab, 'news.example', '/article');
    movedTab = await open('http://m.news.example/');
    await expectSite(movedTab, 'm.news.example');
    // The page changes its address without a navigation.
    await movedTab.evaluate(() => history.pushState({}, '', '/later'));
    assert.deepEqual(await rulesNow(), []);
  });

  test('a lock moves the tabs already open on the site to the locked page within 30 s', { timeout: STEP_MS }, async () => {
    await kinetta.start();
    assert.equal((await statusDocument()).locked, true);
    await expectLockedPage(articleTab, 'http://news.example/article');
    await until(() => isLockedPage(movedTab.url()), 'the tab whose address changed', LOCK_REACHES_TABS_MS);
    assert.equal(blockedAddressOf(movedTab.url()), 'http://m.news.example/later');
  });

  test('while locked the site, its www. form and a subdomain show the locked page; other sites load', { timeout: STEP_MS }, async () => {
    const asked = sites.seen.length;
    for (const address of ['http://news.example/', 'http://www.news.example/today', 'http://old.news.example/x?y=1']) {
      const page = await open(address);
      await expectLockedPage(page, address);
      await closeTab(page);
    }
    const other = await open('http://newsexample.example/');
    await expectSite(other, 'newsexample.example');
    // A frame of the site inside another site is blocked too.
    await other.goto('http://other.test/framed?news.example');
    await expectSite(other, 'other.test', '/framed');
    await closeTab(other);
    const askedSince = sites.seen.slice(asked);
    assert.deepEqual(askedSince.filter(isTheSite), [], 'the blocked site itself was never asked for anything');
    for (const page of ['newsexample.example/', 'other.test/framed?news.example']) assert.ok(askedSince.includes(page), page);
  });

  test('the locked page names the site, the set and what opens the gate, and passes the accessibility check', { timeout: STEP_MS }, async () => {
    await articleTab.bringToFront();
    await until(async () => (await articleTab.textContent('#progress-line')) === 'Push-ups 0 of 10', 'the progress line');
    assert.equal(await articleTab.textContent('#blocked-host'), 'news.example');
    assert.equal(await articleTab.textContent('#locked-state'), 'is locked');
    assert.equal(await articleTab.textContent('#unlock-rule'), 'Finish this set to open the gate.');
    assert.equal(await articleTab.textContent('#gate-status'), '● Gate locked');
    assert.equal(await articleTab.getAttribute('#open-kinetta', 'href'), 'kinetta://open');
    assert.equal(await articleTab.isVisible('#way-back'), false, 'no way back while locked');
    // The page's own fonts and colours.
    assert.equal(await articleTab.evaluate(() => document.fonts.check('16px Jakarta')), true);
    assert.equal(await articleTab.evaluate(() => getComputedStyle(document.querySelector('.open-kinetta')).backgroundColor), 'rgb(194, 65, 12)');
    await articleTab.evaluate(AXE);
    assert.deepEqual(await seriousViolations(articleTab), []);
    mkdirSync(SCREENSHOTS, { recursive: true });
    await articleTab.screenshot({ path: join(SCREENSHOTS, 'browser-extension-locked.png') });
  });

  test('once the gate is open the locked page offers the way back, and the site loads', { timeout: STEP_MS }, async () => {
    await kinetta.stop();
    kinetta.openGateWhileStopped();
    await kinetta.start();
    assert.equal((await statusDocument()).locked, false);
    await articleTab.bringToFront();
    await until(async () => (await articleTab.textContent('#locked-state')) === 'is open again', 'the page to see the open gate');
    assert.equal(await articleTab.textContent('#way-back'), 'Go back to news.example');
    await articleTab.click('#way-back');
    await expectSite(articleTab, 'news.example', '/article');
    const page = await open('http://www.news.example/');
    await expectSite(page, 'www.news.example');
    await closeTab(page);
    assert.deepEqual(await rulesNow(), []);
  });

  test('"Lock now" blocks the site again', { timeout: STEP_MS }, async () => {
    kinetta.lockNow();
    await until(async () => (await statusDocument()).locked, 'the lock');
    const page = await open('http://news.example/again');
    await expectLockedPage(page, 'http://news.example/again');
    // The tab that was on the site meanwhile moves too.
    await expectLockedPage(articleTab, 'http://news.example/article');
    await closeTab(page);
  });

  test('when Kinetta ends the site loads again', { timeout: STEP_MS }, async () => {
    assert.equal(await kinetta.stop(), 0);
    assert.equal(await statusDocument(), null);
    const page = await open('http://news.example/after');
    await expectSite(page, 'news.example', '/after');
    await closeTab(page);
    await until(async () => (await rulesNow()).length === 0, 'the rules to go');
  });

  test('nothing the extension did reported an error', { timeout: STEP_MS }, async () => {
    assert.deepEqual(await workerErrors(), []);
    assert.deepEqual(browser.errors, []);
  });
});

describe('an endpoint that sends anything but a valid document', () => {
  let fake;
  const LOCKED = {
    blockedSites: ['news.example'], cycle: '2026-12-14', cycleReps: 0, exerciseReps: {},
    exercises: [{ exercise: 'pushups', target: 10 }], locked: true, repsToday: 0,
    siteStatus: 'Hosts blocking active (exact hosts + www)', targetReps: 10, unlockMode: 'any', version: '0.4.0',
  };
  const json = (body, status = 200) => (request, response) => {
    response.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    response.end(typeof body === 'string' ? body : JSON.stringify(body));
  };
  let closed = 0;
  // Sends the start of a document and then nothing until the reader gives up.
  const endless = (request, response) => {
    response.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    response.write('{"blockedSites":["news.example"],');
    request.socket.on('close', () => {
      closed += 1;
    });
  };
  const silent = (request) => {
    request.socket.on('close', () => {
      closed += 1;
    });
  };

  before(async () => {
    fake = await startFakeEndpoint();
  });
  after(async () => {
    await fake?.close();
  });

  /** Makes the extension read `answer` once (a tab going anywhere asks) and waits until that read is over. */
  async function readOnce(answer, slow) {
    fake.answer = answer;
    const asked = fake.requests;
    const closedBefore = closed;
    const page = await open(`http://unrelated.test/${asked}`);
    await until(() => fake.requests > asked, 'a read of the endpoint');
    if (slow) await until(() => closed > closedBefore, 'the reader to give up');
    return page;
  }

  test('a valid locked document from the same place does block (the check below can fail)', { timeout: STEP_MS }, async () => {
    const page = await readOnce(json(LOCKED), false);
    await until(async () => (await rulesNow()).length === 1, 'the rule');
    await page.goto('http://news.example/control').catch(() => {});
    await expectLockedPage(page, 'http://news.example/control');
    await closeTab(page);
  });

  const cases = [
    ['not JSON', json('locked'), false],
    ['locked as a string', json({ ...LOCKED, locked: 'true' }), false],
    ['a missing member', json({ ...LOCKED, version: undefined }), false],
    ['blocked sites not a list', json({ ...LOCKED, blockedSites: 'news.example' }), false],
    ['a site that is a URL', json({ ...LOCKED, blockedSites: ['https://news.example/'] }), false],
    ['an error status', json(LOCKED, 500), false],
    ['an answer that never ends', endless, true],
    ['no answer at all', silent, true],
  ];
  for (const [name, answer, slow] of cases) {
    test(`${name}: nothing is blocked`, { timeout: STEP_MS }, async () => {
      // Locked first, so that taking the rule away shows this answer was read and refused.
      await (await readOnce(json(LOCKED), false)).close();
      await until(async () => (await rulesNow()).length === 1, 'the rule of the valid document');
      const page = await readOnce(answer, slow);
      await until(async () => (await rulesNow()).length === 0, 'the rule to go');
      await page.goto(`http://news.example/${encodeURIComponent(name)}`);
      await expectSite(page, 'news.example', `/${encodeURIComponent(name)}`);
      await closeTab(page);
    });
  }

  test('and none of it made the extension report an error', { timeout: STEP_MS }, async () => {
    assert.deepEqual(await workerErrors(), []);
    assert.deepEqual(browser.errors, []);
  });
});
