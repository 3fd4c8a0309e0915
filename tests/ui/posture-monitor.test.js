// The posture monitor of the page run against stand-ins: a recorded page
// (texts, hidden flags, classes, properties), a scripted core that answers
// `record_posture` and `save_settings` and logs every command, a camera that
// starts when told, and clocks the test sets. Covers the accounting of
// seconds, the report queue, nudges, calibration, saving, the switch, the
// automatic start and the figures on the posture view.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  createPostureMonitor,
  nudgeCounted,
  postureFromForm,
  postureIndicatorText,
} from '../../ui/assets/screens/posture-monitor.js';
import { defaultPostureSettings, postureFeatures } from '../../ui/assets/logic/posture.js';
import { emptyPendingPosture, localDay } from '../../ui/assets/logic/state.js';
import { slouchedPosturePose, uprightPosturePose } from '../../ui/assets/logic/synthetic-posture.js';
import { deferred } from './promises.js';

const ASPECT = 4 / 3;
const NOON = new Date(2026, 2, 14, 12, 0, 0);
const TODAY = localDay(NOON);
const BASELINE = postureFeatures(uprightPosturePose(), ASPECT);

const TEXTS = {
  good: 'Comfortably upright. Keep it easy.',
  bad: 'A little slouch detected. Waiting before nudging…',
  unknown: 'Tracking paused. Show face and both shoulders, or recalibrate after moving.',
  uncalibrated: 'Ready to calibrate your upright position.',
  retry: 'Show your nose and both shoulders clearly, then try Calibrate again.',
  saved: 'Upright baseline saved on this device. Recalibrate if you move the camera or your chair.',
};

/** Posture options for tests: enabled, calibrated, no quiet hours unless asked. */
function posture(overrides = {}) {
  return {
    ...defaultPostureSettings(),
    enabled: true,
    baseline: BASELINE,
    quietStart: '00:00',
    quietEnd: '00:00',
    ...overrides,
  };
}

function snapshotWith(postureSettings, stats = {}) {
  return {
    postureStats: { day: TODAY, goodSeconds: 0, badSeconds: 0, nudges: 0, sinceBreak: 0, ...stats },
    settings: { targetReps: 10, exercises: [{ exercise: 'pushups', target: 10 }], posture: postureSettings },
    gate: { locked: true, revision: 1 },
  };
}

/** A page of recorded elements: only what the monitor writes and reads. */
function fakeUi(initial = {}) {
  const elements = new Map();
  const element = (id) => {
    if (!elements.has(id)) {
      elements.set(id, { text: undefined, hidden: undefined, classes: new Set(), props: {}, refused: undefined });
    }
    return elements.get(id);
  };
  for (const [id, props] of Object.entries(initial)) Object.assign(element(id).props, props);
  const focusLog = [];
  return {
    text: (id, text) => {
      element(id).text = text;
    },
    status: (id, text, refused = false) => {
      element(id).text = text;
      element(id).refused = refused;
    },
    refuseField: (formId, statusId) => focusLog.push(`refuse ${formId} ${statusId}`),
    clearRefusal: (formId) => focusLog.push(`clear ${formId}`),
    refusedOf: (id) => element(id).refused,
    focusLog,
    hidden: (id, on) => {
      element(id).hidden = on;
    },
    cls: (id, name, on) => {
      if (on) element(id).classes.add(name);
      else element(id).classes.delete(name);
    },
    get: (id, property) => element(id).props[property],
    set: (id, property, value) => {
      element(id).props[property] = value;
    },
    textOf: (id) => element(id).text,
    hiddenOf: (id) => element(id).hidden,
    hasClass: (id, name) => element(id).classes.has(name),
    prop: (id, property) => element(id).props[property],
  };
}

/**
 * The monitor on stand-ins. `grant(args)` decides whether the core counts a
 * requested nudge; `fail[command]` makes the next call of that command fail
 * with the given message; `hold[command]` makes calls wait for a deferred.
 */
function harness({ postureSettings = posture(), stats, mode = 'posture', grant = () => true, ui: initialUi } = {}) {
  const ui = fakeUi(initialUi);
  const calls = [];
  const errors = [];
  const renders = [];
  const sounds = [];
  const fail = {};
  const hold = {};
  const clock = { page: 100000, wall: NOON };
  const state = {
    snapshot: snapshotWith(postureSettings, stats),
    cameraMode: mode,
    cameraStarting: false,
    cameraSession: 0,
    postureFailed: false,
    postureToggling: false,
    pendingPosture: emptyPendingPosture(TODAY),
    postureQueue: Promise.resolve(),
    lastPostureFeatures: null,
  };
  const core = {
    record_posture(args) {
      const next = structuredClone(state.snapshot);
      const stats = next.postureStats;
      if (args.day !== stats.day) return next;
      stats.goodSeconds += args.good;
      stats.badSeconds += args.bad;
      if (args.nudge && grant(args)) stats.nudges += 1;
      return next;
    },
    save_settings(args) {
      const next = structuredClone(state.snapshot);
      next.settings = structuredClone(args.settings);
      return next;
    },
    camera_state() {
      return null;
    },
  };
  const invoke = async (command, args) => {
    calls.push({ command, args: structuredClone(args) });
    if (hold[command]) await hold[command].promise;
    if (fail[command]) {
      const message = fail[command];
      delete fail[command];
      throw message;
    }
    return core[command](args);
  };
  const camera = {
    starts: 0,
    stops: 0,
    failures: [],
    next: null,
    running(label) {
      ui.cls('camera-stage', 'running', true);
      ui.hidden('live-chip', false);
      ui.text('camera-state', label);
    },
    start() {
      camera.starts += 1;
      return camera.next ? camera.next.promise : Promise.resolve();
    },
    stop() {
      camera.stops += 1;
      state.cameraSession += 1;
      state.cameraMode = 'off';
      state.cameraStarting = false;
      state.lastPostureFeatures = null;
    },
    fail(error) {
      camera.failures.push(error);
      if (state.cameraMode === 'posture') state.postureFailed = true;
      camera.stop();
    },
  };
  const monitor = createPostureMonitor({
    state,
    invoke,
    render: (snapshot) => {
      renders.push(snapshot);
      state.snapshot = snapshot;
    },
    showError: (error) => errors.push(error),
    describe: (error) => String(error),
    ui,
    camera,
    sound: () => ({
      prepare: () => sounds.push('prepare'),
      nudge: () => sounds.push('nudge'),
    }),
    pageClock: () => clock.page,
    wallClock: () => clock.wall,
    savedText: 'Saved on this device.',
  });
  const sent = (command) => calls.filter((call) => call.command === command).map((call) => call.args);
  return { state, monitor, ui, calls, sent, errors, renders, sounds, fail, hold, clock, camera };
}

/** Feeds frames `[pose, time]` without waiting for reports. */
function feed(h, frames) {
  for (const [pose, time] of frames) h.monitor.onFrame(pose, time, ASPECT);
}

/** Feeds frames, letting each report finish; returns the frame times at which a nudge was asked for. */
async function feedNudges(h, frames) {
  const asked = [];
  const nudgesSent = () => h.sent('record_posture').filter((args) => args.nudge).length;
  for (const [pose, time] of frames) {
    const before = nudgesSent();
    h.monitor.onFrame(pose, time, ASPECT);
    await h.state.postureQueue;
    if (nudgesSent() > before) asked.push(time);
  }
  return asked;
}

/** Frames every 500 ms from `from` to `to` (inclusive) with the same pose maker. */
function every500(make, from, to) {
  const frames = [];
  for (let time = from; time <= to; time += 500) frames.push([make(), time]);
  return frames;
}

describe('pure helpers', () => {
  test('header indicator by camera mode', () => {
    const cases = [
      ['posture', '● Posture camera · 2 fps'],
      ['workout', '● Workout camera'],
      ['off', 'Camera off'],
    ];
    for (const [mode, text] of cases) assert.equal(postureIndicatorText(mode), text, mode);
  });

  test('the form gives numbers, "HH:MM" quiet hours and keeps enabled and baseline', () => {
    const held = posture({ enabled: true, baseline: BASELINE });
    const record = postureFromForm(held, {
      sensitivity: '3',
      delaySeconds: '45',
      quietStart: '21:30',
      quietEnd: '06:15:00',
      sound: true,
      escalation: false,
      nudgeLimit: '4',
      exercise: 'jacks',
      target: '12',
    });
    assert.deepEqual(record, {
      enabled: true,
      baseline: BASELINE,
      sensitivity: 3,
      delaySeconds: 45,
      sound: true,
      quietStart: '21:30',
      quietEnd: '06:15',
      escalation: false,
      nudgeLimit: 4,
      exercise: 'jacks',
      target: 12,
    });
    assert.deepEqual(Object.keys(record), Object.keys(defaultPostureSettings()), 'settings key order');
    assert.equal(postureFromForm({ enabled: false, baseline: null }, record).baseline, null);
  });

  test('a nudge counts when the reply has more nudges than held for that day', () => {
    const reply = (day, nudges) => ({ postureStats: { day, nudges } });
    const cases = [
      [{ day: TODAY, nudges: 2 }, reply(TODAY, 3), true],
      [{ day: TODAY, nudges: 2 }, reply(TODAY, 2), false],
      [{ day: TODAY, nudges: 0 }, reply(TODAY, 0), false],
      [{ day: '2026-03-13', nudges: 4 }, reply(TODAY, 1), true],
      [{ day: '2026-03-13', nudges: 4 }, reply(TODAY, 0), false],
      [null, reply(TODAY, 1), true],
      [{ day: TODAY, nudges: 1 }, null, false],
    ];
    for (const [before, after, expected] of cases) {
      assert.equal(nudgeCounted(before, after), expected, JSON.stringify([before, after]));
    }
  });
});

describe('frames: accounting and the screen', () => {
  test('table of frame sequences and the seconds they add', () => {
    const up = uprightPosturePose;
    const down = slouchedPosturePose;
    const nobody = () => [];
    const cases = [
      ['first sample credits nothing', [[up, 0]], 0, 0],
      ['two upright samples 500 ms apart', [[up, 0], [up, 500]], 0.5, 0],
      ['upright for 2 s', every500(up, 0, 2000).map(([, t]) => [up, t]), 2, 0],
      ['a change of classification credits nothing', [[up, 0], [down, 500]], 0, 0],
      ['the next equal sample does', [[up, 0], [down, 500], [down, 1000]], 0, 0.5],
      ['a gap of 2.5 s is still contiguous', [[down, 0], [down, 2500]], 0, 2.5],
      ['a gap over 2.5 s credits nothing', [[down, 0], [down, 2501]], 0, 0],
      ['no face or shoulders: no seconds', [[nobody, 0], [nobody, 500], [nobody, 1000]], 0, 0],
      ['an older frame changes nothing', [[up, 1000], [up, 500], [up, 1500]], 0.5, 0],
    ];
    for (const [name, frames, good, bad] of cases) {
      const h = harness();
      feed(h, frames.map(([make, time]) => [make(), time]));
      assert.deepEqual(
        [h.state.pendingPosture.good, h.state.pendingPosture.bad, h.state.pendingPosture.day],
        [good, bad, TODAY],
        name,
      );
      assert.equal(h.sent('record_posture').length, 0, `${name}: nothing sent before a flush`);
    }
  });

  test('the state text, feedback, dot, angle and debug lines follow each sample', () => {
    const cases = [
      ['upright, calibrated', posture(), uprightPosturePose(), TEXTS.good, true, 'Posture: good'],
      ['slouched, calibrated', posture(), slouchedPosturePose(), TEXTS.bad, false, 'Posture: bad'],
      ['nobody in frame', posture(), [], TEXTS.unknown, false, 'Posture: unknown'],
      ['not calibrated yet', posture({ baseline: null }), uprightPosturePose(), TEXTS.uncalibrated, false, 'Posture: unknown'],
    ];
    for (const [name, settings, pose, text, valid, firstLine] of cases) {
      const h = harness({ postureSettings: settings });
      h.monitor.onFrame(pose, 1000, ASPECT);
      assert.equal(h.ui.textOf('posture-state'), text, name);
      assert.equal(h.ui.textOf('feedback'), text, name);
      assert.equal(h.ui.hasClass('feedback-dot', 'valid'), valid, name);
      assert.equal(h.ui.hiddenOf('placeholder'), true, name);
      assert.equal(h.ui.textOf('angle'), 'POSTURE · 2 fps', name);
      const lines = h.ui.textOf('debug-readout').split('\n');
      assert.equal(lines.length, 4, name);
      assert.equal(lines[0], firstLine, name);
      assert.equal(lines[3], 'Sampling: 2 fps · no images saved', name);
      assert.match(lines[1], pose.length ? /^Nose height: -?\d+\.\d\d shoulder widths$/ : /^Nose height: — shoulder widths$/, name);
    }
  });

  test('the newest measurement is kept with its time, and cleared by a frame without one', () => {
    const h = harness();
    h.monitor.onFrame(uprightPosturePose(), 4200, ASPECT);
    assert.equal(h.state.lastPostureFeatures.time, 4200);
    assert.deepEqual(h.state.lastPostureFeatures.features, BASELINE);
    h.monitor.onFrame([], 4700, ASPECT);
    assert.equal(h.state.lastPostureFeatures, null);
  });

  test('frames in another camera mode are dropped', () => {
    for (const mode of ['off', 'workout']) {
      const h = harness({ mode });
      feed(h, every500(slouchedPosturePose, 0, 40000));
      assert.deepEqual(h.state.pendingPosture, emptyPendingPosture(TODAY), mode);
      assert.equal(h.state.lastPostureFeatures, null, mode);
      assert.equal(h.ui.textOf('posture-state'), undefined, mode);
      assert.equal(h.calls.length, 0, mode);
    }
  });

  test('with posture mode off nothing is counted', () => {
    const h = harness({ postureSettings: posture({ enabled: false }) });
    feed(h, every500(uprightPosturePose, 0, 3000));
    assert.deepEqual([h.state.pendingPosture.good, h.state.pendingPosture.bad], [0, 0]);
  });

  test('the first sample of a new day sends the previous day first', async () => {
    const h = harness();
    feed(h, every500(uprightPosturePose, 0, 2000));
    h.clock.wall = new Date(2026, 2, 15, 0, 0, 1);
    feed(h, [[uprightPosturePose(), 2500], [uprightPosturePose(), 3000]]);
    await h.state.postureQueue;
    assert.deepEqual(h.sent('record_posture'), [{ day: TODAY, good: 2, bad: 0, nudge: false }]);
    assert.deepEqual(h.state.pendingPosture, { day: '2026-03-15', good: 1, bad: 0 });
  });
});

describe('nudges', () => {
  test('with a 30 s delay: the first after 30 s of slouching, the next 60 s after it', async () => {
    const h = harness({ postureSettings: posture({ delaySeconds: 30 }) });
    // Upright until 10 s, slouched from 10.5 s on.
    const frames = [...every500(uprightPosturePose, 0, 10000), ...every500(slouchedPosturePose, 10500, 140000)];
    assert.deepEqual(await feedNudges(h, frames), [40500, 100500]);
  });

  test('with a 5 s delay they are still 60 s apart', async () => {
    const h = harness({ postureSettings: posture({ delaySeconds: 5 }) });
    assert.deepEqual(await feedNudges(h, every500(slouchedPosturePose, 0, 130000)), [5000, 65000, 125000]);
  });

  test('a gap over 2.5 s restarts the streak', async () => {
    const h = harness({ postureSettings: posture({ delaySeconds: 5 }) });
    const frames = [...every500(slouchedPosturePose, 0, 4000), ...every500(slouchedPosturePose, 7000, 13000)];
    assert.deepEqual(await feedNudges(h, frames), [12000]);
  });

  test('quiet hours stop the nudge but not the seconds', async () => {
    const h = harness({ postureSettings: posture({ delaySeconds: 5, quietStart: '11:00', quietEnd: '13:00' }) });
    assert.deepEqual(await feedNudges(h, every500(slouchedPosturePose, 0, 20000)), []);
    assert.equal(h.state.pendingPosture.bad, 20);
  });

  test('a nudge sends the seconds so far with it and shows the notice when the core counts it', async () => {
    const cases = [
      // [sound on, core counts, notice shown, sounds played]
      [false, true, true, []],
      [true, true, true, ['prepare', 'nudge']],
      [true, false, false, []],
      [false, false, false, []],
    ];
    for (const [sound, counts, notice, sounds] of cases) {
      const name = `sound ${sound}, counted ${counts}`;
      const h = harness({ postureSettings: posture({ delaySeconds: 5, sound }), grant: () => counts });
      assert.deepEqual(await feedNudges(h, every500(slouchedPosturePose, 0, 5000)), [5000], name);
      await h.state.postureQueue;
      assert.deepEqual(h.sent('record_posture'), [{ day: TODAY, good: 0, bad: 5, nudge: true }], name);
      assert.equal(h.renders.length, 1, `${name}: the reply is rendered`);
      assert.equal(h.ui.hiddenOf('posture-nudge') === false, notice, name);
      assert.deepEqual(h.sounds, sounds, name);
      assert.deepEqual(h.state.pendingPosture, emptyPendingPosture(TODAY), name);
    }
  });

  test('"Got it" hides the notice', async () => {
    const h = harness({ postureSettings: posture({ delaySeconds: 5 }) });
    feed(h, every500(slouchedPosturePose, 0, 5000));
    await h.state.postureQueue;
    assert.equal(h.ui.hiddenOf('posture-nudge'), false);
    h.monitor.dismissNudge();
    assert.equal(h.ui.hiddenOf('posture-nudge'), true);
  });
});

describe('flush and the report queue', () => {
  test('nothing pending and no nudge sends nothing', async () => {
    const h = harness();
    await h.monitor.flush();
    await h.monitor.flush(false);
    assert.equal(h.calls.length, 0);
  });

  test('a nudge request is sent even with no seconds', async () => {
    const h = harness();
    await h.monitor.flush(true);
    assert.deepEqual(h.sent('record_posture'), [{ day: TODAY, good: 0, bad: 0, nudge: true }]);
  });

  test('the pending record is emptied at once and the reply rendered', async () => {
    const h = harness();
    feed(h, every500(uprightPosturePose, 0, 3000));
    const queue = h.monitor.flush();
    assert.deepEqual(h.state.pendingPosture, emptyPendingPosture(TODAY), 'emptied before the reply');
    assert.equal(queue, h.state.postureQueue, 'returns the queue');
    await queue;
    assert.deepEqual(h.sent('record_posture'), [{ day: TODAY, good: 3, bad: 0, nudge: false }]);
    assert.equal(h.state.snapshot.postureStats.goodSeconds, 3);
  });

  test('reports go one at a time, in order; samples meanwhile wait for the next flush', async () => {
    const h = harness();
    h.hold.record_posture = deferred();
    feed(h, every500(uprightPosturePose, 0, 2000));
    h.monitor.flush();
    feed(h, every500(slouchedPosturePose, 2500, 4000));
    h.monitor.flush();
    // Let the queue run as far as it can while the first reply is held.
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
    assert.equal(h.sent('record_posture').length, 1, 'the second waits for the first');
    feed(h, every500(slouchedPosturePose, 4500, 5000));
    assert.equal(h.state.pendingPosture.bad, 1, 'new seconds stay pending');
    const queue = h.state.postureQueue;
    h.hold.record_posture.resolve();
    await queue;
    assert.deepEqual(h.sent('record_posture'), [
      { day: TODAY, good: 2, bad: 0, nudge: false },
      { day: TODAY, good: 0, bad: 1.5, nudge: false },
    ]);
    assert.equal(h.state.snapshot.postureStats.goodSeconds, 2);
    assert.equal(h.state.snapshot.postureStats.badSeconds, 1.5);
  });

  test('a refused report becomes a global error; its seconds are dropped and the queue goes on', async () => {
    const h = harness();
    feed(h, every500(uprightPosturePose, 0, 2000));
    h.fail.record_posture = 'Invalid posture duration.';
    await h.monitor.flush();
    assert.deepEqual(h.errors, ['Invalid posture duration.']);
    assert.equal(h.renders.length, 0);
    feed(h, every500(uprightPosturePose, 2500, 3000));
    await h.monitor.flush();
    assert.deepEqual(h.sent('record_posture').map((args) => args.good), [2, 1]);
    assert.equal(h.state.snapshot.postureStats.goodSeconds, 1);
  });
});

describe('calibration', () => {
  test('only a sample younger than 2.5 s, taken by the posture camera, becomes the baseline', async () => {
    const cases = [
      // [age of the newest sample in ms or null, camera mode, saved]
      [0, 'posture', true],
      [2499, 'posture', true],
      [2500, 'posture', false],
      [3000, 'posture', false],
      [null, 'posture', false],
      [100, 'workout', false],
    ];
    for (const [age, mode, saved] of cases) {
      const name = `age ${age}, ${mode}`;
      const h = harness({ postureSettings: posture({ baseline: null }) });
      if (age !== null) h.monitor.onFrame(uprightPosturePose(), h.clock.page - age, ASPECT);
      h.state.cameraMode = mode;
      await h.monitor.calibrate();
      const saves = h.sent('save_settings');
      if (saved) {
        assert.equal(saves.length, 1, name);
        assert.deepEqual(saves[0].settings.posture.baseline, BASELINE, name);
        assert.deepEqual(h.state.snapshot.settings.posture.baseline, BASELINE, name);
        assert.equal(h.ui.textOf('calibration-status'), TEXTS.saved, name);
        assert.equal(h.ui.refusedOf('calibration-status'), false, name);
        assert.equal(h.ui.textOf('posture-save-status'), 'Saved on this device.', name);
      } else {
        assert.equal(saves.length, 0, `${name}: nothing saved`);
        assert.equal(h.ui.textOf('calibration-status'), TEXTS.retry, name);
        assert.equal(h.ui.refusedOf('calibration-status'), true, `${name}: shown as a refusal`);
      }
    }
  });

  test('a refused save shows its message beside the button', async () => {
    const h = harness({ postureSettings: posture({ baseline: null }) });
    h.monitor.onFrame(uprightPosturePose(), h.clock.page, ASPECT);
    h.fail.save_settings = 'Invalid posture calibration. Calibrate again.';
    await h.monitor.calibrate();
    assert.equal(h.ui.textOf('calibration-status'), 'Invalid posture calibration. Calibrate again.');
    assert.equal(h.ui.refusedOf('calibration-status'), true);
    assert.equal(h.state.snapshot.settings.posture.baseline, null);
  });
});

describe('saving posture options', () => {
  test('pending seconds are sent before the save, and the save restarts the streak', async () => {
    const h = harness({ postureSettings: posture({ delaySeconds: 5 }) });
    feed(h, every500(slouchedPosturePose, 0, 4000));
    await h.monitor.save(posture({ delaySeconds: 5, sensitivity: 1 }));
    assert.deepEqual(
      h.calls.map((call) => call.command),
      ['record_posture', 'save_settings'],
    );
    assert.equal(h.sent('record_posture')[0].bad, 4);
    assert.equal(h.state.snapshot.settings.posture.sensitivity, 1);
    assert.equal(h.ui.textOf('posture-save-status'), 'Saved on this device.');
    // Without the save the nudge would come at 5000 ms; now the streak starts again at 4500.
    assert.deepEqual(await feedNudges(h, every500(slouchedPosturePose, 4500, 10000)), [9500]);
  });

  test('the save keeps the other settings and replaces only the posture record', async () => {
    const h = harness();
    const before = structuredClone(h.state.snapshot.settings);
    await h.monitor.save(posture({ nudgeLimit: 7 }));
    const sent = h.sent('save_settings')[0].settings;
    assert.deepEqual({ ...sent, posture: undefined }, { ...before, posture: undefined });
    assert.equal(sent.posture.nudgeLimit, 7);
  });

  test('the form is read, saved, and a refusal shown in its status line', async () => {
    const fields = {
      'posture-sensitivity': { value: '1' },
      'posture-delay': { value: '5' },
      'quiet-start': { value: '23:00' },
      'quiet-end': { value: '06:30' },
      'posture-sound': { checked: true },
      'posture-escalation': { checked: true },
      'nudge-limit': { value: '2' },
      'quick-exercise': { value: 'situps' },
      'quick-target': { value: '8' },
    };
    const h = harness({ ui: fields });
    await h.monitor.submitForm();
    assert.deepEqual(h.sent('save_settings')[0].settings.posture, {
      enabled: true,
      baseline: BASELINE,
      sensitivity: 1,
      delaySeconds: 5,
      sound: true,
      quietStart: '23:00',
      quietEnd: '06:30',
      escalation: true,
      nudgeLimit: 2,
      exercise: 'situps',
      target: 8,
    });
    assert.equal(h.ui.textOf('posture-save-status'), 'Saved on this device.');
    assert.equal(h.ui.refusedOf('posture-save-status'), false);
    assert.deepEqual(h.ui.focusLog, ['clear posture-form'], 'a save that passes moves no focus');

    h.fail.save_settings = 'Check posture sensitivity, delay, quiet hours and quick-set target.';
    await h.monitor.submitForm();
    assert.equal(h.ui.textOf('posture-save-status'), 'Check posture sensitivity, delay, quiet hours and quick-set target.');
    assert.equal(h.ui.refusedOf('posture-save-status'), true, 'the refusal takes the error look');
    assert.deepEqual(h.ui.focusLog.slice(1), ['clear posture-form', 'refuse posture-form posture-save-status']);

    // The next save that passes takes the error look back.
    await h.monitor.submitForm();
    assert.equal(h.ui.textOf('posture-save-status'), 'Saved on this device.');
    assert.equal(h.ui.refusedOf('posture-save-status'), false);
  });

  test('filling the form shows the held options and the calibration prompt', () => {
    const cases = [
      [posture({ baseline: null, sensitivity: 3, delaySeconds: 90, sound: true }), 'Sit upright with your face and both shoulders in view, then click Calibrate. Keep the same camera position.'],
      [posture({ escalation: true, exercise: 'jacks', target: 20, nudgeLimit: 9 }), TEXTS.saved],
    ];
    for (const [settings, status] of cases) {
      const h = harness({ postureSettings: settings });
      h.monitor.fillForm();
      assert.deepEqual(
        [
          h.ui.prop('posture-sensitivity', 'value'),
          h.ui.prop('posture-delay', 'value'),
          h.ui.prop('quiet-start', 'value'),
          h.ui.prop('quiet-end', 'value'),
          h.ui.prop('posture-sound', 'checked'),
          h.ui.prop('posture-escalation', 'checked'),
          h.ui.prop('nudge-limit', 'value'),
          h.ui.prop('quick-exercise', 'value'),
          h.ui.prop('quick-target', 'value'),
        ],
        [
          String(settings.sensitivity),
          String(settings.delaySeconds),
          settings.quietStart,
          settings.quietEnd,
          settings.sound,
          settings.escalation,
          String(settings.nudgeLimit),
          settings.exercise,
          String(settings.target),
        ],
      );
      assert.equal(h.ui.textOf('calibration-status'), status);
    }
  });
});

describe('the switch', () => {
  test('switching off stops the posture camera, and no start happens while the save runs', async () => {
    const h = harness();
    h.hold.save_settings = deferred();
    const done = h.monitor.toggle(false);
    assert.equal(h.camera.stops, 1);
    assert.equal(h.state.postureToggling, true);
    await h.monitor.ensure();
    assert.equal(h.camera.starts, 0, 'a render meanwhile does not restart the camera');
    h.hold.save_settings.resolve();
    await done;
    assert.equal(h.state.postureToggling, false);
    assert.equal(h.sent('save_settings')[0].settings.posture.enabled, false);
    assert.equal(h.state.snapshot.settings.posture.enabled, false);
  });

  test('switching on clears a camera failure and saves', async () => {
    const h = harness({ postureSettings: posture({ enabled: false }), mode: 'off' });
    h.state.postureFailed = true;
    await h.monitor.toggle(true);
    assert.equal(h.state.postureFailed, false);
    assert.equal(h.camera.stops, 0);
    assert.equal(h.sent('save_settings')[0].settings.posture.enabled, true);
  });

  test('a refused save becomes a global error and the switch shows the held state again', async () => {
    const h = harness();
    h.fail.save_settings = 'Could not write settings.json: disk full';
    await h.monitor.toggle(false);
    assert.deepEqual(h.errors, ['Could not write settings.json: disk full']);
    assert.equal(h.ui.prop('posture-enabled', 'checked'), true);
    assert.equal(h.state.postureToggling, false);
  });
});

describe('starting and stopping posture monitoring', () => {
  test('starts only when enabled, the camera is off and nothing holds it back', async () => {
    const cases = [
      ['ready', {}, true],
      ['disabled', { enabled: false }, false],
      ['camera in a workout', { cameraMode: 'workout' }, false],
      ['a start under way', { cameraStarting: true }, false],
      ['failed before', { postureFailed: true }, false],
      ['being switched off', { postureToggling: true }, false],
      ['no snapshot', { snapshot: null }, false],
    ];
    for (const [name, setup, starts] of cases) {
      const h = harness({ mode: 'off', postureSettings: posture({ enabled: setup.enabled ?? true }) });
      for (const key of ['cameraMode', 'cameraStarting', 'postureFailed', 'postureToggling', 'snapshot']) {
        if (key in setup) h.state[key] = setup[key];
      }
      await h.monitor.ensure();
      assert.equal(h.camera.starts, starts ? 1 : 0, name);
      if (starts) {
        assert.equal(h.state.cameraMode, 'posture', name);
        assert.equal(h.state.cameraStarting, false, name);
        assert.equal(h.state.cameraSession, 1, name);
        assert.deepEqual(h.sent('camera_state'), [{ mode: 'posture' }], name);
        assert.equal(h.ui.textOf('camera-state'), 'POSTURE · 2 FPS', name);
        assert.equal(h.ui.hasClass('camera-stage', 'running'), true, name);
        assert.equal(h.ui.hiddenOf('live-chip'), false, name);
        assert.equal(h.ui.textOf('posture-indicator'), '● Posture camera · 2 fps', name);
        assert.equal(h.ui.prop('calibrate', 'disabled'), false, name);
      } else {
        assert.equal(h.sent('camera_state').length, 0, name);
      }
    }
  });

  test('while starting it says so; a stop meanwhile leaves it off', async () => {
    const h = harness({ mode: 'off' });
    h.camera.next = deferred();
    const starting = h.monitor.ensure();
    assert.equal(h.ui.textOf('camera-state'), 'STARTING POSTURE…');
    assert.equal(h.state.cameraStarting, true);
    await h.monitor.ensure();
    assert.equal(h.camera.starts, 1, 'no second start while one is under way');
    h.camera.stop();
    h.camera.next.resolve();
    await starting;
    assert.equal(h.state.cameraMode, 'off');
    assert.equal(h.sent('camera_state').length, 0);
    assert.notEqual(h.ui.textOf('camera-state'), 'POSTURE · 2 FPS');
  });

  test('a failed start goes to the camera failure path and holds off restarts until retry', async () => {
    const h = harness({ mode: 'off' });
    h.camera.next = deferred();
    const starting = h.monitor.ensure();
    h.camera.next.reject(new DOMException('Permission denied', 'NotAllowedError'));
    await starting;
    assert.equal(h.camera.failures.length, 1);
    assert.equal(h.state.postureFailed, true);
    await h.monitor.ensure();
    assert.equal(h.camera.starts, 1, 'no automatic restart');
    h.monitor.refreshDisplay();
    assert.equal(h.ui.hiddenOf('retry-posture'), false);

    h.camera.next = null;
    await h.monitor.retry();
    assert.equal(h.camera.starts, 2);
    assert.equal(h.state.postureFailed, false);
    assert.equal(h.state.cameraMode, 'posture');
    assert.equal(h.ui.hiddenOf('retry-posture'), true);
  });

  test('a failure of a start that was already replaced is ignored', async () => {
    const h = harness({ mode: 'off' });
    h.camera.next = deferred();
    const starting = h.monitor.ensure();
    h.camera.stop();
    h.camera.next.reject(new Error('late failure'));
    await starting;
    assert.equal(h.camera.failures.length, 0);
    assert.equal(h.state.postureFailed, false);
  });

  test('disabling while the posture camera runs stops it; a workout camera is left alone', async () => {
    const cases = [
      ['posture', 1],
      ['workout', 0],
      ['off', 0],
    ];
    for (const [mode, stops] of cases) {
      const h = harness({ mode, postureSettings: posture({ enabled: false }) });
      await h.monitor.ensure();
      assert.equal(h.camera.stops, stops, mode);
      assert.equal(h.camera.starts, 0, mode);
      assert.equal(h.ui.textOf('posture-state'), 'Posture mode is off.', mode);
    }
  });

  test('a new start resets the tracker, so a streak from an earlier run does not carry over', async () => {
    const h = harness({ mode: 'off', postureSettings: posture({ delaySeconds: 5 }) });
    await h.monitor.ensure();
    feed(h, every500(slouchedPosturePose, 0, 4000));
    h.camera.stop();
    await h.monitor.ensure();
    assert.deepEqual(await feedNudges(h, every500(slouchedPosturePose, 4500, 9500)), [9500]);
  });
});

describe("today's figures", () => {
  test('combine the held totals of today with the seconds not yet sent', () => {
    const cases = [
      ['nothing yet', {}, [0, 0], '—', '0 min tracked · 0 nudges today · visible, calibrated time only'],
      ['held only', { goodSeconds: 540, badSeconds: 60, nudges: 2 }, [0, 0], '90%', '10 min tracked · 2 nudges today · visible, calibrated time only'],
      ['held and pending', { goodSeconds: 60, badSeconds: 0, nudges: 1 }, [0, 60], '50%', '2 min tracked · 1 nudges today · visible, calibrated time only'],
      ['held from yesterday', { day: '2026-03-13', goodSeconds: 600, badSeconds: 600, nudges: 5 }, [30, 0], '100%', '1 min tracked · 0 nudges today · visible, calibrated time only'],
    ];
    for (const [name, stats, [good, bad], percent, time] of cases) {
      const h = harness({ stats });
      h.state.pendingPosture = { day: TODAY, good, bad };
      h.monitor.refreshDisplay();
      assert.equal(h.ui.textOf('posture-percent'), percent, name);
      assert.equal(h.ui.textOf('posture-time'), time, name);
    }
  });

  test('the switch, the buttons and the header follow the page state', () => {
    const cases = [
      ['posture', false, true, false, false, '● Posture camera · 2 fps'],
      ['workout', false, true, true, false, '● Workout camera'],
      ['off', true, true, true, true, 'Camera off'],
      ['off', false, false, true, false, 'Camera off'],
    ];
    for (const [mode, failed, enabled, calibrateDisabled, retryShown, indicator] of cases) {
      const name = `${mode}, failed ${failed}, enabled ${enabled}`;
      const h = harness({ mode, postureSettings: posture({ enabled }) });
      h.state.postureFailed = failed;
      h.monitor.refreshDisplay();
      assert.equal(h.ui.prop('posture-enabled', 'checked'), enabled, name);
      assert.equal(h.ui.prop('calibrate', 'disabled'), calibrateDisabled, name);
      assert.equal(h.ui.hiddenOf('retry-posture'), !retryShown, name);
      assert.equal(h.ui.textOf('posture-indicator'), indicator, name);
      // One dot in the header: the indicator's own while a camera runs, else the plain one.
      assert.equal(h.ui.hiddenOf('local-dot'), mode !== 'off', name);
    }
  });
});
