// The workout in a real browser, on the synthetic feed of the preview
// (`?demo=1`): repetitions counted from synthetic poses reach the preview
// backend in order, a finished exercise or set stops the camera, the set
// ends with the celebration, refusals stop the camera with the core's text.
//
// run: node --test tests/ui/browser/   (after node tools/stage-page.mjs build/page)

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser } from './browser.mjs';
import {
  commands, expectText, finish, openPage, recordCommands, saveSettingsThroughForm, shown, textOf,
  TONE_RECORDER, until, usePreview,
} from './harness.mjs';

const preview = usePreview();

const open = async (query = '?demo=1', options = {}) => {
  const page = await openPage(preview.browser.context, preview.server.url, query, { initScript: TONE_RECORDER, ...options });
  await recordCommands(page);
  return page;
};

const stage = (page) =>
  page.evaluate(() => ({
    state: document.getElementById('camera-state').textContent,
    classes: ['running', 'demo'].filter((c) => document.getElementById('camera-stage').classList.contains(c)),
    demoLabel: !document.getElementById('demo-label').hidden,
    liveChip: !document.getElementById('live-chip').hidden,
    start: !document.getElementById('start-camera').hidden,
    stop: !document.getElementById('stop-camera').hidden,
  }));

const OFF = { state: 'CAMERA OFF', classes: [], demoLabel: false, liveChip: false };

/** Whether an element lies wholly inside the window as it is scrolled now. */
const inView = (page, selector) =>
  page.$eval(selector, (element) => {
    const box = element.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
  });

/** Whether the hand-written note beside the rep panel is shown. */
const noteShown = (page) => page.isVisible('#pushups-view .sticky');

/** Waits until the rep count shows `n` (each synthetic repetition takes 1.5 s). */
const repCount = (page, n) => until(page, () => document.getElementById('rep-count').textContent, null, String(n), 12000);

describe('synthetic workout', () => {
  test('counts repetitions into the preview backend and completes the set with the celebration', async () => {
    const page = await open();
    await saveSettingsThroughForm(page, () => page.fill('#target', '3'));
    await expectText(page, 'target-count', '3');

    // At the window's starting size the camera footer begins below the fold.
    assert.deepEqual(await page.evaluate(() => {
      window.scrollTo(0, 0);
      return [window.innerWidth, window.innerHeight];
    }), [1120, 860]);
    assert.equal(await inView(page, '#feedback'), false);
    assert.equal(await noteShown(page), true, 'the note invites the first repetition');

    await page.click('#start-camera');
    assert.deepEqual(await stage(page), {
      state: 'PREVIEW', classes: ['running', 'demo'], demoLabel: true, liveChip: false, start: false, stop: true,
    });
    await expectText(page, 'demo-label', 'SYNTHETIC PREVIEW · NO CAMERA');
    assert.deepEqual(await commands(page, 'camera_state'), [{ mode: 'off' }, { mode: 'workout' }]);

    assert.equal(await repCount(page, 1), '1');
    assert.equal(await page.getAttribute('.progress', 'aria-valuenow'), '1');
    assert.equal(await page.getAttribute('.progress', 'aria-valuemax'), '3');
    assert.match(await textOf(page, 'angle'), /^\d+° elbow$/);
    assert.equal(await page.$eval('#placeholder', (p) => p.hidden), true);
    await page.keyboard.press('d');
    const readout = (await textOf(page, 'debug-readout')).split('\n');
    assert.match(readout[0], /^Side: (left|right) · phase: (find_top|ready|down)$/);
    assert.ok(readout.includes('Hips / ankles: optional · arm excursion ≥35°'), readout.join('\n'));
    assert.match(readout.at(-1), /^Last rep: (angle|shoulders) · count [1-3]$/);
    await page.keyboard.press('d');

    // The third repetition opens the gate: the camera stops and the celebration runs.
    assert.equal(await until(page, () => !document.getElementById('celebration').hidden, null, true, 12000), true);
    await expectText(page, 'gate-status', '✓ Set complete');
    await expectText(page, 'rep-caption', 'promise kept. Well done.');
    await expectText(page, 'feedback', 'Set complete. Your distractions are unlocked.');
    // The completion is brought into view, with the celebration above it.
    assert.equal(await until(page, () => {
      const box = document.getElementById('feedback').getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight;
    }, null, true), true, 'the completion text is in view');
    assert.equal(await inView(page, '.celebration-card h2'), true, 'so is "Promise kept."');
    assert.equal(await noteShown(page), false, 'the note goes once the gate is open');
    assert.deepEqual(await stage(page), { ...OFF, start: false, stop: false });
    const confetti = await page.$$eval('#confetti > *', (pieces) => pieces.map((p) => [
      p.style.getPropertyValue('--dx'), p.style.getPropertyValue('--dy'), p.style.getPropertyValue('--turn'),
      p.style.getPropertyValue('--delay'), getComputedStyle(p).backgroundColor,
    ]));
    assert.equal(confetti.length, 28);
    assert.deepEqual(confetti[0], ['110px', '0px', '0deg', '0ms', 'rgb(29, 107, 69)']);
    assert.deepEqual(confetti[5], [confetti[5][0], confetti[5][1], '235deg', '60ms', 'rgb(194, 65, 12)']);
    assert.equal(await page.$eval('.celebration-card', (card) => getComputedStyle(card).animationName), 'celebrate-in');

    assert.deepEqual(await commands(page, 'record_rep'), [
      { revision: 2, expected: 1, exercise: 'pushups' },
      { revision: 2, expected: 2, exercise: 'pushups' },
      { revision: 2, expected: 3, exercise: 'pushups' },
    ], 'one report per repetition, in order, with the revision after the saved target');
    assert.deepEqual((await commands(page, 'camera_state')).at(-1), { mode: 'off' });

    // Each confirmed repetition sounds a little higher; the chord follows.
    const tones = await page.evaluate(() => window.__tones);
    assert.deepEqual(tones, [440, 660, 452.89, 679.34, 466.16, 699.25, 523.25, 659.25, 783.99, 1046.5]);

    // After two seconds the celebration gives way to the open gate.
    assert.equal(await until(page, () => document.getElementById('celebration').hidden, null, true, 5000), true);
    await expectText(page, 'gate-status', '✓ Gate unlocked');
    await expectText(page, 'rep-caption', 'done. Go make something good.');
    assert.equal(await shown(page, 'start-camera'), false);
    assert.equal(await noteShown(page), false);

    // A fresh set locks the gate again, and the note is back.
    await page.click('#lock-now');
    await expectText(page, 'gate-status', '● Gate locked');
    assert.equal(await noteShown(page), true);
    await finish(page);
  });

  test('a mixed set: the finished exercise stops the camera and the next one continues the numbering', async () => {
    const page = await open();
    await saveSettingsThroughForm(page, async () => {
      await page.uncheck('#enable-pushups');
      await page.check('#enable-squats');
      await page.fill('#target-squats', '2');
      await page.check('#enable-jacks');
      await page.fill('#target-jacks', '1');
      await page.selectOption('#unlock-mode', 'all');
      await page.check('#sound-muted');
    });
    await expectText(page, 'set-mode', 'MIXED SET · COMPLETE EVERY EXERCISE');
    await expectText(page, 'rep-caption', 'squats to unlock');
    await expectText(page, 'placement-hint',
      'Front or side view. Step back until hips, knees and ankles fit. Keep the camera still at about hip height.');
    assert.deepEqual(
      await page.$$eval('.guide-body strong', (items) => items.map((i) => i.textContent)),
      ['Squats · camera placement', 'Find your starting position', 'Finish the full movement'],
    );
    assert.deepEqual(
      await page.$$eval('#exercise-picker button', (buttons) =>
        buttons.map((b) => [b.dataset.exercise, b.getAttribute('aria-pressed'), b.textContent])),
      [['squats', 'true', 'Squats 0/2'], ['jacks', 'false', 'Jumping jacks 0/1']],
    );

    await page.click('#start-camera');
    assert.equal(await repCount(page, 2), '2');
    await expectText(page, 'feedback', 'Movement complete. Choose the next exercise to finish your mixed set.');
    assert.deepEqual(await stage(page), { ...OFF, start: false, stop: false });
    assert.equal(await shown(page, 'celebration'), false);
    await expectText(page, 'gate-status', '● Gate locked');

    await page.click('#exercise-picker button[data-exercise="jacks"]');
    await expectText(page, 'feedback', 'Hold arms down and feet together briefly. Jump out with both hands above your head.');
    assert.equal(await shown(page, 'start-camera'), true);
    await page.click('#start-camera');
    assert.match(await until(page, () => document.getElementById('angle').textContent, null, '— opening'), /^— opening$/);
    assert.equal(await until(page, () => !document.getElementById('celebration').hidden, null, true, 12000), true);

    assert.deepEqual(await commands(page, 'record_rep'), [
      { revision: 2, expected: 1, exercise: 'squats' },
      { revision: 2, expected: 2, exercise: 'squats' },
      { revision: 2, expected: 3, exercise: 'jacks' },
    ]);
    assert.deepEqual(await page.evaluate(() => window.__tones), [], 'muted: no tones, no chord');
    await finish(page);
  });

  test('a refused report stops the camera with the core text and a fresh snapshot; the next start numbers on', async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__refuse.record_rep = 'Rep was too fast. Use a steady pace.';
    });
    await page.click('#start-camera');
    await expectText(page, 'camera-error', 'Rep was too fast. Use a steady pace.', 12000);
    assert.equal(await shown(page, 'camera-error'), true);
    assert.deepEqual(await stage(page), { ...OFF, start: true, stop: false });
    const sent = await page.evaluate(() => window.__commands.map(([c]) => c));
    const refusedAt = sent.indexOf('record_rep');
    assert.deepEqual(sent.slice(refusedAt, refusedAt + 3), ['record_rep', 'camera_state', 'get_snapshot'],
      'the camera stops, then a fresh snapshot is asked for');
    await expectText(page, 'rep-count', '0');

    await page.click('#start-camera');
    assert.equal(await shown(page, 'camera-error'), false, 'a new start hides the old failure');
    assert.equal(await repCount(page, 1), '1');
    assert.deepEqual((await commands(page, 'record_rep')).at(-1), { revision: 1, expected: 1, exercise: 'pushups' });

    // "Lock now" during a workout stops the camera and starts a fresh set.
    await page.click('#lock-now');
    await expectText(page, 'feedback', 'Fresh set. Start the camera when you’re ready.');
    assert.deepEqual(await stage(page), { ...OFF, start: true, stop: false });
    await expectText(page, 'rep-count', '0');
    const reports = (await commands(page, 'record_rep')).length;
    await page.waitForTimeout(1600);
    assert.equal((await commands(page, 'record_rep')).length, reports, 'no report after the stop');
    await finish(page);
  });

  test('the stop button, a view change and an emergency unlock each end the workout', async () => {
    const page = await open();
    await page.click('#start-camera');
    await expectText(page, 'camera-state', 'PREVIEW');
    await page.click('#stop-camera');
    await expectText(page, 'feedback', 'Camera stopped. Your counted reps are saved.');
    assert.deepEqual(await stage(page), { ...OFF, start: true, stop: false });

    await page.click('#start-camera');
    await expectText(page, 'camera-state', 'PREVIEW');
    await page.click('#nav-settings');
    await page.click('#nav-pushups');
    assert.deepEqual(await stage(page), { ...OFF, start: true, stop: false });

    await page.click('#start-camera');
    await expectText(page, 'camera-state', 'PREVIEW');
    await page.evaluate(async () => {
      const { invokeCommand } = await import('/assets/shell/bridge.js');
      const { renderSnapshot } = await import('/assets/screens/render.js');
      const snapshot = await invokeCommand('get_snapshot');
      renderSnapshot(await invokeCommand('emergency_unlock', { sentence: snapshot.emergencySentence }));
    });
    await expectText(page, 'feedback', 'Unlocked for this cycle. Come back tomorrow.');
    assert.deepEqual(await stage(page), { ...OFF, start: false, stop: false });
    assert.equal(await shown(page, 'celebration'), false, 'no celebration for an emergency unlock');
    await expectText(page, 'rep-caption', 'emergency unlock · fresh start tomorrow');
    await finish(page);
  });

  test('finding cameras opens none: the list is only read again', async () => {
    const countOpens = `(() => {
      window.__cameraOpens = 0;
      const media = navigator.mediaDevices;
      const open = media.getUserMedia.bind(media);
      media.getUserMedia = (constraints) => {
        window.__cameraOpens += 1;
        return open(constraints);
      };
    })();`;
    const page = await open('?demo=1', { initScript: `${TONE_RECORDER}\n${countOpens}` });
    for (const button of ['#find-preview-cameras', '#find-settings-cameras']) {
      if (button === '#find-settings-cameras') await page.click('#nav-settings');
      await page.click(button);
      await page.waitForFunction((selector) => !document.querySelector(selector).disabled, button);
    }
    assert.equal(await page.evaluate(() => window.__cameraOpens), 0);
    await finish(page);
  });
});

describe('celebration', () => {
  test('the confetti never shows inside the boxes of the heading and the line below it', async () => {
    const page = await openPage(preview.browser.context, preview.server.url, '');
    await page.evaluate(async () => {
      const { celebrate } = await import('/assets/screens/workout.js');
      const { state } = await import('/assets/logic/state.js');
      celebrate();
      clearTimeout(state.celebrationTimer);
    });
    // Moments of the flight, held still for the pictures; from 0.35 s on the
    // card has made its entrance and only the pieces move.
    const moments = [400, 700, 1000, 1300, 1600];
    const compared = [];
    for (const moment of moments) {
      await page.evaluate((time) => {
        for (const animation of document.getAnimations()) {
          animation.pause();
          animation.currentTime = time;
        }
      }, moment);
      for (const selector of ['.celebration-card h2', '.celebration-card p']) {
        const box = await page.$eval(selector, (element) => {
          const r = element.getBoundingClientRect();
          return { x: Math.ceil(r.left), y: Math.ceil(r.top), width: Math.floor(r.width) - 1, height: Math.floor(r.height) - 1 };
        });
        const flying = await page.screenshot({ clip: box });
        await page.$eval('#confetti', (confetti) => {
          confetti.style.visibility = 'hidden';
        });
        const bare = await page.screenshot({ clip: box });
        await page.$eval('#confetti', (confetti) => {
          confetti.style.visibility = '';
        });
        compared.push(`${moment} ms ${selector}: ${flying.equals(bare) ? 'clear' : 'confetti'}`);
      }
    }
    assert.deepEqual(compared, moments.flatMap((moment) =>
      ['h2', 'p'].map((tag) => `${moment} ms .celebration-card ${tag}: clear`)));
    // The pieces did fly meanwhile.
    assert.equal(await page.$eval('#confetti > *', (piece) => getComputedStyle(piece).animationName), 'burst');
    await finish(page);
  });
});

describe('celebration with reduced motion', () => {
  test('the confetti stands still at its end positions, half transparent', async () => {
    const still = await launchBrowser({ reducedMotion: 'reduce' });
    try {
      const page = await openPage(still.context, preview.server.url, '');
      await page.evaluate(async () => {
        const { celebrate } = await import('/assets/screens/workout.js');
        celebrate();
      });
      const pieces = await page.$$eval('#confetti > *', (all) => all.map((p) => {
        const style = getComputedStyle(p);
        return [style.animationName, style.opacity, style.transform];
      }));
      assert.equal(pieces.length, 28);
      assert.deepEqual(pieces[0], ['none', '0.55', 'matrix(1, 0, 0, 1, 110, 0)']);
      const [, , turned] = pieces[7];
      const [a, b, , , tx, ty] = turned.slice(7, -1).split(',').map(Number);
      assert.ok(Math.abs(tx) < 0.01 && Math.abs(ty - 221) < 0.01, turned);
      assert.ok(Math.abs(Math.atan2(b, a) * (180 / Math.PI) - ((7 * 47) % 360 - 360)) < 0.01, 'turned by 329°');
      assert.equal(await page.$eval('.celebration-card', (card) => getComputedStyle(card).animationName), 'none');
      await finish(page);
    } finally {
      await still.close();
    }
  });
});
