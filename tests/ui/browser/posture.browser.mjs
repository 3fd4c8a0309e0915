// The posture monitor in a real browser: the preview with synthetic
// landmarks (`?demo=1`), served from build/page under the app's content
// security policy. The synthetic feed sits upright until a baseline exists
// and 4.5 s have passed, then slouches, so a calibrated run with the
// shortest delay (5 s) asks for its first nudge about ten seconds after
// posture mode is switched on.
//
// run: node --test tests/ui/browser/   (after node tools/stage-page.mjs build/page)

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { finish, openPage, usePreview } from './harness.mjs';

const TEXTS = {
  off: 'Posture mode is off.',
  uncalibrated: 'Ready to calibrate your upright position.',
  good: 'Comfortably upright. Keep it easy.',
  bad: 'A little slouch detected. Waiting before nudging…',
  saved: 'Upright baseline saved on this device. Recalibrate if you move the camera or your chair.',
  prompt: 'Sit upright with your face and both shoulders in view, then click Calibrate. Keep the same camera position.',
};
const POSTURE_TEXTS = [TEXTS.uncalibrated, TEXTS.good, TEXTS.bad];

const preview = usePreview();

/** Opens the page with a query and waits for the first render. */
const open = (query) => openPage(preview.browser.context, preview.server.url, query);

/**
 * Waits until an element shows a text (or one of several), then asserts it,
 * so that a failure names what the page shows instead.
 */
async function expectText(page, id, expected, timeout = 5000) {
  const wanted = Array.isArray(expected) ? expected : [expected];
  try {
    await page.waitForFunction(
      ([i, texts]) => texts.includes(document.getElementById(i).textContent),
      [id, wanted],
      { timeout },
    );
  } catch {
    // Reported below.
  }
  const actual = await page.textContent(`#${id}`);
  assert.ok(wanted.includes(actual), `#${id}: expected ${JSON.stringify(expected)}, shows ${JSON.stringify(actual)}`);
  return actual;
}

/** The preview's statistics and posture settings, asked of the page's own backend. */
function held(page) {
  return page.evaluate(async () => {
    const { invokeCommand } = await import('/assets/shell/bridge.js');
    const snapshot = await invokeCommand('get_snapshot');
    return { stats: snapshot.postureStats, posture: snapshot.settings.posture };
  });
}

function cameraLook(page) {
  return page.evaluate(() => ({
    state: document.getElementById('camera-state').textContent,
    indicator: document.getElementById('posture-indicator').textContent,
    running: document.getElementById('camera-stage').classList.contains('running'),
    demo: document.getElementById('camera-stage').classList.contains('demo'),
    demoLabel: !document.getElementById('demo-label').hidden,
    liveChip: !document.getElementById('live-chip').hidden,
    placeholder: !document.getElementById('placeholder').hidden,
    calibrate: !document.getElementById('calibrate').disabled,
    // Dots the header shows beside the indicator: the drawn one and any "●" in its text.
    headerDots: (document.getElementById('local-dot').checkVisibility() ? 1 : 0) +
      [...document.querySelector('.topbar .local').innerText].filter((c) => c === '●').length,
  }));
}

const percentOf = async (page) => Number((await page.textContent('#posture-percent')).replace('%', ''));

/** Saves the posture form with the shortest delay and quiet hours switched off. */
async function saveQuickReminders(page) {
  await page.fill('#posture-delay', '5');
  await page.fill('#quiet-start', '12:00');
  await page.fill('#quiet-end', '12:00');
  await page.click('#posture-form button[type="submit"]');
  await expectText(page, 'posture-save-status', 'Saved for this preview.');
}

async function enablePosture(page) {
  await page.check('#posture-enabled');
  await expectText(page, 'camera-state', 'POSTURE · 2 FPS');
}

describe('posture monitor in the synthetic preview', () => {
  test('enable, calibrate, slouch: the nudge comes after the delay and the figures grow', async () => {
    const page = await open('?demo=1&view=posture');
    assert.deepEqual(await cameraLook(page), {
      state: 'CAMERA OFF',
      indicator: 'Camera off',
      running: false,
      demo: false,
      demoLabel: false,
      liveChip: false,
      placeholder: true,
      calibrate: false,
      headerDots: 1,
    });
    await expectText(page, 'posture-state', TEXTS.off);
    await expectText(page, 'calibration-status', TEXTS.prompt);
    await expectText(page, 'posture-percent', '—');

    await saveQuickReminders(page);
    const saved = (await held(page)).posture;
    assert.deepEqual(
      [saved.enabled, saved.delaySeconds, saved.quietStart, saved.quietEnd, saved.sensitivity],
      [false, 5, '12:00', '12:00', 2],
    );

    await enablePosture(page);
    assert.deepEqual(await cameraLook(page), {
      state: 'POSTURE · 2 FPS',
      indicator: '● Posture camera · 2 fps',
      running: true,
      demo: true,
      demoLabel: true,
      liveChip: false,
      placeholder: false,
      calibrate: true,
      headerDots: 1,
    });
    await expectText(page, 'posture-state', TEXTS.uncalibrated);
    assert.equal((await held(page)).posture.enabled, true);

    await page.click('#calibrate');
    await expectText(page, 'calibration-status', TEXTS.saved);
    const baseline = (await held(page)).posture.baseline;
    assert.ok(baseline, 'a baseline was saved');
    assert.deepEqual(Object.keys(baseline), ['noseHeight', 'earOffsets', 'tilt', 'width']);
    await expectText(page, 'posture-state', [TEXTS.good, TEXTS.bad]);

    // The feed slouches once 4.5 s have passed; the notice waits for the delay.
    await expectText(page, 'posture-state', TEXTS.bad, 8000);
    assert.equal(await page.isVisible('#posture-nudge'), false, 'no notice when the slouch begins');
    await page.waitForSelector('#posture-nudge', { state: 'visible', timeout: 12000 });

    const atNudge = (await held(page)).stats;
    assert.equal(atNudge.nudges, 1, 'the preview counted the nudge');
    // Seconds are sums of frame intervals: allow for the rounding of the sum.
    assert.ok(atNudge.badSeconds >= 5 - 1e-9, `at least the delay of bad posture was reported, got ${atNudge.badSeconds}`);
    assert.ok(atNudge.goodSeconds > 0, 'the upright time before the slouch was reported');
    await expectText(
      page,
      'posture-time',
      `${Math.round((atNudge.goodSeconds + atNudge.badSeconds) / 60)} min tracked · 1 nudges today · visible, calibrated time only`,
    );

    // Slouching goes on: the bad seconds not yet sent lower today's share.
    const first = await percentOf(page);
    assert.ok(first > 0 && first < 100, `a share between 0 and 100, got ${first}`);
    await page.waitForFunction((p) => {
      const shown = Number(document.getElementById('posture-percent').textContent.replace('%', ''));
      return shown < p;
    }, first, { timeout: 6000 });

    await page.keyboard.press('d');
    const lines = (await page.textContent('#debug-readout')).split('\n');
    assert.equal(lines[0], 'Posture: bad');
    assert.equal(lines[3], 'Sampling: 2 fps · no images saved');

    await page.click('#dismiss-nudge');
    assert.equal(await page.isVisible('#posture-nudge'), false);
    await finish(page);
  });

  test('a workout takes the camera over; posture resumes when it stops; the switch turns it off', async () => {
    const page = await open('?demo=1&view=posture');
    await enablePosture(page);
    await expectText(page, 'posture-state', TEXTS.uncalibrated);

    await page.click('#nav-pushups');
    assert.equal((await cameraLook(page)).state, 'POSTURE · 2 FPS', 'a change of view keeps posture running');
    await page.click('#start-camera');
    await expectText(page, 'camera-state', 'PREVIEW');
    await expectText(page, 'posture-indicator', '● Workout camera');
    assert.equal((await cameraLook(page)).headerDots, 1, 'one dot beside the workout camera');
    // A counted repetition takes over 1.5 s; by then posture samples would have
    // written their texts many times over.
    await expectText(page, 'rep-count', '1', 6000);
    const during = await page.evaluate(() => ({
      feedback: document.getElementById('feedback').textContent,
      debug: document.getElementById('debug-readout').textContent,
      angle: document.getElementById('angle').textContent,
    }));
    assert.ok(!POSTURE_TEXTS.includes(during.feedback), `workout feedback, got ${during.feedback}`);
    assert.ok(!during.debug.startsWith('Posture:'), 'the workout fills the debug readout');
    assert.notEqual(during.angle, 'POSTURE · 2 fps');

    await page.click('#stop-camera');
    await expectText(page, 'camera-state', 'POSTURE · 2 FPS');
    await expectText(page, 'posture-indicator', '● Posture camera · 2 fps');
    await expectText(page, 'angle', 'POSTURE · 2 fps');
    const counted = (await page.evaluate(async () => {
      const { invokeCommand } = await import('/assets/shell/bridge.js');
      return invokeCommand('get_snapshot');
    })).gate.cycleReps;
    assert.ok(counted >= 1, 'the workout reported its repetitions');

    await page.click('#nav-posture');
    await expectText(page, 'posture-state', TEXTS.uncalibrated);
    assert.equal((await cameraLook(page)).calibrate, true);

    await page.uncheck('#posture-enabled');
    await expectText(page, 'camera-state', 'CAMERA OFF');
    await expectText(page, 'posture-state', TEXTS.off);
    const off = await cameraLook(page);
    assert.deepEqual(
      [off.indicator, off.running, off.demo, off.demoLabel, off.placeholder, off.calibrate, off.headerDots],
      ['Camera off', false, false, false, true, false, 1],
    );
    assert.equal((await held(page)).posture.enabled, false);
    await finish(page);
  });
});
