// The page in a real browser: preview mode served from build/page under the
// app's content security policy, plus a few runs inside a stand-in shell that
// sets the shell flag and answers commands like the core would.
//
// run: node --test tests/ui/browser/   (after node tools/stage-page.mjs build/page)

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { finish, openPage, until, usePreview } from './harness.mjs';

const SENTENCE =
  'I hereby pause my limits for the rest of this cycle, and I promise to train first next time.';
const HOST_MESSAGE = 'Enter hostnames such as youtube.com, without URLs or wildcards.';

const preview = usePreview();

/** Opens the page (with an optional query) and waits for the first render. */
const open = (query = '', options = {}) => openPage(preview.browser.context, preview.server.url, query, options);

/** Waits until an element shows a text, then returns what it shows for a clear failure. */
const textOf = (page, id, expected) => until(page, (i) => document.getElementById(i).textContent, id, expected, 4000);

async function expectText(page, id, expected) {
  assert.equal(await textOf(page, id, expected), expected, `#${id}`);
}

function visibleView(page) {
  return page.evaluate(() =>
    ['pushups-view', 'settings-view', 'posture-view'].filter((id) => !document.getElementById(id).hidden),
  );
}

function frameState(page) {
  return page.evaluate(() => ({
    views: ['pushups-view', 'settings-view', 'posture-view'].filter((id) => !document.getElementById(id).hidden),
    active: [...document.querySelectorAll('.dock-button.active')].map((b) => b.id),
    title: document.getElementById('page-title').textContent,
    eyebrow: document.getElementById('eyebrow').textContent,
    cameraIn: document.querySelector('.camera-window').parentElement.id ||
      document.querySelector('.camera-window').parentElement.className,
    cameraFirst: document.querySelector('.camera-window').parentElement.firstElementChild ===
      document.querySelector('.camera-window'),
  }));
}

async function goToSettings(page) {
  await page.click('#nav-settings');
  assert.deepEqual(await visibleView(page), ['settings-view']);
  await page.evaluate(() => {
    document.querySelector('details.custom-lists').open = true;
  });
}

async function saveSettings(page) {
  await page.evaluate(() => {
    document.getElementById('save-status').textContent = '';
  });
  await page.click('#save-settings');
}

/**
 * How a status line shows its text and where the focus went: the error look
 * (the notice colours of the design), the live role that announces it, and
 * the focused field with its invalid mark and selection.
 */
function refusalState(page, statusId) {
  return page.evaluate((id) => {
    const status = document.getElementById(id);
    const style = getComputedStyle(status);
    const field = document.activeElement;
    return {
      text: status.textContent,
      look: status.classList.contains('notice') && status.classList.contains('error')
        ? `${style.color} on ${style.backgroundColor}`
        : 'plain',
      role: status.getAttribute('role'),
      focus: field && field !== document.body ? field.id : null,
      invalid: field ? field.getAttribute('aria-invalid') : null,
      describedBy: field ? field.getAttribute('aria-describedby') : null,
      selected: field && typeof field.selectionStart === 'number' && field.type !== 'number'
        ? field.value.slice(field.selectionStart, field.selectionEnd)
        : null,
    };
  }, statusId);
}

const ERROR_LOOK = 'rgb(131, 59, 27) on rgb(249, 219, 199)';

/** The state of a refusal in `save-status` that took the user to `focus`. */
const refused = (text, focus, selected = null) => ({
  text, look: ERROR_LOOK, role: 'status', focus, invalid: 'true', describedBy: 'save-status', selected,
});

/** Sends the settings form's submit event directly, as a form whose field checks were passed. */
async function submitBypassingFieldChecks(page) {
  await page.evaluate(() => {
    document.getElementById('save-status').textContent = '';
    document.getElementById('settings-form').dispatchEvent(new Event('submit', { cancelable: true }));
  });
}

describe('frame and navigation', () => {
  test('starts on the workout view with the preview banner and the gate locked', async () => {
    const page = await open();
    assert.equal(await page.title(), 'Kinetta');
    assert.deepEqual(await frameState(page), {
      views: ['pushups-view'],
      active: ['nav-pushups'],
      title: 'Move first. Scroll later.',
      eyebrow: 'A small promise to yourself',
      cameraIn: 'workout-grid',
      cameraFirst: true,
    });
    await expectText(page, 'gate-status', '● Gate locked');
    await expectText(page, 'preview', 'Browser preview · settings are temporary · no apps or sites are blocked');
    assert.equal(await page.isVisible('#preview'), true);
    assert.equal(await page.isVisible('#grant-site-admin'), false);
    assert.equal(await page.isVisible('#global-error'), false);
    await finish(page);
  });

  test('the dock, the brand link and the edit links switch views and move the camera window', async () => {
    const page = await open();
    await page.click('#nav-posture');
    assert.deepEqual(await frameState(page), {
      views: ['posture-view'],
      active: ['nav-posture'],
      title: 'A gentle check-in with yourself.',
      eyebrow: 'Comfort, without the nagging',
      cameraIn: 'posture-camera-slot',
      cameraFirst: true,
    });
    await page.click('#nav-settings');
    const settings = await frameState(page);
    assert.deepEqual(
      [settings.views, settings.active, settings.title, settings.eyebrow, settings.cameraIn],
      [['settings-view'], ['nav-settings'], 'Make a little room for focus.', 'Your gate, your rules', 'workout-grid'],
    );
    await page.click('#brand');
    assert.deepEqual((await frameState(page)).views, ['pushups-view']);
    assert.equal(new URL(page.url()).hash, '', 'the brand link does not follow its own target');
    await page.click('#edit-exercises');
    assert.deepEqual(await visibleView(page), ['settings-view']);
    await page.click('#nav-pushups');
    await page.click('#edit-blocks');
    assert.deepEqual(await visibleView(page), ['settings-view']);
    assert.equal(await page.getAttribute('#nav-pushups', 'aria-label'), 'Do a set');
    await finish(page);
  });

  const views = [
    ['?view=settings', 'settings-view', 'nav-settings'],
    ['?view=posture', 'posture-view', 'nav-posture'],
    ['?view=pushups', 'pushups-view', 'nav-pushups'],
    ['?view=Settings', 'pushups-view', 'nav-pushups'],
    ['?view=unknown', 'pushups-view', 'nav-pushups'],
    ['#settings', 'pushups-view', 'nav-pushups'],
  ];
  for (const [query, view, nav] of views) {
    test(`${query} opens ${view}`, async () => {
      const page = await open(query);
      const state = await frameState(page);
      assert.deepEqual([state.views, state.active], [[view], [nav]]);
      await finish(page);
    });
  }

  test('synthetic mode names itself in the preview banner', async () => {
    const page = await open('?demo=1');
    await expectText(
      page,
      'preview',
      'Browser preview · settings are temporary · no apps or sites are blocked · synthetic landmarks',
    );
    await finish(page);
  });
});

describe('blocking summary', () => {
  test('counts apps and sites and follows the gate', async () => {
    const page = await open();
    await expectText(page, 'blocking-summary', '5 apps · 14 sites selected for blocking');
    await expectText(page, 'site-status', 'Preview only — desktop app required to block sites');

    await goToSettings(page);
    await page.fill('#apps', '');
    await page.fill('#sites', 'x.com');
    await saveSettings(page);
    await expectText(page, 'save-status', 'Saved for this preview.');
    await expectText(page, 'blocking-summary', '0 apps · 1 site selected for blocking');

    await page.fill('#sites', '');
    await saveSettings(page);
    await expectText(page, 'blocking-summary', 'No distractions selected yet. Add a few in Settings.');

    await page.fill('#emergency-input', SENTENCE);
    await page.click('#emergency-button');
    await expectText(page, 'emergency-status', 'Unlocked until the next daily reset.');
    await page.fill('#apps', 'Slack');
    await saveSettings(page);
    await expectText(page, 'blocking-summary', '1 app · 0 sites unblocked');
    await finish(page);
  });
});

describe('settings form', () => {
  test('page checks stop the save with their messages', async () => {
    const page = await open('?view=settings');
    await page.evaluate(() => {
      document.querySelector('details.custom-lists').open = true;
    });

    await page.uncheck('#enable-pushups');
    await saveSettings(page);
    await expectText(page, 'save-status', 'Choose at least one exercise.');
    assert.deepEqual(await refusalState(page, 'save-status'), refused('Choose at least one exercise.', 'enable-pushups'));
    await page.check('#enable-pushups');

    for (const site of ['https://youtube.com', 'youtube.com/feed', '*.reddit.com', 'localhost']) {
      // The list is folded away: the refusal opens it and selects the entry at fault.
      await page.fill('#sites', `x.com\n${site}`);
      await page.evaluate(() => {
        document.querySelector('details.custom-lists').open = false;
      });
      await saveSettings(page);
      await expectText(page, 'save-status', HOST_MESSAGE);
      assert.deepEqual(await refusalState(page, 'save-status'), refused(HOST_MESSAGE, 'sites', site), site);
      assert.equal(await page.isVisible('#sites'), true, `${site}: the list is open again`);
    }
    await page.fill('#sites', 'x.com');

    // The field checks keep a target outside 1 to 500 from being sent at all…
    await page.fill('#target-jacks', '0');
    await saveSettings(page);
    assert.equal(await page.$eval('#target-jacks', (input) => input.validity.valid), false);
    assert.equal(await page.textContent('#save-status'), '');
    // …and the page checks catch what gets past them.
    await page.check('#enable-jacks');
    await submitBypassingFieldChecks(page);
    await expectText(page, 'save-status', 'Targets must be between 1 and 500.');
    assert.deepEqual(await refusalState(page, 'save-status'), refused('Targets must be between 1 and 500.', 'target-jacks'));
    await page.fill('#target-jacks', '12');
    await page.fill('#target', '501');
    await page.uncheck('#enable-pushups');
    await submitBypassingFieldChecks(page);
    await expectText(page, 'save-status', 'Target must be between 1 and 500.');
    assert.deepEqual(await refusalState(page, 'save-status'), refused('Target must be between 1 and 500.', 'target'));
    assert.equal(await page.locator('[aria-invalid="true"]').count(), 1, 'only the field of the last refusal is marked');


    const snapshot = await page.evaluate(async () => {
      const { invokeCommand } = await import('/assets/shell/bridge.js');
      return invokeCommand('get_snapshot');
    });
    assert.deepEqual(snapshot.settings.exercises, [{ exercise: 'pushups', target: 10 }], 'nothing was saved');
    assert.equal(snapshot.settings.blockedSites.length, 14);

    // A save that passes takes the marks back.
    await page.fill('#target', '10');
    await page.check('#enable-pushups');
    await saveSettings(page);
    await expectText(page, 'save-status', 'Saved for this preview.');
    const saved = await refusalState(page, 'save-status');
    assert.deepEqual([saved.look, saved.role], ['plain', 'status']);
    assert.equal(await page.locator('[aria-invalid]').count(), 0);
    await finish(page);
  });

  test('a save sends the whole form, and the view shows it again', async () => {
    const page = await open();
    await goToSettings(page);
    await page.check('#enable-squats');
    await page.fill('#target-squats', '15');
    await page.check('#enable-jacks');
    await page.fill('#target-jacks', '8');
    await page.selectOption('#unlock-mode', 'all');
    await page.fill('#lock-time-input', '07:30');
    await page.check('#sound-muted');
    await page.fill('#apps', 'Discord, Slack\n  Figma  ');
    await page.fill('#sites', 'YouTube.com, news.example.org');
    await saveSettings(page);
    await expectText(page, 'save-status', 'Saved for this preview.');

    const settings = await page.evaluate(async () => {
      const { invokeCommand } = await import('/assets/shell/bridge.js');
      return (await invokeCommand('get_snapshot')).settings;
    });
    assert.deepEqual(settings.exercises, [
      { exercise: 'pushups', target: 10 },
      { exercise: 'squats', target: 15 },
      { exercise: 'jacks', target: 8 },
    ]);
    assert.equal(settings.unlockMode, 'all');
    assert.equal(settings.lockTime, '07:30');
    assert.equal(settings.soundMuted, true);
    assert.equal(settings.targetReps, 10);
    assert.deepEqual(settings.blockedApps, ['Discord', 'Slack', 'Figma']);
    assert.deepEqual(settings.blockedSites, ['youtube.com', 'news.example.org']);
    assert.equal(settings.posture.delaySeconds, 30, 'posture options stay as held');

    await page.click('#nav-pushups');
    await expectText(page, 'set-mode', 'MIXED SET · COMPLETE EVERY EXERCISE');
    await expectText(page, 'lock-time', '07:30');
    assert.deepEqual(
      await page.$$eval('#exercise-picker button', (buttons) => buttons.map((b) => b.dataset.exercise)),
      ['pushups', 'squats', 'jacks'],
    );

    await page.click('#nav-settings');
    assert.deepEqual(
      await page.evaluate(() => ({
        squats: [document.getElementById('enable-squats').checked, document.getElementById('target-squats').value],
        situps: [document.getElementById('enable-situps').checked, document.getElementById('target-situps').value],
        mode: document.getElementById('unlock-mode').value,
        lock: document.getElementById('lock-time-input').value,
        muted: document.getElementById('sound-muted').checked,
        apps: document.getElementById('apps').value,
        sites: document.getElementById('sites').value,
        discord: document.querySelector('[data-app="Discord"]').checked,
        youtube: document.querySelector('[data-site="youtube.com"]').checked,
        reddit: document.querySelector('[data-site="reddit.com"]').checked,
        status: document.getElementById('save-status').textContent,
      })),
      {
        squats: [true, '15'],
        situps: [false, '10'],
        mode: 'all',
        lock: '07:30',
        muted: true,
        apps: 'Discord\nSlack\nFigma',
        sites: 'youtube.com\nnews.example.org',
        discord: true,
        youtube: true,
        reddit: false,
        status: '',
      },
    );
    await finish(page);
  });

  test('leaving the view discards unsaved edits', async () => {
    const page = await open();
    await goToSettings(page);
    await page.fill('#lock-time-input', '09:45');
    await page.check('#enable-situps');
    await page.uncheck('[data-app="Discord"]');
    await expectText(page, 'save-status', 'Unsaved changes. Save settings to apply.');
    await page.click('#nav-posture');
    await page.click('#nav-settings');
    assert.deepEqual(
      await page.evaluate(() => [
        document.getElementById('lock-time-input').value,
        document.getElementById('enable-situps').checked,
        document.querySelector('[data-app="Discord"]').checked,
        document.getElementById('apps').value.split('\n').length,
        document.getElementById('save-status').textContent,
      ]),
      ['06:00', false, true, 5, ''],
    );
    await finish(page);
  });

  test('checkboxes and text areas stay in step', async () => {
    const page = await open();
    await goToSettings(page);
    await page.fill('#apps', 'Slack\ndiscord.EXE');
    assert.equal(await page.isChecked('[data-app="Discord"]'), true);
    assert.equal(await page.isChecked('[data-app="ChatGPT"]'), false);
    await page.uncheck('[data-app="Discord"]');
    assert.equal(await page.inputValue('#apps'), 'Slack');
    await page.check('[data-app="Cursor"]');
    assert.equal(await page.inputValue('#apps'), 'Slack\nCursor');
    await expectText(page, 'save-status', 'Unsaved changes. Save settings to apply.');

    await page.fill('#sites', 'Reddit.com, x.com');
    assert.equal(await page.isChecked('[data-site="reddit.com"]'), true);
    await page.uncheck('[data-site="reddit.com"]');
    assert.equal(await page.inputValue('#sites'), 'x.com');
    await page.check('[data-site="tiktok.com"]');
    assert.equal(await page.inputValue('#sites'), 'x.com\ntiktok.com');

    await page.click('#restore-defaults');
    await expectText(page, 'save-status', 'Defaults restored. Save settings to apply.');
    assert.equal(await page.inputValue('#apps'), 'ChatGPT\nClaude\nCursor\nCodex\nDiscord');
    assert.equal((await page.inputValue('#sites')).split('\n').length, 14);
    assert.equal(await page.$$eval('#settings-form input[data-site]', (boxes) => boxes.every((b) => b.checked)), true);
    await finish(page);
  });
});

describe('emergency unlock', () => {
  test('the sentence with a trailing space is refused, the exact one unlocks', async () => {
    const page = await open('?view=settings');
    await expectText(page, 'emergency-sentence', SENTENCE);
    await page.fill('#emergency-input', `${SENTENCE} `);
    await page.click('#emergency-button');
    await expectText(page, 'emergency-status', 'Type the entire sentence exactly as shown.');
    assert.equal(await page.inputValue('#emergency-input'), `${SENTENCE} `, 'the text stays for correcting');
    const refusal = await refusalState(page, 'emergency-status');
    assert.deepEqual({ ...refusal, selected: undefined }, {
      text: 'Type the entire sentence exactly as shown.', look: ERROR_LOOK, role: 'status',
      focus: 'emergency-input', invalid: 'true', describedBy: 'emergency-status', selected: undefined,
    });
    await expectText(page, 'gate-status', '● Gate locked');

    await page.fill('#emergency-input', SENTENCE);
    await page.click('#emergency-button');
    await expectText(page, 'emergency-status', 'Unlocked until the next daily reset.');
    assert.equal((await refusalState(page, 'emergency-status')).look, 'plain');
    assert.equal(await page.getAttribute('#emergency-input', 'aria-invalid'), null);
    assert.equal(await page.inputValue('#emergency-input'), '');
    await expectText(page, 'gate-status', '✓ Gate unlocked');
    assert.equal(await page.$eval('#gate-status', (pill) => pill.classList.contains('unlocked')), true);
    await page.click('#nav-pushups');
    await expectText(page, 'rep-caption', 'emergency unlock · fresh start tomorrow');
    await finish(page);
  });
});

describe('debug shortcut', () => {
  test('d toggles the readout like its button, but not while typing or with modifiers', async () => {
    const page = await open();
    const debugState = () =>
      page.evaluate(() => [
        document.getElementById('debug-readout').hidden,
        document.getElementById('debug-toggle').getAttribute('aria-pressed'),
      ]);
    assert.deepEqual(await debugState(), [true, 'false']);
    await page.keyboard.press('d');
    assert.deepEqual(await debugState(), [false, 'true']);
    await page.keyboard.press('Shift+D');
    assert.deepEqual(await debugState(), [true, 'false']);
    await page.keyboard.press('Control+d');
    await page.keyboard.press('Alt+d');
    assert.deepEqual(await debugState(), [true, 'false']);
    await page.click('#debug-toggle');
    assert.deepEqual(await debugState(), [false, 'true']);
    await page.click('#debug-toggle');
    assert.deepEqual(await debugState(), [true, 'false']);

    await page.click('#nav-settings');
    await page.focus('#lock-time-input');
    await page.keyboard.press('d');
    await page.focus('#emergency-input');
    await page.keyboard.type('dd');
    assert.deepEqual(await debugState(), [true, 'false']);
    await finish(page);
  });
});

// A stand-in for the desktop shell: the flag, a message handler answering
// like the core, and a log of the commands it received.
function fakeShell({ failSnapshot = false, canGrant = false } = {}) {
  return `(() => {
    const sentence = ${JSON.stringify(SENTENCE)};
    const snapshot = {
      postureStats: { day: '', goodSeconds: 0, badSeconds: 0, nudges: 0, sinceBreak: 0 },
      settings: {
        targetReps: 10, exercises: [{ exercise: 'pushups', target: 10 }], unlockMode: 'any',
        posture: { enabled: false, baseline: null, sensitivity: 2, delaySeconds: 30, sound: false,
          quietStart: '22:00', quietEnd: '07:00', escalation: false, nudgeLimit: 3, exercise: 'squats', target: 5 },
        lockTime: '06:00', soundMuted: false, defaultsApplied: true,
        blockedApps: ['Discord'], blockedSites: ['reddit.com'],
      },
      gate: { cycle: '2026-03-14', calendarDay: '2026-03-14', locked: true, cycleReps: 0, exerciseReps: {},
        quickSet: null, repsToday: 0, emergencyUsed: false, revision: 4 },
      siteStatus: ${canGrant}
        ? 'Sites not blocked: grant admin. Hosts file unchanged; app blocking still works.' : 'Sites blocked',
      canGrantSiteAdmin: ${canGrant}, appStatus: 'Watching 1 app',
      endpointStatus: 'Listening on 127.0.0.1:17843', storageError: null,
      configDir: '/home/user/.config/velmar.tovari.kinetta', emergencySentence: sentence,
    };
    window.__shellLog = [];
    window.__KINETTA_SHELL__ = { version: '0.4.0' };
    window.webkit = { messageHandlers: { kinetta: { postMessage(message) {
      window.__shellLog.push(message.command);
      const copy = () => JSON.parse(JSON.stringify(snapshot));
      switch (message.command) {
        case 'get_snapshot':
          return ${failSnapshot} ? Promise.reject(new Error('Service is not ready')) : Promise.resolve(copy());
        case 'camera_state':
          return Promise.resolve(null);
        case 'save_settings': {
          const apps = message.args.settings.blockedApps;
          if (apps.some((app) => app.includes('/') || app.includes('\\\\'))) {
            return Promise.reject(new Error('Apps must be executable names, such as Cursor or Slack (no paths).'));
          }
          snapshot.settings = message.args.settings;
          return Promise.resolve(copy());
        }
        case 'grant_site_admin':
          // Answered by the test, as the system's prompt would be.
          return new Promise((resolve, reject) => {
            window.__answerGrant = (given) => {
              if (!given) {
                reject(new Error('Site blocking was not allowed. App blocking still works; try again to block sites.'));
                return;
              }
              snapshot.canGrantSiteAdmin = false;
              snapshot.siteStatus = 'Hosts blocking active (exact hosts + www)';
              resolve(copy());
            };
          });
        default:
          return Promise.reject(new Error('unexpected command ' + message.command));
      }
    } } } };
  })();`;
}

describe('inside the shell', () => {
  test('the core refusal of a save shows in save-status; a good save says it is stored', async () => {
    const page = await open('?view=settings', { initScript: fakeShell() });
    assert.equal(await page.isVisible('#preview'), false, 'no preview banner in the shell');
    await expectText(page, 'blocking-summary', '1 app · 1 site selected for blocking');
    await expectText(page, 'config-dir', '/home/user/.config/velmar.tovari.kinetta');
    await expectText(page, 'endpoint', 'Listening on 127.0.0.1:17843');
    await expectText(page, 'app-status', 'Watching 1 app');
    await expectText(page, 'block-site-status', 'Sites blocked');

    await page.evaluate(() => {
      document.querySelector('details.custom-lists').open = true;
    });
    await page.fill('#apps', 'Discord\nC:\\Tools\\slack.exe');
    await page.evaluate(() => {
      document.querySelector('details.custom-lists').open = false;
    });
    await saveSettings(page);
    await expectText(page, 'save-status', 'Apps must be executable names, such as Cursor or Slack (no paths).');
    assert.equal(await page.inputValue('#apps'), 'Discord\nC:\\Tools\\slack.exe', 'the form keeps its contents');
    assert.deepEqual(await refusalState(page, 'save-status'),
      refused('Apps must be executable names, such as Cursor or Slack (no paths).', 'apps', 'C:\\Tools\\slack.exe'));
    assert.equal(await page.isVisible('#global-error'), false);

    await page.fill('#apps', 'slack');
    await saveSettings(page);
    await expectText(page, 'save-status', 'Saved on this device.');
    await finish(page);
  });

  test('the admin button asks the core for the grant and says how it went', async () => {
    const page = await open('?view=settings', { initScript: fakeShell({ canGrant: true }) });
    await page.waitForSelector('#grant-site-admin', { state: 'visible' });
    const waiting = 'Waiting for the administrator prompt…';

    await page.click('#grant-site-admin');
    await expectText(page, 'site-admin-result', waiting);
    assert.equal(await page.isDisabled('#grant-site-admin'), true, 'one question at a time');
    await page.evaluate(() => window.__answerGrant(false));
    await expectText(page, 'site-admin-result',
      'Site blocking was not allowed. App blocking still works; try again to block sites.');
    assert.equal(await page.isDisabled('#grant-site-admin'), false);
    assert.equal(await page.isVisible('#grant-site-admin'), true, 'a refused grant can be asked again');

    await page.click('#grant-site-admin');
    await expectText(page, 'site-admin-result', waiting);
    await page.evaluate(() => window.__answerGrant(true));
    await expectText(page, 'site-admin-result',
      'Administrator prompt completed. Check the site status above; updates take up to 2 seconds.');
    await expectText(page, 'block-site-status', 'Hosts blocking active (exact hosts + www)');
    assert.equal(await page.isVisible('#grant-site-admin'), false, 'nothing left to grant');
    assert.deepEqual(
      await page.evaluate(() => window.__shellLog.filter((command) => command === 'grant_site_admin').length), 2);
    await finish(page);
  });

  test('pushed events render, navigate and show errors', async () => {
    const page = await open('', { initScript: fakeShell() });
    assert.deepEqual(
      await page.evaluate(() => window.__shellLog.slice(0, 1)),
      ['get_snapshot'],
    );
    await page.evaluate(() => window.__kinettaDispatch('navigate', 'posture'));
    assert.deepEqual(await visibleView(page), ['posture-view']);
    await page.evaluate(() => window.__kinettaDispatch('navigate', 'somewhere'));
    assert.deepEqual(await visibleView(page), ['pushups-view']);

    await page.evaluate(() => window.__kinettaDispatch('gate-error', 'Could not restore hosts: Access is denied. (os error 5)'));
    await expectText(page, 'global-error', 'Could not restore hosts: Access is denied. (os error 5)');
    assert.equal(await page.isVisible('#global-error'), true);

    const pushed = await page.evaluate(async () => {
      const { invokeCommand } = await import('/assets/shell/bridge.js');
      const next = await invokeCommand('get_snapshot');
      next.gate.locked = false;
      next.gate.cycleReps = 10;
      next.gate.exerciseReps = { pushups: 10 };
      next.storageError = 'Could not write gate-state.json: disk full';
      window.__kinettaDispatch('gate-state', next);
      return next.gate.locked;
    });
    assert.equal(pushed, false);
    await expectText(page, 'global-error', 'Could not save state: Could not write gate-state.json: disk full');
    await expectText(page, 'blocking-summary', '1 app · 1 site unblocked');

    await page.evaluate(() => window.__kinettaDispatch('notification-error', 'No notification daemon'));
    await expectText(
      page,
      'notification-status',
      'Desktop notification unavailable: No notification daemon. In-app reminders still work.',
    );
    await finish(page);
  });

  // The core pushes "gate-state" every 2 seconds whether or not anything
  // changed; rendering one that did not change must leave the page alone.
  test('an unchanged "gate-state" writes nothing to the page in any view; a changed field is written', async () => {
    const page = await open('', { initScript: fakeShell() });
    // Each case pushes a snapshot once, then watches every node of the page
    // while the same snapshot (a fresh copy each time, as the bridge gives
    // it) arrives three more times.
    const repeat = (view, variant) => page.evaluate(async ([name, kind]) => {
      const { invokeCommand } = await import('/assets/shell/bridge.js');
      const next = await invokeCommand('get_snapshot');
      if (kind === 'unlocked') Object.assign(next.gate, { locked: false, exerciseReps: { pushups: 10 }, repsToday: 10 });
      if (kind === 'quick set') next.gate.quickSet = { exercise: 'squats', target: 5 };
      if (kind === 'mixed set') {
        next.settings.unlockMode = 'all';
        next.settings.exercises = [{ exercise: 'squats', target: 8 }, { exercise: 'jacks', target: 20 }];
        next.gate.exerciseReps = { squats: 3 };
      }
      if (kind === 'storage error') next.storageError = 'Could not write gate-state.json: disk full';
      if (kind === 'no lists') Object.assign(next.settings, { blockedApps: [], blockedSites: [] });
      const push = () => window.__kinettaDispatch('gate-state', JSON.parse(JSON.stringify(next)));
      const tasks = () => new Promise((resolve) => setTimeout(resolve, 50));
      window.__kinettaDispatch('navigate', name);
      push();
      await tasks();
      const seen = [];
      const describe = (record) => {
        const node = record.target.nodeType === 1 ? record.target : record.target.parentElement;
        const where = node.id ? '#' + node.id : node.tagName.toLowerCase() + '.' + node.className;
        return [record.type, where, record.attributeName].filter(Boolean).join(' ');
      };
      const observer = new MutationObserver((records) => seen.push(...records.map(describe)));
      observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      for (let i = 0; i < 3; i++) push();
      await tasks();
      seen.push(...observer.takeRecords().map(describe));
      observer.disconnect();
      return seen;
    }, [view, variant]);

    for (const view of ['pushups', 'settings', 'posture']) {
      for (const variant of ['locked', 'unlocked', 'quick set', 'mixed set', 'storage error', 'no lists']) {
        assert.deepEqual(await repeat(view, variant), [], `${variant} snapshot again on ${view}`);
      }
    }

    // A field that changes is still written, and only where it shows.
    const changed = await page.evaluate(async () => {
      const { invokeCommand } = await import('/assets/shell/bridge.js');
      const next = await invokeCommand('get_snapshot');
      window.__kinettaDispatch('navigate', 'pushups');
      window.__kinettaDispatch('gate-state', next);
      await new Promise((resolve) => setTimeout(resolve, 50));
      const seen = new Set();
      const observer = new MutationObserver((records) => {
        for (const record of records) {
          const node = record.target.nodeType === 1 ? record.target : record.target.parentElement;
          seen.add(node.closest('[id]').id);
        }
      });
      observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      const later = JSON.parse(JSON.stringify(next));
      later.gate.repsToday = 7;
      later.appStatus = 'Watching 2 apps';
      window.__kinettaDispatch('gate-state', later);
      await new Promise((resolve) => setTimeout(resolve, 50));
      observer.disconnect();
      return [...seen].sort();
    });
    assert.deepEqual(changed, ['app-status', 'today-count']);
    await expectText(page, 'today-count', '7');
    await expectText(page, 'app-status', 'Watching 2 apps');
    await finish(page);
  });

  test('a failed first snapshot is shown, the camera button disabled, no event followed', async () => {
    const page = await open('?view=settings', { initScript: fakeShell({ failSnapshot: true }) });
    await expectText(page, 'global-error', 'Service is not ready');
    assert.equal(await page.$eval('#start-camera', (button) => button.disabled), true);
    await page.evaluate(() => window.__kinettaDispatch('navigate', 'posture'));
    assert.deepEqual(await visibleView(page), ['pushups-view']);
    await expectText(page, 'gate-status', 'Checking gate…');
    await finish(page);
  });
});
