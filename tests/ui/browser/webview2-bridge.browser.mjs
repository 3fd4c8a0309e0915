// The page in Chromium as the Windows app shows it: the shell flag set before
// any script and a stand-in for WebView2's `chrome.webview` that answers
// commands as web messages naming their request, like the core behind the
// Win32 shell, and pushes events the same way. The page's code is the one
// the WebKitGTK tests of page.browser.mjs run.
//
// run: node --test tests/ui/browser/   (after node tools/stage-page.mjs build/page)

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { expectText, finish, openPage, usePreview } from './harness.mjs';

const preview = usePreview();
const open = (query, options) => openPage(preview.browser.context, preview.server.url, query, options);

// chrome.webview as the page sees it: postMessage out, "message" events in
// with the parsed JSON as `data`. The core's side answers a little later, as
// a real reply comes through the shell's message loop; `window.__push`
// sends an event the way the shell does.
function fakeWebView2({ failSnapshot = false } = {}) {
  return `(() => {
    const snapshot = {
      postureStats: { day: '', goodSeconds: 0, badSeconds: 0, nudges: 0, sinceBreak: 0 },
      settings: {
        targetReps: 10, exercises: [{ exercise: 'pushups', target: 10 }], unlockMode: 'any',
        posture: { enabled: false, baseline: null, sensitivity: 2, delaySeconds: 30, sound: false,
          quietStart: '22:00', quietEnd: '07:00', escalation: false, nudgeLimit: 3, exercise: 'squats', target: 5 },
        lockTime: '06:00', soundMuted: false, defaultsApplied: true,
        blockedApps: ['Discord', 'steam'], blockedSites: ['reddit.com'],
      },
      gate: { cycle: '2026-03-14', calendarDay: '2026-03-14', locked: true, cycleReps: 0, exerciseReps: {},
        quickSet: null, repsToday: 0, emergencyUsed: false, revision: 4 },
      siteStatus: 'Hosts blocking active (exact hosts + www)', canGrantSiteAdmin: false,
      appStatus: 'Watching selected apps every 2 seconds', endpointStatus: 'Listening on 127.0.0.1:17843',
      storageError: null, configDir: 'C:\\\\Users\\\\ana\\\\AppData\\\\Roaming\\\\velmar.tovari.kinetta',
      emergencySentence: 'I hereby pause my limits for the rest of this cycle, and I promise to train first next time.',
    };
    const listeners = [];
    const deliver = (data) => setTimeout(() => listeners.forEach((listener) => listener({ data })), 5);
    window.__posted = [];
    window.__push = (event, payload) => deliver({ event, payload });
    window.__KINETTA_SHELL__ = { version: '0.4.0' };
    window.chrome = window.chrome || {};
    window.chrome.webview = {
      addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
      removeEventListener() {},
      postMessage(message) {
        window.__posted.push(JSON.parse(JSON.stringify(message)));
        const answer = (value) => deliver({ id: message.id, ok: true, value });
        const refuse = (error) => deliver({ id: message.id, ok: false, error });
        const copy = () => JSON.parse(JSON.stringify(snapshot));
        switch (message.command) {
          case 'get_snapshot':
            return ${failSnapshot} ? refuse('Kinetta is still starting. Try again in a moment.') : answer(copy());
          case 'camera_state':
            return answer(null);
          case 'save_settings':
            if (message.args.settings.blockedSites.some((site) => site.includes('/'))) {
              return refuse('Enter hostnames such as youtube.com, without URLs or wildcards.');
            }
            snapshot.settings = message.args.settings;
            return answer(copy());
          default:
            return refuse('unexpected command ' + message.command);
        }
      },
    };
  })();`;
}

describe('inside the Windows shell', () => {
  test('start-up asks the core through chrome.webview and renders its answer', async () => {
    const page = await open('?view=settings', { initScript: fakeWebView2() });
    assert.equal(await page.isVisible('#preview'), false, 'no preview banner in the shell');
    await expectText(page, 'blocking-summary', '2 apps · 1 site selected for blocking');
    await expectText(page, 'endpoint', 'Listening on 127.0.0.1:17843');
    await expectText(page, 'config-dir', 'C:\\Users\\ana\\AppData\\Roaming\\velmar.tovari.kinetta');
    const posted = await page.evaluate(() => window.__posted);
    assert.equal(posted[0].command, 'get_snapshot');
    assert.deepEqual(posted[0].args, {});
    assert.ok(Number.isInteger(posted[0].id));
    assert.equal(new Set(posted.map((message) => message.id)).size, posted.length, 'every request has its own id');
    await finish(page);
  });

  test('a refused save shows the core message unchanged; a good one is stored', async () => {
    const page = await open('?view=settings', { initScript: fakeWebView2() });
    await page.evaluate(() => {
      document.querySelector('details.custom-lists').open = true;
    });
    await page.fill('#sites', 'reddit.com/r/all');
    await page.click('#save-settings');
    await expectText(page, 'save-status', 'Enter hostnames such as youtube.com, without URLs or wildcards.');
    assert.equal(await page.isVisible('#global-error'), false);

    await page.fill('#sites', 'reddit.com\nnews.ycombinator.com');
    await page.click('#save-settings');
    await expectText(page, 'save-status', 'Saved on this device.');
    await expectText(page, 'blocking-summary', '2 apps · 2 sites selected for blocking');
    await finish(page);
  });

  test('events pushed as web messages navigate, render and show errors', async () => {
    const page = await open('', { initScript: fakeWebView2() });
    await page.evaluate(() => window.__push('navigate', 'posture'));
    await expectText(page, 'page-title', 'A gentle check-in with yourself.');

    await page.evaluate(() => window.__push('gate-error', 'Could not restore hosts: Access is denied. (os error 5)'));
    await expectText(page, 'global-error', 'Could not restore hosts: Access is denied. (os error 5)');

    await page.evaluate(async () => {
      const { invokeCommand } = await import('/assets/shell/bridge.js');
      const next = await invokeCommand('get_snapshot');
      next.gate.locked = false;
      next.gate.cycleReps = 10;
      next.gate.exerciseReps = { pushups: 10 };
      window.__push('gate-state', next);
    });
    await expectText(page, 'blocking-summary', '2 apps · 1 site unblocked');

    await page.evaluate(() => window.__push('notification-error', 'The notification area did not take the balloon.'));
    await expectText(
      page,
      'notification-status',
      'Desktop notification unavailable: The notification area did not take the balloon.. In-app reminders still work.',
    );
    await finish(page);
  });

  test('a refused first snapshot is shown and no event is followed', async () => {
    const page = await open('?view=settings', { initScript: fakeWebView2({ failSnapshot: true }) });
    await expectText(page, 'global-error', 'Kinetta is still starting. Try again in a moment.');
    assert.equal(await page.$eval('#start-camera', (button) => button.disabled), true);
    await page.evaluate(() => window.__push('navigate', 'posture'));
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(await page.isVisible('#pushups-view'), true);
    await finish(page);
  });
});
