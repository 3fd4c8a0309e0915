// The set's progress as the locked page words it for a person: how far each
// exercise of the current set has come and what opens the gate.

/** The page's labels of the exercises. */
export const EXERCISE_LABELS = Object.freeze({
  pushups: 'Push-ups',
  squats: 'Squats',
  situps: 'Sit-ups',
  jacks: 'Jumping jacks',
});

/** One exercise of the set: its label, its count (never above the target) and its target. */
export function exerciseProgress(status) {
  return status.exercises.map(({ exercise, target }) => ({
    label: EXERCISE_LABELS[exercise],
    done: Math.min(status.exerciseReps[exercise] ?? 0, target),
    target,
  }));
}

/** What opens the gate, in words. */
export function unlockRule(status) {
  if (status.exercises.length === 1) return 'Finish this set to open the gate.';
  return status.unlockMode === 'all'
    ? 'Finish every exercise to open the gate.'
    : 'Finish any one of these exercises to open the gate.';
}

/** "Push-ups 3 of 10 · Squats 0 of 20". */
export function progressLine(status) {
  return exerciseProgress(status)
    .map(({ label, done, target }) => `${label} ${done} of ${target}`)
    .join(' · ');
}

/** "1 rep today", "14 reps today". */
export function repsTodayLine(status) {
  return `${status.repsToday} ${status.repsToday === 1 ? 'rep' : 'reps'} today`;
}
