// The synthetic workout of the browser preview (`?demo=1`): instead of
// opening a camera, a timer feeds synthetic poses to the workout the way the
// pose camera would. `stopCamera` ends it.
//
//   startSyntheticWorkout({ exercise, canvas, onResult })
//       every 50 ms: the next pose of the 1500 ms movement cycle, on a clock
//       that starts at 0 and advances 50 ms per tick, through a fresh counter
//       of the exercise; the skeleton is drawn and the result handed on.
//   stopSyntheticFeed()

import { createCounter } from '../logic/counting.js';
import {
  SYNTHETIC_ASPECT, SYNTHETIC_HEIGHT, SYNTHETIC_WIDTH, TICK_MS, syntheticWorkoutPose,
} from '../logic/synthetic.js';
import { drawSkeleton } from './skeleton.js';

let timer = null;

function sizeCanvas(canvas) {
  if (!canvas) return;
  if (canvas.width !== SYNTHETIC_WIDTH) canvas.width = SYNTHETIC_WIDTH;
  if (canvas.height !== SYNTHETIC_HEIGHT) canvas.height = SYNTHETIC_HEIGHT;
}

/** Ends the running feed, if any. */
export function stopSyntheticFeed() {
  if (timer !== null) {
    clearInterval(timer);
    timer = null;
  }
}

/** Whether a feed is running. */
export function syntheticFeedRunning() {
  return timer !== null;
}

/**
 * One synthetic workout: returns the function that runs one tick (the timer
 * calls it; tests call it directly).
 */
export function syntheticWorkoutTicker({ exercise, canvas, onResult }) {
  const counter = createCounter(exercise);
  let clock = 0;
  return () => {
    const time = clock;
    clock += TICK_MS;
    const pose = syntheticWorkoutPose(exercise, time);
    const result = counter.update(pose, time, SYNTHETIC_ASPECT);
    sizeCanvas(canvas);
    drawSkeleton(canvas, pose, result.valid);
    onResult(result);
    return result;
  };
}

/** Starts the synthetic workout feed for an exercise. */
export function startSyntheticWorkout(options) {
  stopSyntheticFeed();
  const tick = syntheticWorkoutTicker(options);
  timer = setInterval(tick, TICK_MS);
}
