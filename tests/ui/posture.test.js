import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  postureFeatures,
  classifyPosture,
  postureTolerance,
  inQuietHours,
  PostureTracker,
  baselineFromFeatures,
  calibrationBaseline,
  calibrationPromptText,
  defaultPostureSettings,
  postureStateText,
  postureDebugLines,
  postureSummary,
} from '../../ui/assets/logic/posture.js';

const CALIBRATION_RETRY = 'Show your nose and both shoulders clearly, then try Calibrate again.';
const CALIBRATION_SAVED =
  'Upright baseline saved on this device. Recalibrate if you move the camera or your chair.';

const close = (actual, expected, message) =>
  assert.ok(Math.abs(actual - expected) < 1e-9, `${message ?? ''} expected ${expected}, got ${actual}`);

const seen = (x, y, extra = {}) => ({ x, y, visibility: 0.9, ...extra });

/**
 * A 33-landmark pose with only the given points set (others invisible).
 * Points: nose, ls/rs (left/right shoulder), le/re (left/right ear).
 */
function makePose({ nose, ls, rs, le, re } = {}) {
  const pose = Array.from({ length: 33 }, () => ({ x: 0.5, y: 0.5, visibility: 0.1 }));
  if (nose !== undefined) pose[0] = nose;
  if (le !== undefined) pose[7] = le;
  if (re !== undefined) pose[8] = re;
  if (ls !== undefined) pose[11] = ls;
  if (rs !== undefined) pose[12] = rs;
  return pose;
}

const BASE_POINTS = {
  nose: seen(0.5, 0.3),
  ls: seen(0.65, 0.5),
  rs: seen(0.35, 0.5),
  le: seen(0.58, 0.3),
  re: seen(0.42, 0.3),
};

/** A seated pose whose head sits `drop` frame heights lower than upright. */
function seated(drop = 0, spread = 1) {
  const half = 0.15 * spread;
  return makePose({
    nose: seen(0.5, 0.3 + drop),
    ls: seen(0.5 + half, 0.5),
    rs: seen(0.5 - half, 0.5),
    le: seen(0.58, 0.3 + drop),
    re: seen(0.42, 0.3 + drop),
  });
}

describe('postureFeatures', () => {
  test('measures nose height, ear offsets, tilt and width in shoulder widths', () => {
    const cases = [
      {
        name: 'level shoulders, 4:3',
        pose: makePose(BASE_POINTS),
        aspect: 4 / 3,
        expected: { noseHeight: 0.5, earOffsets: [-0.07 * (4 / 3) / 0.4, 0.07 * (4 / 3) / 0.4], tilt: 0, width: 0.4 },
      },
      {
        name: 'level shoulders, 16:9',
        pose: makePose(BASE_POINTS),
        aspect: 16 / 9,
        expected: { noseHeight: 0.375, earOffsets: [-0.23333333333333336, 0.23333333333333336], tilt: 0, width: 0.5333333333333333 },
      },
      {
        name: 'left shoulder lower than the right',
        pose: makePose({ ...BASE_POINTS, ls: seen(0.65, 0.52), rs: seen(0.35, 0.48) }),
        aspect: 4 / 3,
        expected: {
          noseHeight: 0.4975185951049946,
          earOffsets: [-0.232175344382331, 0.2321753443823308],
          tilt: 0.09950371902099892,
          width: 0.4019950248448356,
        },
      },
    ];
    for (const { name, pose, aspect, expected } of cases) {
      const features = postureFeatures(pose, aspect);
      assert.deepEqual(Object.keys(features), ['noseHeight', 'earOffsets', 'tilt', 'width'], name);
      close(features.noseHeight, expected.noseHeight, `${name} noseHeight`);
      close(features.tilt, expected.tilt, `${name} tilt`);
      close(features.width, expected.width, `${name} width`);
      close(features.earOffsets[0], expected.earOffsets[0], `${name} left ear`);
      close(features.earOffsets[1], expected.earOffsets[1], `${name} right ear`);
    }
  });

  test('uses a 4:3 frame when no aspect factor is given', () => {
    const pose = makePose(BASE_POINTS);
    assert.deepEqual(postureFeatures(pose), postureFeatures(pose, 4 / 3));
    assert.notDeepEqual(postureFeatures(pose), postureFeatures(pose, 1));
  });

  test('an ear that is not usable gives null for its side only', () => {
    const cases = [
      { name: 'left ear hidden', points: { le: seen(0.58, 0.3, { visibility: 0.2 }) }, nulls: [true, false] },
      { name: 'right ear absent', points: { re: null }, nulls: [false, true] },
      { name: 'right ear off frame', points: { re: seen(-0.01, 0.3) }, nulls: [false, true] },
      { name: 'both ears unsure', points: { le: seen(0.58, 0.3, { presence: 0.4 }), re: seen(0.42, 0.3, { presence: 0.1 }) }, nulls: [true, true] },
    ];
    for (const { name, points, nulls } of cases) {
      const features = postureFeatures(makePose({ ...BASE_POINTS, ...points }));
      assert.ok(features, name);
      assert.deepEqual(features.earOffsets.map((value) => value === null), nulls, name);
      for (const value of features.earOffsets) {
        if (value !== null) assert.ok(Number.isFinite(value), name);
      }
    }
  });

  test('gives none without a usable nose and shoulders, a valid aspect factor or enough width', () => {
    const cases = [
      { name: 'empty pose', pose: [], aspect: 4 / 3 },
      { name: 'no pose at all', pose: null, aspect: 4 / 3 },
      { name: 'nose hidden', pose: makePose({ ...BASE_POINTS, nose: seen(0.5, 0.3, { visibility: 0.49 }) }) },
      { name: 'nose without visibility', pose: makePose({ ...BASE_POINTS, nose: { x: 0.5, y: 0.3 } }) },
      { name: 'left shoulder missing', pose: makePose({ ...BASE_POINTS, ls: null }) },
      { name: 'right shoulder not present', pose: makePose({ ...BASE_POINTS, rs: seen(0.35, 0.5, { presence: 0.3 }) }) },
      { name: 'right shoulder past the frame edge', pose: makePose({ ...BASE_POINTS, rs: seen(1.0001, 0.5) }) },
      { name: 'left shoulder at NaN', pose: makePose({ ...BASE_POINTS, ls: seen(Number.NaN, 0.5) }) },
      { name: 'aspect 0', pose: makePose(BASE_POINTS), aspect: 0 },
      { name: 'negative aspect', pose: makePose(BASE_POINTS), aspect: -4 / 3 },
      { name: 'NaN aspect', pose: makePose(BASE_POINTS), aspect: Number.NaN },
      { name: 'infinite aspect', pose: makePose(BASE_POINTS), aspect: Infinity },
      {
        name: 'shoulders 0.0799 apart',
        pose: makePose({ ...BASE_POINTS, ls: seen(0.53995, 0.5), rs: seen(0.46005, 0.5) }),
        aspect: 1,
      },
    ];
    for (const { name, pose, aspect = 4 / 3 } of cases) {
      assert.equal(postureFeatures(pose, aspect), null, name);
    }
  });

  test('accepts landmarks on the frame edge, missing presence and shoulders just over 0.08 apart', () => {
    const cases = [
      { name: 'nose on the top edge', points: { nose: seen(0.5, 0) }, aspect: 4 / 3 },
      { name: 'shoulder on the right edge', points: { ls: seen(1, 0.5) }, aspect: 4 / 3 },
      { name: 'no presence given', points: { nose: { x: 0.5, y: 0.3, visibility: 0.5 } }, aspect: 4 / 3 },
      { name: 'shoulders 0.0801 apart', points: { ls: seen(0.54005, 0.5), rs: seen(0.45995, 0.5) }, aspect: 1 },
    ];
    for (const { name, points, aspect } of cases) {
      assert.notEqual(postureFeatures(makePose({ ...BASE_POINTS, ...points }), aspect), null, name);
    }
  });
});

describe('classifyPosture', () => {
  const baseline = { noseHeight: 0.5, earOffsets: [-0.2, 0.2], tilt: 0, width: 0.5 };
  const sample = (changes = {}) => ({ ...baseline, earOffsets: [...baseline.earOffsets], ...changes });

  test('table of samples against one baseline', () => {
    const cases = [
      ['no sample', null, baseline, 2, 'unknown'],
      ['no baseline', sample(), null, 2, 'unknown'],
      ['same posture', sample(), baseline, 2, 'good'],
      ['width ratio 0.64', sample({ width: 0.32 }), baseline, 2, 'unknown'],
      ['width ratio 0.65', sample({ width: 0.325 }), baseline, 2, 'good'],
      ['width ratio 1.5', sample({ width: 0.75 }), baseline, 2, 'good'],
      ['width ratio 1.51', sample({ width: 0.755 }), baseline, 2, 'unknown'],
      ['nose 0.23 lower, relaxed', sample({ noseHeight: 0.27 }), baseline, 1, 'good'],
      ['nose 0.25 lower, relaxed', sample({ noseHeight: 0.25 }), baseline, 1, 'bad'],
      ['nose 0.16 lower, balanced', sample({ noseHeight: 0.34 }), baseline, 2, 'good'],
      ['nose 0.18 lower, balanced', sample({ noseHeight: 0.32 }), baseline, 2, 'bad'],
      ['nose 0.10 lower, sensitive', sample({ noseHeight: 0.4 }), baseline, 3, 'good'],
      ['nose 0.12 lower, sensitive', sample({ noseHeight: 0.38 }), baseline, 3, 'bad'],
      ['nose 0.5 higher', sample({ noseHeight: 1 }), baseline, 3, 'good'],
      ['tilt +0.16, balanced', sample({ tilt: 0.16 }), baseline, 2, 'good'],
      ['tilt +0.18, balanced', sample({ tilt: 0.18 }), baseline, 2, 'bad'],
      ['tilt -0.18, balanced', sample({ tilt: -0.18 }), baseline, 2, 'bad'],
      ['left ear 0.18 further, balanced', sample({ earOffsets: [-0.38, 0.2] }), baseline, 2, 'bad'],
      ['right ear 0.18 closer, balanced', sample({ earOffsets: [-0.2, 0.02] }), baseline, 2, 'bad'],
      ['right ear 0.16 off, balanced', sample({ earOffsets: [-0.2, 0.36] }), baseline, 2, 'good'],
      ['left ear unseen now', sample({ earOffsets: [null, 0.2] }), baseline, 3, 'good'],
      [
        'left ear unseen at calibration',
        sample({ earOffsets: [5, 0.2] }),
        { ...baseline, earOffsets: [null, 0.2] },
        3,
        'good',
      ],
      [
        'right ear seen in both, left missing in baseline',
        sample({ earOffsets: [5, 0.5] }),
        { ...baseline, earOffsets: [null, 0.2] },
        3,
        'bad',
      ],
      ['sensitivity 0 acts as relaxed', sample({ noseHeight: 0.27 }), baseline, 0, 'good'],
      ['sensitivity 0 acts as relaxed (bad)', sample({ noseHeight: 0.25 }), baseline, 0, 'bad'],
      ['sensitivity 7 acts as sensitive', sample({ noseHeight: 0.38 }), baseline, 7, 'bad'],
      ['sensitivity 7 acts as sensitive (good)', sample({ noseHeight: 0.4 }), baseline, 7, 'good'],
      ['baseline without width', sample(), { ...baseline, width: 0 }, 2, 'unknown'],
    ];
    for (const [name, features, base, sensitivity, expected] of cases) {
      assert.equal(classifyPosture(features, base, sensitivity), expected, name);
    }
  });

  test('tolerance per sensitivity, limited to 1..3', () => {
    const cases = [
      [1, 0.24],
      [2, 0.17],
      [3, 0.11],
      [0, 0.24],
      [-5, 0.24],
      [4, 0.11],
      [2.4, 0.17],
      [2.6, 0.11],
      [undefined, 0.17],
    ];
    for (const [sensitivity, tolerance] of cases) {
      assert.equal(postureTolerance(sensitivity), tolerance, `sensitivity ${sensitivity}`);
    }
  });

  test('leaning in until the shoulders look 1.6 times as wide gives "unknown"', () => {
    const baselineFeatures = postureFeatures(seated());
    const cases = [
      [1.6, 'unknown'],
      [1.4, 'good'],
      [0.6, 'unknown'],
      [0.7, 'good'],
    ];
    for (const [spread, expected] of cases) {
      const features = postureFeatures(seated(0, spread));
      for (const sensitivity of [1, 2, 3]) {
        // Wider shoulders also shrink the head's measures; only the ratio decides "unknown".
        const result = classifyPosture(features, baselineFeatures, sensitivity);
        if (expected === 'unknown') assert.equal(result, 'unknown', `spread ${spread}`);
        else assert.notEqual(result, 'unknown', `spread ${spread}`);
      }
    }
  });
});

describe('inQuietHours', () => {
  const at = (hours, minutes, seconds = 0) => new Date(2024, 2, 5, hours, minutes, seconds);

  test('table of windows and times', () => {
    const cases = [
      ['22:00', '07:00', at(21, 59), false],
      ['22:00', '07:00', at(21, 59, 59), false],
      ['22:00', '07:00', at(22, 0), true],
      ['22:00', '07:00', at(23, 30), true],
      ['22:00', '07:00', at(0, 0), true],
      ['22:00', '07:00', at(6, 59), true],
      ['22:00', '07:00', at(6, 59, 59), true],
      ['22:00', '07:00', at(7, 0), false],
      ['22:00', '07:00', at(12, 0), false],
      ['09:00', '17:00', at(8, 59), false],
      ['09:00', '17:00', at(9, 0), true],
      ['09:00', '17:00', at(16, 59), true],
      ['09:00', '17:00', at(17, 0), false],
      ['09:00', '17:00', at(23, 0), false],
      ['13:00', '13:00', at(13, 0), false],
      ['13:00', '13:00', at(12, 59), false],
      ['13:00', '13:00', at(0, 0), false],
      ['00:00', '00:00', at(0, 0), false],
      ['23:59', '00:00', at(23, 59), true],
      ['23:59', '00:00', at(0, 0), false],
      [' 7:00', '09:00', at(7, 0), true],
      ['7', '09:00', at(8, 0), false],
      ['25:00', '09:00', at(8, 0), false],
    ];
    for (const [start, end, time, expected] of cases) {
      const label = `${start}-${end} at ${time.toTimeString().slice(0, 8)}`;
      assert.equal(inQuietHours(time, start, end), expected, label);
      assert.equal(inQuietHours(time.getTime(), start, end), expected, `${label} (epoch ms)`);
    }
  });

  test('an unreadable time is never quiet', () => {
    assert.equal(inQuietHours(Number.NaN, '22:00', '07:00'), false);
    assert.equal(inQuietHours(new Date(Number.NaN), '00:00', '23:59'), false);
  });
});

describe('PostureTracker', () => {
  const baseline = postureFeatures(seated());
  const POSES = { good: seated(), bad: seated(0.1), none: [] };
  const NOON = new Date(2024, 2, 5, 12, 0, 0).getTime();

  const settings = (changes = {}) => ({
    ...defaultPostureSettings(),
    enabled: true,
    baseline,
    ...changes,
  });

  /**
   * Feeds samples `[time, kind]`; the wall clock runs from `clockStart` with
   * the frame time. Returns the results with their times.
   */
  function feed(tracker, samples, options = settings(), clockStart = NOON) {
    return samples.map(([time, kind]) => ({
      time,
      ...tracker.update(POSES[kind], time, options, new Date(clockStart + time)),
    }));
  }

  /** `kind` samples every `period` ms over [from, to]. */
  const every = (period, from, to, kind = 'bad') => {
    const samples = [];
    for (let time = from; time <= to; time += period) samples.push([time, kind]);
    return samples;
  };

  const nudgeTimes = (results) => results.filter((result) => result.nudge).map((result) => result.time);
  const sum = (results, key) => results.reduce((total, result) => total + result[key], 0);

  test('nudges while slouching continuously: after the delay, then at least 60 s apart', () => {
    const cases = [
      { delay: 30, period: 700, until: 160000, expected: [30100, 90300, 150500] },
      { delay: 30, period: 500, until: 100000, expected: [30000, 90000] },
      { delay: 5, period: 500, until: 130000, expected: [5000, 65000, 125000] },
      { delay: 60, period: 1000, until: 130000, expected: [60000, 120000] },
      { delay: 120, period: 500, until: 250000, expected: [120000, 240000] },
      { delay: 600, period: 500, until: 700000, expected: [600000] },
    ];
    for (const { delay, period, until, expected } of cases) {
      const tracker = new PostureTracker();
      const results = feed(tracker, every(period, 0, until), settings({ delaySeconds: delay }));
      assert.deepEqual(nudgeTimes(results), expected, `delay ${delay} s, every ${period} ms`);
    }
  });

  test('the streak starts at the first bad sample, not at the first sample', () => {
    const tracker = new PostureTracker();
    const results = feed(tracker, [...every(500, 0, 9500, 'good'), ...every(500, 10000, 50000)]);
    assert.deepEqual(nudgeTimes(results), [40000]);
  });

  test('a break in the slouch restarts the streak', () => {
    const cases = [
      { name: 'one good sample', gap: [[20000, 'good']], resume: 20500, expected: [50500] },
      { name: 'one sample without a pose', gap: [[20000, 'none']], resume: 20500, expected: [50500] },
      { name: 'a gap of 2.6 s', gap: [], resume: 22100, expected: [52100] },
      { name: 'a gap of exactly 2.5 s', gap: [], resume: 22000, expected: [30000] },
    ];
    for (const { name, gap, resume, expected } of cases) {
      const tracker = new PostureTracker();
      const samples = [...every(500, 0, 19500), ...gap, ...every(500, resume, resume + 40000)];
      assert.deepEqual(nudgeTimes(feed(tracker, samples)), expected, name);
    }
  });

  test('credits the time since the previous sample only when the classification repeats', () => {
    const tracker = new PostureTracker();
    const steps = [
      // time, pose, classification, good, bad
      [0, 'good', 'good', 0, 0],
      [500, 'good', 'good', 0.5, 0],
      [1000, 'bad', 'bad', 0, 0],
      [1500, 'bad', 'bad', 0, 0.5],
      [2000, 'none', 'unknown', 0, 0],
      [2500, 'none', 'unknown', 0, 0],
      [3000, 'good', 'good', 0, 0],
      [3500, 'good', 'good', 0.5, 0],
      [6100, 'good', 'good', 0, 0],
      [6600, 'good', 'good', 0.5, 0],
      [9100, 'good', 'good', 2.5, 0],
      [9600, 'bad', 'bad', 0, 0],
      [10300, 'bad', 'bad', 0, 0.7],
    ];
    for (const [time, kind, classification, good, bad] of steps) {
      const result = tracker.update(POSES[kind], time, settings(), new Date(NOON + time));
      assert.equal(result.classification, classification, `at ${time}`);
      close(result.goodSeconds, good, `good at ${time}`);
      close(result.badSeconds, bad, `bad at ${time}`);
      assert.equal(result.nudge, false, `at ${time}`);
      assert.equal(result.features === null, kind === 'none', `features at ${time}`);
    }
  });

  test('a sample that is not later than the previous one changes nothing', () => {
    const cases = [1000, 999, Number.NaN, Infinity, -Infinity, undefined];
    for (const time of cases) {
      const tracker = new PostureTracker();
      tracker.update(POSES.good, 500, settings(), new Date(NOON));
      tracker.update(POSES.good, 1000, settings(), new Date(NOON));
      const stale = tracker.update(POSES.bad, time, settings(), new Date(NOON));
      assert.equal(stale.classification, 'unknown', `time ${time}`);
      assert.equal(stale.goodSeconds + stale.badSeconds, 0, `time ${time}`);
      assert.equal(stale.nudge, false, `time ${time}`);
      assert.deepEqual(stale.features, postureFeatures(POSES.bad), `time ${time}`);
      // The good run continues as if the stale sample never came.
      const next = tracker.update(POSES.good, 1500, settings(), new Date(NOON));
      close(next.goodSeconds, 0.5, `after time ${time}`);
    }
  });

  test('a stale sample does not break a bad streak', () => {
    const tracker = new PostureTracker();
    const samples = every(500, 0, 40000);
    samples.splice(21, 0, [10000, 'good']);
    assert.deepEqual(nudgeTimes(feed(tracker, samples)), [30000]);
  });

  test('quiet hours stop nudges but not the counting of seconds', () => {
    const clock = (hours, minutes, seconds) => new Date(2024, 2, 5, hours, minutes, seconds).getTime();
    const cases = [
      { name: 'slouch running into quiet hours', start: clock(21, 59, 40), window: ['22:00', '07:00'], expected: [] },
      { name: 'quiet hours ending mid-slouch', start: clock(6, 59, 50), window: ['22:00', '07:00'], expected: [40000] },
      { name: 'well inside quiet hours', start: clock(23, 30, 0), window: ['22:00', '07:00'], expected: [] },
      { name: 'equal start and end', start: clock(13, 0, 0), window: ['13:00', '13:00'], expected: [30000] },
    ];
    for (const { name, start, window, expected } of cases) {
      const tracker = new PostureTracker();
      const options = settings({ quietStart: window[0], quietEnd: window[1] });
      const results = feed(tracker, every(500, 0, 60000), options, start);
      assert.deepEqual(nudgeTimes(results), expected, name);
      close(sum(results, 'badSeconds'), 60, name);
    }
  });

  test('with posture mode off nothing is credited and no nudge is due', () => {
    const tracker = new PostureTracker();
    const results = feed(tracker, [...every(500, 0, 5000, 'good'), ...every(500, 5500, 100000)], settings({ enabled: false }));
    assert.equal(results.at(-1).classification, 'bad');
    assert.equal(results[3].classification, 'good');
    assert.equal(sum(results, 'goodSeconds') + sum(results, 'badSeconds'), 0);
    assert.deepEqual(nudgeTimes(results), []);
  });

  test('without a baseline every sample is "unknown"', () => {
    const tracker = new PostureTracker();
    const results = feed(tracker, every(500, 0, 60000), settings({ baseline: null }));
    assert.ok(results.every((result) => result.classification === 'unknown'));
    assert.ok(results.every((result) => result.features !== null));
    assert.equal(sum(results, 'goodSeconds') + sum(results, 'badSeconds'), 0);
    assert.deepEqual(nudgeTimes(results), []);
  });

  test('uses the sensitivity of the settings', () => {
    // A head 0.06 frame heights lower is 0.15 shoulder widths: bad only when sensitive.
    const cases = [
      [1, 'good'],
      [2, 'good'],
      [3, 'bad'],
    ];
    for (const [sensitivity, expected] of cases) {
      const tracker = new PostureTracker();
      const result = tracker.update(seated(0.06), 0, settings({ sensitivity }), new Date(NOON));
      assert.equal(result.classification, expected, `sensitivity ${sensitivity}`);
    }
  });

  test('passes the aspect factor on to the measurement', () => {
    const tracker = new PostureTracker();
    const result = tracker.update(POSES.good, 0, settings(), new Date(NOON), 16 / 9);
    assert.deepEqual(result.features, postureFeatures(POSES.good, 16 / 9));
    assert.equal(result.classification, 'good');
    const unusable = new PostureTracker().update(POSES.good, 0, settings(), new Date(NOON), 0);
    assert.equal(unusable.features, null);
    assert.equal(unusable.classification, 'unknown');
  });

  test('reset forgets the streak, the last sample and the last nudge', () => {
    const tracker = new PostureTracker();
    const options = settings({ delaySeconds: 5 });
    const before = feed(tracker, every(500, 0, 6000), options);
    assert.deepEqual(nudgeTimes(before), [5000]);
    // A nudge starts the streak over from its own time.
    assert.equal(tracker.lastNudge, 5000);
    assert.equal(tracker.badSince, 5000);

    tracker.reset();
    assert.equal(tracker.lastTime, null);
    assert.equal(tracker.previous, 'unknown');
    assert.equal(tracker.badSince, null);
    assert.equal(tracker.lastNudge, -Infinity);

    const after = feed(tracker, every(500, 6500, 20000), options);
    assert.equal(after[0].badSeconds, 0);
    close(after[1].badSeconds, 0.5);
    // Without the reset the next nudge would wait until 65000.
    assert.deepEqual(nudgeTimes(after), [11500]);
  });
});

describe('calibration', () => {
  const features = postureFeatures(seated());
  const latest = { features, time: 10000 };

  test('takes only a fresh sample while the posture camera runs', () => {
    const cases = [
      { name: 'just taken', latest, now: 10000, mode: 'posture', saves: true },
      { name: '2.499 s old', latest, now: 12499, mode: 'posture', saves: true },
      { name: '2.5 s old', latest, now: 12500, mode: 'posture', saves: false },
      { name: '3 s old', latest, now: 13000, mode: 'posture', saves: false },
      { name: 'no sample', latest: null, now: 10000, mode: 'posture', saves: false },
      { name: 'sample without features', latest: { features: null, time: 10000 }, now: 10000, mode: 'posture', saves: false },
      { name: 'workout camera', latest, now: 10000, mode: 'workout', saves: false },
      { name: 'camera off', latest, now: 10000, mode: 'off', saves: false },
    ];
    for (const { name, latest: sample, now, mode, saves } of cases) {
      const result = calibrationBaseline(sample, now, mode);
      if (saves) {
        assert.deepEqual(result.baseline, features, name);
        assert.equal(result.message, undefined, name);
      } else {
        assert.equal(result.baseline, null, name);
        assert.equal(result.message, CALIBRATION_RETRY, name);
      }
    }
  });

  test('the baseline is an own copy in the saved field order', () => {
    const source = { width: 0.3, tilt: 0.01, earOffsets: [null, 0.2], noseHeight: 0.6 };
    const baseline = baselineFromFeatures(source);
    assert.deepEqual(Object.keys(baseline), ['noseHeight', 'earOffsets', 'tilt', 'width']);
    assert.equal(JSON.stringify(baseline), '{"noseHeight":0.6,"earOffsets":[null,0.2],"tilt":0.01,"width":0.3}');
    source.earOffsets[1] = 9;
    assert.deepEqual(baseline.earOffsets, [null, 0.2]);
  });

  test('a saved baseline classifies its own sample as good', () => {
    const { baseline } = calibrationBaseline(latest, 10100, 'posture');
    for (const sensitivity of [1, 2, 3]) {
      assert.equal(classifyPosture(features, baseline, sensitivity), 'good');
    }
  });

  test('form text depends on whether a baseline is saved', () => {
    assert.equal(calibrationPromptText(features), CALIBRATION_SAVED);
    assert.equal(
      calibrationPromptText(null),
      'Sit upright with your face and both shoulders in view, then click Calibrate. Keep the same camera position.',
    );
  });
});

describe('texts and figures for the posture view', () => {
  test('state text by classification and baseline', () => {
    const cases = [
      ['good', true, 'Comfortably upright. Keep it easy.'],
      ['bad', true, 'A little slouch detected. Waiting before nudging…'],
      ['unknown', true, 'Tracking paused. Show face and both shoulders, or recalibrate after moving.'],
      ['good', false, 'Ready to calibrate your upright position.'],
      ['unknown', false, 'Ready to calibrate your upright position.'],
    ];
    for (const [classification, hasBaseline, text] of cases) {
      assert.equal(postureStateText(classification, hasBaseline), text, `${classification} ${hasBaseline}`);
    }
  });

  test('debug readout lines', () => {
    const cases = [
      [
        { classification: 'bad', features: { noseHeight: 0.3125, tilt: -0.004, earOffsets: [null, null], width: 0.3 } },
        ['Posture: bad', 'Nose height: 0.31 shoulder widths', 'Shoulder tilt: -0.00', 'Sampling: 2 fps · no images saved'],
      ],
      [
        { classification: 'unknown', features: null },
        ['Posture: unknown', 'Nose height: — shoulder widths', 'Shoulder tilt: —', 'Sampling: 2 fps · no images saved'],
      ],
    ];
    for (const [result, lines] of cases) {
      assert.deepEqual(postureDebugLines(result), lines);
    }
  });

  test("today's figures combine the core's totals with the seconds not yet sent", () => {
    const today = '2024-03-05';
    const yesterday = '2024-03-04';
    const tail = ' nudges today · visible, calibrated time only';
    const cases = [
      {
        name: 'both today',
        stats: { day: today, goodSeconds: 90, badSeconds: 30, nudges: 2 },
        pending: { day: today, good: 15, bad: 15 },
        expected: { good: 105, bad: 45, nudges: 2, percentText: '70%', timeText: `3 min tracked · 2${tail}` },
      },
      {
        name: 'core totals from yesterday',
        stats: { day: yesterday, goodSeconds: 900, badSeconds: 300, nudges: 5 },
        pending: { day: today, good: 30, bad: 0 },
        expected: { good: 30, bad: 0, nudges: 0, percentText: '100%', timeText: `1 min tracked · 0${tail}` },
      },
      {
        name: 'pending seconds from yesterday',
        stats: { day: today, goodSeconds: 0, badSeconds: 0, nudges: 0 },
        pending: { day: yesterday, good: 20, bad: 5 },
        expected: { good: 0, bad: 0, nudges: 0, percentText: '—', timeText: `0 min tracked · 0${tail}` },
      },
      {
        name: 'rounded to whole numbers',
        stats: { day: today, goodSeconds: 40, badSeconds: 20, nudges: 1 },
        pending: { day: today, good: 0, bad: 29 },
        expected: { good: 40, bad: 49, nudges: 1, percentText: '45%', timeText: `1 min tracked · 1${tail}` },
      },
      {
        name: 'no statistics yet',
        stats: null,
        pending: { day: today, good: 0, bad: 0 },
        expected: { good: 0, bad: 0, nudges: 0, percentText: '—', timeText: `0 min tracked · 0${tail}` },
      },
    ];
    for (const { name, stats, pending, expected } of cases) {
      assert.deepEqual(postureSummary(stats, pending, today), expected, name);
    }
  });

  test('default posture options are a fresh record each time', () => {
    const first = defaultPostureSettings();
    assert.deepEqual(first, {
      enabled: false,
      baseline: null,
      sensitivity: 2,
      delaySeconds: 30,
      sound: false,
      quietStart: '22:00',
      quietEnd: '07:00',
      escalation: false,
      nudgeLimit: 3,
      exercise: 'squats',
      target: 5,
    });
    first.enabled = true;
    assert.equal(defaultPostureSettings().enabled, false);
  });
});
