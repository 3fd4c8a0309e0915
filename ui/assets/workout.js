// Seam: replaced by the full module; keeps the frame runnable meanwhile.
//
// What the rest of the page uses from the workout module:
//   updatePanel()                 render step 5: fill the rep panel, the exercise
//                                 picker, set mode, caption, progress, guide and
//                                 start/stop buttons from the held snapshot, then
//                                 refresh the posture display.
//   checkCompletion(completedNow) render step 9: stop a finished workout and
//                                 celebrate when the render completed the set.
//   celebrate(), hideCelebration()
//   startWorkout(), onWorkoutResult(result)
//   attachWorkoutHandlers()       start-up: wire start/stop, the exercise picker
//                                 and "Lock now".
//   soundPlayer                   the page's SoundPlayer; the render sets `muted`.
// This stand-in shows the panel's numbers and texts but starts no camera.

import { invokeCommand } from './bridge.js';
import { stopCamera } from './camera.js';
import { refreshPostureDisplay } from './posture-monitor.js';
import { byId, renderSnapshot, setHidden, setText, showGlobalError } from './render.js';
import { activeSet, EXERCISE_LABELS, state } from './state.js';

export const soundPlayer = {
  muted: false,
  prepare() {},
  rep() {},
  nudge() {},
  success() {},
};

export function updatePanel() {
  const snapshot = state.snapshot;
  if (!snapshot) return;
  const set = activeSet(snapshot);
  if (!set.some((entry) => entry.exercise === state.currentExercise) && set.length > 0) {
    state.currentExercise = set[0].exercise;
  }
  const entry = set.find((item) => item.exercise === state.currentExercise) || { target: 0 };
  const reps = snapshot.gate.exerciseReps || {};
  const done = reps[state.currentExercise] || 0;
  setText('rep-count', String(done));
  setText('target-count', String(entry.target));

  const picker = byId('exercise-picker');
  const signature = JSON.stringify([set, reps, state.currentExercise]);
  if (picker.dataset.signature !== signature) {
    picker.dataset.signature = signature;
    picker.replaceChildren(
      ...set.map((item) => {
        const button = document.createElement('button');
        button.type = 'button';
        button.dataset.exercise = item.exercise;
        button.setAttribute('aria-pressed', String(item.exercise === state.currentExercise));
        const count = document.createElement('span');
        count.textContent = `${reps[item.exercise] || 0}/${item.target}`;
        button.append(EXERCISE_LABELS[item.exercise], ' ', count);
        return button;
      }),
    );
  }

  setText(
    'set-mode',
    snapshot.gate.quickSet
      ? 'POSTURE RESET · QUICK SET'
      : snapshot.settings.unlockMode === 'all'
        ? 'MIXED SET · COMPLETE EVERY EXERCISE'
        : 'YOUR CHOICE · COMPLETE ONE EXERCISE',
  );
  const label = EXERCISE_LABELS[state.currentExercise];
  setText(
    'rep-caption',
    state.celebrationTimer !== null
      ? 'promise kept. Well done.'
      : snapshot.gate.locked
        ? `${label.toLowerCase()} to unlock`
        : snapshot.gate.emergencyUsed
          ? 'emergency unlock · fresh start tomorrow'
          : 'done. Go make something good.',
  );
  const width = entry.target > 0 ? Math.min(100, (done / entry.target) * 100) : 0;
  byId('progress-fill').style.width = `${width}%`;
  const bar = byId('progress-fill').parentElement;
  bar.setAttribute('aria-valuenow', String(done));
  bar.setAttribute('aria-valuemax', String(entry.target));
  setText('today-count', String(snapshot.gate.repsToday));
  setText('lock-time', snapshot.settings.lockTime);
  setHidden(
    'start-camera',
    state.cameraMode === 'workout' || !snapshot.gate.locked || done >= entry.target,
  );
  setHidden('stop-camera', state.cameraMode !== 'workout');
  refreshPostureDisplay();
}

export function checkCompletion() {}

export function celebrate() {}

export function hideCelebration() {
  if (state.celebrationTimer !== null) clearTimeout(state.celebrationTimer);
  state.celebrationTimer = null;
  setHidden('celebration', true);
}

export function startWorkout() {}

export function onWorkoutResult() {}

export function attachWorkoutHandlers() {
  byId('exercise-picker').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-exercise]');
    if (!button) return;
    if (state.cameraMode === 'workout') stopCamera();
    state.currentExercise = button.dataset.exercise;
    if (state.snapshot) renderSnapshot(state.snapshot);
  });
  byId('lock-now').addEventListener('click', async () => {
    stopCamera();
    try {
      renderSnapshot(await invokeCommand('lock_now'));
      setText('feedback', 'Fresh set. Start the camera when you’re ready.');
    } catch (error) {
      showGlobalError(error);
    }
  });
}
