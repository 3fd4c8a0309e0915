// Cost of one counter update per camera frame, in Node: each exercise's
// counter fed the synthetic workout (a full movement every 1500 ms, a frame
// every 50 ms) for a long stretch, timed per frame. Prints Markdown.
//
// usage: node bench/ui/counter-bench.mjs [frames per exercise]

import { performance } from 'node:perf_hooks';

import { EXERCISES, createCounter } from '../../ui/assets/logic/counting.js';
import { SYNTHETIC_ASPECT, TICK_MS, syntheticWorkoutPose } from '../../ui/assets/logic/synthetic.js';

const frames = Number(process.argv[2] ?? 200000);

function run(exercise) {
  // The poses are made first, so only the counter is timed.
  const poses = [];
  for (let i = 0; i < 3000; i++) poses.push(syntheticWorkoutPose(exercise, i * TICK_MS));
  const counter = createCounter(exercise);
  let reps = 0;
  const start = performance.now();
  for (let i = 0; i < frames; i++) {
    // The clock runs on while the poses repeat (3000 frames hold whole cycles).
    const result = counter.update(poses[i % poses.length], i * TICK_MS, SYNTHETIC_ASPECT);
    if (result.counted) reps += 1;
  }
  const elapsed = performance.now() - start;
  return { nsPerFrame: (elapsed * 1e6) / frames, reps };
}

// A first pass lets the engine compile the hot code.
for (const exercise of EXERCISES) run(exercise);

console.log(`| Counter (${frames} frames, node ${process.version}) | ns per update | repetitions counted | expected |`);
console.log('|---|---|---|---|');
for (const exercise of EXERCISES) {
  const { nsPerFrame, reps } = run(exercise);
  const expected = Math.floor((frames * TICK_MS) / 1500);
  console.log(`| ${exercise} | ${nsPerFrame.toFixed(0)} | ${reps} | ${expected} |`);
}
