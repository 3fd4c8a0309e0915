import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  createPreviewBackend,
  EMERGENCY_SENTENCE,
  initialPreviewSnapshot,
  setComplete,
} from '../../ui/assets/shell/preview-backend.js';

/** A backend on a clock the test moves by hand. */
function backendAt(start = new Date(2026, 2, 14, 12, 0, 0)) {
  let now = new Date(start);
  const backend = createPreviewBackend({ now: () => new Date(now) });
  return {
    call: (command, args) => backend.invoke(command, args),
    advance(ms) {
      now = new Date(now.getTime() + ms);
    },
    setTime(date) {
      now = new Date(date);
    },
  };
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('expected the command to fail');
}

async function saveWith(preview, change) {
  const { settings } = await preview.call('get_snapshot');
  change(settings);
  return preview.call('save_settings', { settings });
}

async function reps(preview, exercise, count) {
  let snapshot = await preview.call('get_snapshot');
  for (let i = 0; i < count; i += 1) {
    snapshot = await preview.call('record_rep', {
      revision: snapshot.gate.revision,
      expected: snapshot.gate.cycleReps + 1,
      exercise,
    });
  }
  return snapshot;
}

const BASELINE = { noseHeight: 0.6, earOffsets: [0.1, -0.1], tilt: 0, width: 0.3 };

async function enablePosture(preview, extra = {}) {
  return saveWith(preview, (settings) => {
    Object.assign(settings.posture, { enabled: true, baseline: BASELINE }, extra);
  });
}

describe('initial preview snapshot', () => {
  test('starts locked with the default set, lists and preview texts', async () => {
    const preview = backendAt();
    const snapshot = await preview.call('get_snapshot');
    assert.deepEqual(Object.keys(snapshot), [
      'postureStats', 'settings', 'gate', 'siteStatus', 'canGrantSiteAdmin', 'appStatus',
      'endpointStatus', 'storageError', 'configDir', 'emergencySentence',
    ]);
    assert.deepEqual(snapshot.gate, {
      cycle: 'preview', calendarDay: 'preview', locked: true, cycleReps: 0, exerciseReps: {},
      quickSet: null, repsToday: 0, emergencyUsed: false, revision: 1,
    });
    assert.deepEqual(snapshot.postureStats, {
      day: '2026-03-14', goodSeconds: 0, badSeconds: 0, nudges: 0, sinceBreak: 0,
    });
    assert.equal(snapshot.settings.targetReps, 10);
    assert.deepEqual(snapshot.settings.exercises, [{ exercise: 'pushups', target: 10 }]);
    assert.equal(snapshot.settings.unlockMode, 'any');
    assert.equal(snapshot.settings.lockTime, '06:00');
    assert.equal(snapshot.settings.soundMuted, false);
    assert.equal(snapshot.settings.defaultsApplied, true);
    assert.deepEqual(snapshot.settings.blockedApps, ['ChatGPT', 'Claude', 'Cursor', 'Codex', 'Discord']);
    assert.equal(snapshot.settings.blockedSites.length, 14);
    assert.equal(snapshot.settings.blockedSites[8], 'youtube.com');
    assert.equal(snapshot.settings.posture.enabled, false);
    assert.equal(snapshot.settings.posture.baseline, null);
    assert.equal(snapshot.settings.posture.exercise, 'squats');
    assert.equal(snapshot.siteStatus, 'Preview only — desktop app required to block sites');
    assert.equal(snapshot.appStatus, 'Preview only — no processes are watched');
    assert.equal(snapshot.endpointStatus, 'Available in the desktop app');
    assert.equal(snapshot.canGrantSiteAdmin, false);
    assert.equal(snapshot.storageError, null);
    assert.equal(snapshot.configDir, 'Desktop app config directory');
    assert.equal(snapshot.emergencySentence, EMERGENCY_SENTENCE);
    assert.equal(Buffer.byteLength(EMERGENCY_SENTENCE), 92);
  });

  test('answers are deep copies that never show later changes', async () => {
    const preview = backendAt();
    const first = await preview.call('get_snapshot');
    first.gate.locked = false;
    first.settings.exercises.push({ exercise: 'jacks', target: 1 });
    first.settings.posture.enabled = true;
    const second = await preview.call('get_snapshot');
    assert.equal(second.gate.locked, true);
    assert.equal(second.settings.exercises.length, 1);
    assert.equal(second.settings.posture.enabled, false);

    const saved = await saveWith(preview, (settings) => {
      settings.lockTime = '07:30';
    });
    saved.settings.lockTime = '23:00';
    assert.equal((await preview.call('get_snapshot')).settings.lockTime, '07:30');
  });

  test('a new backend starts from the initial snapshot again', async () => {
    const preview = backendAt();
    await reps(preview, 'pushups', 3);
    const fresh = backendAt();
    assert.deepEqual(await fresh.call('get_snapshot'), initialPreviewSnapshot('2026-03-14'));
  });
});

describe('commands without a rule', () => {
  for (const command of ['grant_site_admin', 'open_settings', 'toString', '']) {
    test(`${JSON.stringify(command)} fails with the preview's message`, async () => {
      assert.equal(await rejection(backendAt().call(command, {})), 'Unknown preview command');
    });
  }

  test('camera_state answers nothing and changes nothing', async () => {
    const preview = backendAt();
    const before = await preview.call('get_snapshot');
    assert.equal(await preview.call('camera_state', { mode: 'workout' }), null);
    assert.deepEqual(await preview.call('get_snapshot'), before);
  });
});

describe('record_rep', () => {
  const refusals = [
    ['an old revision', { revision: 0, expected: 1 }, 'The gate reset. Start again.'],
    ['a skipped number', { revision: 1, expected: 2 }, 'Rep sequence changed. Restart the camera.'],
    ['a number from the past', { revision: 1, expected: 5 }, 'Rep sequence changed. Restart the camera.'],
    ['an exercise outside the set', { revision: 1, expected: 1, exercise: 'squats' }, 'This exercise is not in the current set.'],
    ['a wrong revision before anything else', { revision: 7, expected: 9, exercise: 'jacks' }, 'The gate reset. Start again.'],
  ];
  for (const [name, args, message] of refusals) {
    test(`refuses ${name}`, async () => {
      const preview = backendAt();
      const before = await preview.call('get_snapshot');
      assert.equal(await rejection(preview.call('record_rep', args)), message);
      assert.deepEqual(await preview.call('get_snapshot'), before);
    });
  }

  test('counts one repetition per report, pushups when no exercise is named', async () => {
    const preview = backendAt();
    const snapshot = await preview.call('record_rep', { revision: 1, expected: 1, exercise: null });
    assert.equal(snapshot.gate.cycleReps, 1);
    assert.equal(snapshot.gate.repsToday, 1);
    assert.deepEqual(snapshot.gate.exerciseReps, { pushups: 1 });
    assert.equal(snapshot.gate.locked, true);
  });

  test('a repeated report (expected equal to the count) succeeds without change', async () => {
    const preview = backendAt();
    const counted = await reps(preview, 'pushups', 2);
    const again = await preview.call('record_rep', { revision: 1, expected: 2, exercise: 'pushups' });
    assert.deepEqual(again, counted);
  });

  test('the repetition that reaches the target unlocks the gate; later ones count nothing', async () => {
    const preview = backendAt();
    const nine = await reps(preview, 'pushups', 9);
    assert.equal(nine.gate.locked, true);
    const ten = await reps(preview, 'pushups', 1);
    assert.equal(ten.gate.locked, false);
    assert.equal(ten.gate.exerciseReps.pushups, 10);
    const after = await preview.call('record_rep', { revision: 1, expected: 11, exercise: 'pushups' });
    assert.equal(after.gate.cycleReps, 10);
    assert.equal(after.gate.repsToday, 10);
  });

  test('in "all" mode every exercise must reach its target; a finished one stops counting', async () => {
    const preview = backendAt();
    await saveWith(preview, (settings) => {
      settings.unlockMode = 'all';
      settings.exercises = [
        { exercise: 'squats', target: 2 },
        { exercise: 'jacks', target: 1 },
      ];
    });
    let snapshot = await reps(preview, 'squats', 2);
    assert.equal(snapshot.gate.locked, true);
    snapshot = await preview.call('record_rep', {
      revision: snapshot.gate.revision, expected: 3, exercise: 'squats',
    });
    assert.equal(snapshot.gate.exerciseReps.squats, 2, 'a finished exercise does not count further');
    assert.equal(snapshot.gate.cycleReps, 2);
    snapshot = await reps(preview, 'jacks', 1);
    assert.equal(snapshot.gate.locked, false);
  });

  test('in "any" mode one finished exercise is enough', async () => {
    const preview = backendAt();
    await saveWith(preview, (settings) => {
      settings.exercises = [
        { exercise: 'pushups', target: 5 },
        { exercise: 'situps', target: 1 },
      ];
    });
    assert.equal((await reps(preview, 'situps', 1)).gate.locked, false);
  });
});

describe('set completion', () => {
  const snapshotWith = (exercises, unlockMode, done, quickSet = null) => ({
    settings: { exercises, unlockMode },
    gate: { exerciseReps: done, quickSet },
  });
  const two = [
    { exercise: 'pushups', target: 3 },
    { exercise: 'squats', target: 2 },
  ];
  const cases = [
    ['nothing done', two, 'any', {}, null, false],
    ['one of two in any mode', two, 'any', { squats: 2 }, null, true],
    ['one of two in all mode', two, 'all', { squats: 2 }, null, false],
    ['both in all mode', two, 'all', { pushups: 3, squats: 5 }, null, true],
    ['below target', two, 'any', { pushups: 2, squats: 1 }, null, false],
    ['a quick set replaces the settings', two, 'any', { pushups: 3 }, { exercise: 'jacks', target: 4 }, false],
    ['a done quick set', two, 'any', { jacks: 4 }, { exercise: 'jacks', target: 4 }, true],
    ['an empty set', [], 'any', {}, null, false],
  ];
  for (const [name, exercises, mode, done, quickSet, expected] of cases) {
    test(name, () => {
      assert.equal(setComplete(snapshotWith(exercises, mode, done, quickSet)), expected);
    });
  }
});

describe('lock_now and save_settings', () => {
  test('lock_now relocks: counts and quick set cleared, revision up, day count kept', async () => {
    const preview = backendAt();
    await reps(preview, 'pushups', 10);
    await preview.call('emergency_unlock', { sentence: EMERGENCY_SENTENCE });
    const locked = await preview.call('lock_now');
    assert.deepEqual(locked.gate, {
      cycle: 'preview', calendarDay: 'preview', locked: true, cycleReps: 0, exerciseReps: {},
      quickSet: null, repsToday: 10, emergencyUsed: false, revision: 2,
    });
    assert.equal((await preview.call('lock_now')).gate.revision, 3);
  });

  const revisionCases = [
    ['a changed target', (s) => { s.exercises[0].target = 12; }, 2],
    ['an added exercise', (s) => { s.exercises.push({ exercise: 'jacks', target: 5 }); }, 2],
    ['a changed unlock mode', (s) => { s.unlockMode = 'all'; }, 2],
    ['a changed lock time only', (s) => { s.lockTime = '05:15'; }, 1],
    ['changed block lists only', (s) => { s.blockedSites = []; s.blockedApps = ['Slack']; }, 1],
  ];
  for (const [name, change, revision] of revisionCases) {
    test(`save_settings with ${name} gives revision ${revision}`, async () => {
      const preview = backendAt();
      const saved = await saveWith(preview, change);
      assert.equal(saved.gate.revision, revision);
    });
  }

  test('save_settings unlocks when the stored counts already complete the new set', async () => {
    const preview = backendAt();
    await reps(preview, 'pushups', 4);
    const saved = await saveWith(preview, (s) => { s.exercises = [{ exercise: 'pushups', target: 4 }]; });
    assert.equal(saved.gate.locked, false);
    assert.equal(saved.settings.exercises[0].target, 4);
  });

  test('save_settings keeps sinceBreak only while posture and escalation are both on', async () => {
    const preview = backendAt();
    await enablePosture(preview, { escalation: true, nudgeLimit: 5 });
    await preview.call('record_posture', { day: '2026-03-14', good: 0, bad: 1, nudge: true });
    assert.equal((await enablePosture(preview, { escalation: true, nudgeLimit: 6 })).postureStats.sinceBreak, 1);
    assert.equal((await enablePosture(preview, { escalation: false })).postureStats.sinceBreak, 0);
  });
});

describe('record_posture', () => {
  test('is ignored while posture is off, without a baseline, or for another day', async () => {
    const preview = backendAt();
    const report = { day: '2026-03-14', good: 10, bad: 2, nudge: true };
    assert.equal((await preview.call('record_posture', report)).postureStats.goodSeconds, 0);
    await saveWith(preview, (s) => { s.posture.enabled = true; });
    assert.equal((await preview.call('record_posture', report)).postureStats.goodSeconds, 0);
    await enablePosture(preview);
    const other = await preview.call('record_posture', { ...report, day: '2026-03-13' });
    assert.deepEqual(
      [other.postureStats.goodSeconds, other.postureStats.nudges],
      [0, 0],
    );
    const counted = await preview.call('record_posture', report);
    assert.deepEqual(
      [counted.postureStats.goodSeconds, counted.postureStats.badSeconds, counted.postureStats.nudges],
      [10, 2, 1],
    );
  });

  test('nudges are granted at most once a minute and never in quiet hours', async () => {
    const preview = backendAt(new Date(2026, 2, 14, 12, 0, 0));
    await enablePosture(preview);
    const nudge = { day: '2026-03-14', good: 0, bad: 1, nudge: true };
    const nudges = async () => (await preview.call('record_posture', nudge)).postureStats.nudges;
    assert.equal(await nudges(), 1);
    preview.advance(59999);
    assert.equal(await nudges(), 1, 'too soon after the last nudge');
    preview.advance(1);
    assert.equal(await nudges(), 2);
    preview.setTime(new Date(2026, 2, 14, 23, 30, 0));
    assert.equal(await nudges(), 2, '23:30 is inside the default quiet hours');
    const stats = (await preview.call('get_snapshot')).postureStats;
    assert.equal(stats.badSeconds, 4, 'quiet hours still count seconds');
    assert.equal(stats.sinceBreak, 2);
  });

  test('a report without a nudge request counts seconds only', async () => {
    const preview = backendAt();
    await enablePosture(preview);
    const snapshot = await preview.call('record_posture', { day: '2026-03-14', good: 4.5, bad: 0.5, nudge: false });
    assert.deepEqual(
      [snapshot.postureStats.goodSeconds, snapshot.postureStats.badSeconds, snapshot.postureStats.nudges],
      [4.5, 0.5, 0],
    );
  });

  test('escalation relocks an open gate with the quick set at the nudge limit; finishing it clears sinceBreak', async () => {
    const preview = backendAt();
    await enablePosture(preview, { escalation: true, nudgeLimit: 2, exercise: 'jacks', target: 2 });
    await reps(preview, 'pushups', 10);
    const nudge = { day: '2026-03-14', good: 0, bad: 1, nudge: true };
    let snapshot = await preview.call('record_posture', nudge);
    assert.equal(snapshot.gate.locked, false);
    preview.advance(60000);
    snapshot = await preview.call('record_posture', nudge);
    assert.equal(snapshot.gate.locked, true);
    assert.deepEqual(snapshot.gate.quickSet, { exercise: 'jacks', target: 2 });
    assert.equal(snapshot.gate.cycleReps, 0);
    assert.equal(snapshot.gate.revision, 2);
    assert.equal(snapshot.postureStats.sinceBreak, 2);

    assert.equal(
      await rejection(preview.call('record_rep', { revision: 2, expected: 1, exercise: 'pushups' })),
      'This exercise is not in the current set.',
    );
    preview.advance(60000);
    snapshot = await preview.call('record_posture', nudge);
    assert.equal(snapshot.postureStats.sinceBreak, 3, 'counted while the quick set is pending');
    assert.equal(snapshot.gate.revision, 2, 'no second escalation while locked');

    snapshot = await reps(preview, 'jacks', 2);
    assert.equal(snapshot.gate.locked, false);
    assert.equal(snapshot.postureStats.sinceBreak, 0);
  });

  test('no escalation after an emergency unlock', async () => {
    const preview = backendAt();
    await enablePosture(preview, { escalation: true, nudgeLimit: 2 });
    await preview.call('emergency_unlock', { sentence: EMERGENCY_SENTENCE });
    for (let i = 0; i < 3; i += 1) {
      await preview.call('record_posture', { day: '2026-03-14', good: 0, bad: 1, nudge: true });
      preview.advance(60000);
    }
    const snapshot = await preview.call('get_snapshot');
    assert.equal(snapshot.postureStats.sinceBreak, 3);
    assert.equal(snapshot.gate.locked, false);
    assert.equal(snapshot.gate.quickSet, null);
  });

  test('statistics from an earlier day are zeroed before the next command', async () => {
    const preview = backendAt(new Date(2026, 2, 14, 23, 59, 0));
    await enablePosture(preview, { quietStart: '00:00', quietEnd: '00:00' });
    await preview.call('record_posture', { day: '2026-03-14', good: 30, bad: 5, nudge: true });
    preview.setTime(new Date(2026, 2, 15, 0, 0, 30));
    const snapshot = await preview.call('get_snapshot');
    assert.deepEqual(snapshot.postureStats, {
      day: '2026-03-15', goodSeconds: 0, badSeconds: 0, nudges: 0, sinceBreak: 0,
    });
  });
});

describe('emergency_unlock', () => {
  const refused = [
    ['a trailing space', `${EMERGENCY_SENTENCE} `],
    ['a missing full stop', EMERGENCY_SENTENCE.slice(0, -1)],
    ['other letter case', EMERGENCY_SENTENCE.toLowerCase()],
    ['nothing', ''],
  ];
  for (const [name, sentence] of refused) {
    test(`refuses the sentence with ${name}`, async () => {
      const preview = backendAt();
      assert.equal(
        await rejection(preview.call('emergency_unlock', { sentence })),
        'Type the entire sentence exactly as shown.',
      );
      assert.equal((await preview.call('get_snapshot')).gate.locked, true);
    });
  }

  test('the exact sentence unlocks for the cycle', async () => {
    const snapshot = await backendAt().call('emergency_unlock', { sentence: EMERGENCY_SENTENCE });
    assert.equal(snapshot.gate.locked, false);
    assert.equal(snapshot.gate.emergencyUsed, true);
  });
});
