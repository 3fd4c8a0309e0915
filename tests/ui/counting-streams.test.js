// Whole workouts: streams of synthetic poses with the imperfections of a
// real camera (uneven frame times, jittering landmarks, a short dropout, a
// frame missing a landmark the counter needs) must count exactly the
// repetitions they contain.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EXERCISES, createCounter } from '../../ui/assets/logic/counting.js';
import { SYNTHETIC_ASPECT, syntheticPose } from '../../ui/assets/logic/synthetic.js';

const PERIOD = 2000;

/** Seeded generator, so that every run sees the same noise. */
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const smooth = (u) => u * u * (3 - 2 * u);

/** A repetition every 2000 ms: still at the top, down over 400 ms, a short hold, up over 400 ms. */
function level(time) {
  const p = time % PERIOD;
  if (p < 600) return 0;
  if (p < 1000) return smooth((p - 600) / 400);
  if (p < 1200) return 1;
  if (p < 1600) return 1 - smooth((p - 1200) / 400);
  return 0;
}

// A landmark each counter needs, removed from one frame.
const needed = { pushups: 15, squats: 25, situps: 23, jacks: 28 };

/**
 * Runs `reps` repetitions through a fresh counter at about 15 frames a second.
 * Returns how many were counted in each repetition's period.
 */
function workout(exercise, { reps, seed, jitter = 0.004, dropout = true, missing = true }) {
  const next = random(seed);
  const counter = createCounter(exercise);
  const countedIn = new Array(reps).fill(0);
  let time = 0;
  let dropped = 0;
  let incomplete = 0;
  while (time < reps * PERIOD) {
    const pose = syntheticPose(exercise, level(time)).map((p) => ({
      ...p,
      x: p.x + (next() - 0.5) * 2 * jitter,
      y: p.y + (next() - 0.5) * 2 * jitter,
    }));
    let frame = pose;
    // the second repetition loses the person for 150 ms on the way down
    if (dropout && time >= PERIOD + 700 && time < PERIOD + 850) {
      frame = [];
      dropped += 1;
    }
    // the third repetition misses one needed landmark at the bottom
    if (missing && time >= 2 * PERIOD + 1050 && time < 2 * PERIOD + 1130) {
      frame = pose.map((p, i) => (i === needed[exercise] ? undefined : p));
      incomplete += 1;
    }
    const result = counter.update(frame, time, SYNTHETIC_ASPECT);
    if (frame.length === 0) assert.equal(result.valid, false);
    if (result.counted) countedIn[Math.floor(time / PERIOD)] += 1;
    time += 58 + Math.floor(next() * 17); // 58 to 74 ms
  }
  if (dropout) assert.ok(dropped >= 2, 'the dropout spans frames');
  if (missing) assert.ok(incomplete >= 1, 'a frame misses a landmark');
  return { countedIn, counter };
}

test('each exercise counts exactly the repetitions of a noisy stream', () => {
  for (const exercise of EXERCISES) {
    for (const seed of [1, 2, 3]) {
      const { countedIn, counter } = workout(exercise, { reps: 6, seed });
      assert.deepEqual(countedIn, [1, 1, 1, 1, 1, 1], `${exercise}, seed ${seed}`);
      assert.equal(counter.reps, 6);
    }
  }
});

test('a still person in the starting position counts nothing', () => {
  for (const exercise of EXERCISES) {
    const next = random(7);
    const counter = createCounter(exercise);
    for (let time = 0; time < 20000; time += 66) {
      const pose = syntheticPose(exercise, 0).map((p) => ({ ...p, x: p.x + (next() - 0.5) * 0.008, y: p.y + (next() - 0.5) * 0.008 }));
      counter.update(pose, time, SYNTHETIC_ASPECT);
    }
    assert.equal(counter.reps, 0, exercise);
  }
});

test('half repetitions never count', () => {
  for (const exercise of EXERCISES) {
    const counter = createCounter(exercise);
    // down only to a quarter of the full depth, ten times
    for (let time = 0; time < 10 * PERIOD; time += 66) {
      counter.update(syntheticPose(exercise, level(time) * 0.25), time, SYNTHETIC_ASPECT);
    }
    assert.equal(counter.reps, 0, exercise);
  }
});
