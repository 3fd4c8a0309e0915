import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CYCLE_MS, SYNTHETIC_ASPECT, TICK_MS, cycleLevel, syntheticPose, syntheticWorkoutPose,
} from '../../ui/assets/logic/synthetic.js';
import { EXERCISES, createCounter, measure } from '../../ui/assets/logic/counting.js';
import { jointAngle, landmarkValid } from '../../ui/assets/logic/pose.js';

test('the movement level follows the 1500 ms cycle', () => {
  const cases = [
    [0, 0], [399, 0], [400, 0.5], [599, 0.5], [600, 1], [775, 1], [950, 1], [951, 0.5], [1150, 0.5],
    [1151, 0], [1499, 0], [1500, 0], [1900, 0.5], [2100, 1], [2500, 0.5], [2700, 0], [15000 + 650, 1],
  ];
  for (const [time, level] of cases) assert.equal(cycleLevel(time), level, `${time} ms`);
  assert.equal(CYCLE_MS, 1500);
  assert.equal(TICK_MS, 50);
  assert.equal(SYNTHETIC_ASPECT, 4 / 3);
});

test('every synthetic pose has 33 landmarks inside the frame with visibility and presence', () => {
  for (const exercise of EXERCISES) {
    for (const level of [0, 0.25, 0.5, 0.75, 1]) {
      const pose = syntheticPose(exercise, level);
      assert.equal(pose.length, 33);
      pose.forEach((p, i) => {
        for (const k of ['x', 'y', 'visibility', 'presence']) {
          assert.equal(typeof p[k], 'number', `${exercise} ${level} #${i} ${k}`);
        }
        assert.ok(p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1, `${exercise} ${level} #${i} outside the frame`);
        assert.ok(p.visibility >= 0 && p.visibility <= 1 && p.presence >= 0 && p.presence <= 1);
      });
    }
    assert.deepEqual(syntheticPose(exercise, -1), syntheticPose(exercise, 0), 'levels are clamped');
    assert.deepEqual(syntheticPose(exercise, 2), syntheticPose(exercise, 1));
    assert.deepEqual(syntheticWorkoutPose(exercise, 700), syntheticPose(exercise, 1));
  }
  assert.throws(() => syntheticPose('burpees', 0));
});

test('the starting pose calibrates and the full depth moves every signal far enough', () => {
  // push-ups: the elbow angle of both arms
  const elbow = (level) => {
    const p = syntheticPose('pushups', level);
    return jointAngle(p[11], p[13], p[15], SYNTHETIC_ASPECT);
  };
  assert.ok(elbow(0) >= 115 + 8, `top elbow ${elbow(0)}`);
  assert.ok(elbow(0) - elbow(1) >= 35 + 12, 'depth reached with room to spare');
  assert.ok(elbow(1) < elbow(0.5) && elbow(0.5) < elbow(0));

  const depth = { squats: [40, 0.4], situps: [35, 0.45] };
  for (const exercise of ['squats', 'situps']) {
    const top = measure(exercise, syntheticPose(exercise, 0), SYNTHETIC_ASPECT);
    const bottom = measure(exercise, syntheticPose(exercise, 1), SYNTHETIC_ASPECT);
    assert.deepEqual(top.map((m) => m.key), ['left-angle', 'left-travel', 'right-angle', 'right-travel'], exercise);
    assert.ok(top.every((m) => m.calibrate), `${exercise} starting pose calibrates`);
    assert.ok(bottom.every((m) => !m.calibrate), `${exercise} full depth does not`);
    top.forEach((m, i) => {
      assert.ok(bottom[i].raw - m.raw >= depth[exercise][m.threshold], `${exercise} ${m.key} depth`);
    });
  }
  const opening = [0, 0.5, 1].map((l) => measure('jacks', syntheticPose('jacks', l), SYNTHETIC_ASPECT));
  assert.deepEqual(opening.map((m) => m.map((x) => [x.raw, x.calibrate])), [[[0, true]], [[0.5, false]], [[1, false]]]);
});

test('fed every 50 ms, each counter counts exactly one repetition per 1500 ms cycle', () => {
  const cycles = 8;
  for (const exercise of EXERCISES) {
    const counter = createCounter(exercise);
    const countedIn = new Array(cycles).fill(0);
    for (let t = 0; t < cycles * CYCLE_MS; t += TICK_MS) {
      const result = counter.update(syntheticWorkoutPose(exercise, t), t, SYNTHETIC_ASPECT);
      assert.equal(result.valid, true, `${exercise} at ${t}`);
      assert.ok(result.debug.visible.length > 0);
      if (result.counted) countedIn[Math.floor(t / CYCLE_MS)] += 1;
    }
    assert.deepEqual(countedIn, new Array(cycles).fill(1), exercise);
    assert.equal(counter.reps, cycles);
  }
});

test('the synthetic landmarks the skeleton draws are valid', () => {
  const drawn = [0, 7, 8, 11, 13, 15, 12, 14, 16];
  for (const exercise of ['squats', 'situps', 'jacks']) {
    const pose = syntheticPose(exercise, 0);
    for (const i of [11, 12, 13, 14, 15, 16, 23, 24, 25, 26, 27, 28]) assert.ok(landmarkValid(pose[i]), `${exercise} #${i}`);
  }
  const pushup = syntheticPose('pushups', 0);
  for (const i of drawn) assert.ok(landmarkValid(pushup[i]), `pushups #${i}`);
});
