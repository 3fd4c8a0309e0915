// The workout: the rep panel and exercise picker drawn from the snapshot,
// starting the camera for the current exercise, showing the counter's
// coaching and tracking data, reporting each counted repetition to the core
// in order, stopping when the exercise or the set is done, and the
// celebration when the gate opens.
//
// Used by the rest of the page:
//   updatePanel()                  render step 5
//   checkCompletion(completedNow)  render step 9
//   celebrate(), hideCelebration()
//   startWorkout()                 the start button; also after a change of camera
//   onWorkoutResult(result)        each counter result from the camera or the synthetic feed
//   attachWorkoutHandlers()        start-up

import { onCameraError, poseCamera, showCameraRunning, stopCamera } from '../camera/camera.js';
import { startSyntheticWorkout } from '../camera/synthetic-feed.js';
import { byId, setAttribute, setClass, setHidden, setText, showGlobalError } from '../dom/dom.js';
import { exerciseTable } from '../logic/counting.js';
import { activeSet, EXERCISE_LABELS, state } from '../logic/state.js';
import { invokeCommand, syntheticMode } from '../shell/bridge.js';
import { ensurePosture, refreshPostureDisplay } from './posture-monitor.js';
import { renderSnapshot } from './render.js';
import { soundPlayer } from './sound-player.js';

export const WORKOUT_TEXTS = Object.freeze({
  celebrating: 'promise kept. Well done.',
  toUnlock: ' to unlock',
  emergencyCaption: 'emergency unlock · fresh start tomorrow',
  doneCaption: 'done. Go make something good.',
  quickSet: 'POSTURE RESET · QUICK SET',
  mixedSet: 'MIXED SET · COMPLETE EVERY EXERCISE',
  anySet: 'YOUR CHOICE · COMPLETE ONE EXERCISE',
  emergencyDone: 'Unlocked for this cycle. Come back tomorrow.',
  movementDone: 'Movement complete. Choose the next exercise to finish your mixed set.',
  setDone: 'Set complete. Your distractions are unlocked.',
  starting: 'STARTING…',
  onDevice: 'ON DEVICE',
  preview: 'PREVIEW',
  opening: 'Opening your camera and local pose model…',
  stopped: 'Camera stopped. Your counted reps are saved.',
  freshSet: 'Fresh set. Start the camera when you’re ready.',
  setComplete: '✓ Set complete',
});

/** Pieces of confetti and how long the celebration stays. */
export const CONFETTI_PIECES = 28;
export const CELEBRATION_MS = 2000;
const CONFETTI_COLORS = Object.freeze(['#1d6b45', '#c2410c', '#123a2c', '#e8efdf']);

/** The entry of the current exercise in the active set, its done count and target. */
export function currentProgress(snapshot, exercise) {
  const set = activeSet(snapshot);
  const entry = set.find((item) => item.exercise === exercise) || null;
  const reps = (snapshot && snapshot.gate.exerciseReps) || {};
  return { entry, done: reps[exercise] || 0, target: entry ? entry.target : 0 };
}

/** The caption under the rep count. */
export function repCaption(gate, exercise, celebrating) {
  if (celebrating) return WORKOUT_TEXTS.celebrating;
  if (gate.locked) return `${EXERCISE_LABELS[exercise].toLowerCase()}${WORKOUT_TEXTS.toUnlock}`;
  if (gate.emergencyUsed) return WORKOUT_TEXTS.emergencyCaption;
  return WORKOUT_TEXTS.doneCaption;
}

/** The eyebrow above the picker: which kind of set this is. */
export function setModeText(snapshot) {
  if (snapshot.gate.quickSet) return WORKOUT_TEXTS.quickSet;
  return snapshot.settings.unlockMode === 'all' ? WORKOUT_TEXTS.mixedSet : WORKOUT_TEXTS.anySet;
}

/** The feedback shown when a workout ends because the exercise or the set is done. */
export function completionFeedback(gate) {
  if (gate.emergencyUsed) return WORKOUT_TEXTS.emergencyDone;
  return gate.locked ? WORKOUT_TEXTS.movementDone : WORKOUT_TEXTS.setDone;
}

/** The angle readout: "92° elbow", "— opening". */
export function angleText(angle, exercise) {
  const joint = exerciseTable[exercise].joint;
  const value = typeof angle === 'number' && Number.isFinite(angle) ? String(Math.round(angle)) : '—';
  return `${value}${joint === 'opening' ? '' : '°'} ${joint}`;
}

const fixed = (value, digits) =>
  typeof value === 'number' && Number.isFinite(value) ? value.toFixed(digits) : '—';

/** The lines of the debug readout for one counter result. */
export function debugLines(result, exercise) {
  const debug = result.debug || {};
  const lines = [
    `Side: ${debug.side || 'none'} · phase: ${result.phase}`,
    `Angle: ${fixed(result.angle, 1)}° EMA / ${fixed(debug.rawAngle, 1)}° raw`,
  ];
  if (exercise === 'pushups') {
    lines.push(`Shoulder travel: ${fixed(debug.shoulderTravel, 2)} widths (down ≥0.22 / return ≤0.07)`);
    lines.push(`Signals: arm ${debug.anglePhase} · shoulders ${debug.travelPhase}`);
  }
  const visible = Array.isArray(debug.visible) && debug.visible.length > 0 ? debug.visible.join(', ') : 'none';
  lines.push(`Visible (≥0.50): ${visible}`);
  lines.push(exercise === 'pushups' ? 'Hips / ankles: optional · arm excursion ≥35°' : exerciseTable[exercise].hint);
  if (Array.isArray(debug.signals)) lines.push(...debug.signals);
  const gap = Number.isFinite(debug.dropoutMs) ? Math.round(debug.dropoutMs) : 0;
  lines.push(`Pose gap: ${gap} ms · ${result.valid ? 'tracking' : 'waiting for landmarks'}`);
  lines.push(`Last rep: ${debug.countedBy || '—'} · count ${result.reps}`);
  return lines;
}

/** The 28 pieces of the confetti burst: flight, turn, delay and colour of each. */
export function confettiPieces() {
  return Array.from({ length: CONFETTI_PIECES }, (_, k) => {
    const direction = (k * 2 * Math.PI) / CONFETTI_PIECES;
    const distance = 110 + (k % 4) * 37;
    const round = (value) => Math.round(value * 100) / 100 + 0;
    return {
      dx: round(Math.cos(direction) * distance),
      dy: round(Math.sin(direction) * distance),
      turn: k * 47,
      delay: (k % 3) * 30,
      color: CONFETTI_COLORS[k % 4],
    };
  });
}

function guideStep(number, title, text) {
  const item = document.createElement('li');
  item.className = 'guide-step';
  const badge = document.createElement('span');
  badge.className = 'step';
  badge.textContent = String(number);
  const body = document.createElement('div');
  const heading = document.createElement('strong');
  heading.textContent = title;
  const paragraph = document.createElement('p');
  paragraph.textContent = text;
  body.append(heading, paragraph);
  item.append(badge, body);
  return item;
}

function updateGuide(exercise) {
  const guide = document.querySelector('.guide-body');
  if (!guide || guide.dataset.exercise === exercise) return;
  const entry = exerciseTable[exercise];
  guide.dataset.exercise = exercise;
  guide.replaceChildren(
    guideStep(1, `${entry.label} · camera placement`, entry.hint),
    guideStep(2, 'Find your starting position', entry.start),
    guideStep(3, 'Finish the full movement', entry.active),
  );
}

function updatePicker(set, reps) {
  const picker = byId('exercise-picker');
  const signature = JSON.stringify([set, reps, state.currentExercise]);
  if (picker.dataset.signature === signature) return;
  picker.dataset.signature = signature;
  picker.replaceChildren(
    ...set.map((item) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.dataset.exercise = item.exercise;
      button.setAttribute('aria-pressed', String(item.exercise === state.currentExercise));
      const count = document.createElement('span');
      count.className = 'picker-count';
      count.textContent = `${reps[item.exercise] || 0}/${item.target}`;
      button.append(`${EXERCISE_LABELS[item.exercise]} `, count);
      return button;
    }),
  );
}

/** Fills the rep panel, picker, guide and buttons from the held snapshot. */
export function updatePanel() {
  const snapshot = state.snapshot;
  if (!snapshot) return;
  const set = activeSet(snapshot);
  if (set.length > 0 && !set.some((entry) => entry.exercise === state.currentExercise)) {
    state.currentExercise = set[0].exercise;
  }
  const { done, target } = currentProgress(snapshot, state.currentExercise);
  const gate = snapshot.gate;
  setText('rep-count', String(done));
  setText('target-count', String(target));
  updatePicker(set, gate.exerciseReps || {});
  setText('set-mode', setModeText(snapshot));
  setText('placement-hint', exerciseTable[state.currentExercise].hint);
  updateGuide(state.currentExercise);
  refreshPostureDisplay();
  setText('rep-caption', repCaption(gate, state.currentExercise, state.celebrationTimer !== null));

  const fill = byId('progress-fill');
  const width = target > 0 ? Math.min(100, (done / target) * 100) : 0;
  const widthText = `${width}%`;
  if (fill.style.width !== widthText) fill.style.width = widthText;
  const bar = fill.parentElement;
  setAttribute(bar, 'aria-valuenow', String(done));
  setAttribute(bar, 'aria-valuemax', String(target));

  // The note nudges towards a first repetition; an open gate needs none.
  setHidden(document.querySelector('#pushups-view .sticky'), !gate.locked);

  setText('today-count', String(gate.repsToday));
  setText('lock-time', snapshot.settings.lockTime);
  setHidden(
    'start-camera',
    state.cameraMode === 'workout' ||
      (state.cameraStarting && state.cameraMode !== 'posture') ||
      !gate.locked ||
      done >= target,
  );
  setHidden('stop-camera', state.cameraMode !== 'workout');
}

/** Ends a workout whose exercise or set is done; celebrates when this render opened the gate. */
export function checkCompletion(completedNow) {
  const snapshot = state.snapshot;
  if (!snapshot) return;
  const { done, target } = currentProgress(snapshot, state.currentExercise);
  if (state.cameraMode === 'workout' && (!snapshot.gate.locked || done >= target)) {
    stopCamera();
    setHidden('start-camera', true);
    setText('feedback', completionFeedback(snapshot.gate));
    const feedback = byId('feedback');
    bringIntoView(feedback.closest('.camera-footer') || feedback);
  }
  if (completedNow) celebrate();
}

/**
 * Scrolls the page just enough to show an element that may sit below the
 * fold (the camera footer does at the window's starting size).
 */
function bringIntoView(element) {
  if (!element || typeof element.scrollIntoView !== 'function') return;
  const still = typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  element.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: still ? 'auto' : 'smooth' });
}

/** Ends the celebration. */
export function hideCelebration() {
  if (state.celebrationTimer !== null) clearTimeout(state.celebrationTimer);
  state.celebrationTimer = null;
  setHidden('celebration', true);
}

/** Two seconds of "Promise kept." with confetti and the success chord. */
export function celebrate() {
  hideCelebration();
  const confetti = byId('confetti');
  confetti.replaceChildren(
    ...confettiPieces().map((piece) => {
      const element = document.createElement('i');
      element.style.setProperty('--dx', `${piece.dx}px`);
      element.style.setProperty('--dy', `${piece.dy}px`);
      element.style.setProperty('--turn', `${piece.turn}deg`);
      element.style.setProperty('--delay', `${piece.delay}ms`);
      element.style.backgroundColor = piece.color;
      return element;
    }),
  );
  setHidden('celebration', false);
  setText('gate-status', WORKOUT_TEXTS.setComplete);
  setText('rep-caption', WORKOUT_TEXTS.celebrating);
  soundPlayer.success();
  state.celebrationTimer = setTimeout(() => {
    hideCelebration();
    if (state.snapshot) renderSnapshot(state.snapshot);
  }, CELEBRATION_MS);
}

/** Starts the camera (or the synthetic feed) for the current exercise. */
export async function startWorkout() {
  const snapshot = state.snapshot;
  if (!snapshot || !snapshot.gate.locked) return;
  if (state.cameraStarting && state.cameraMode !== 'posture') return;
  const { entry, done } = currentProgress(snapshot, state.currentExercise);
  if (!entry || done >= entry.target) return;

  stopCamera();
  state.cameraStarting = true;
  state.cameraMode = 'workout';
  soundPlayer.prepare();

  const session = state.cameraSession;
  await state.repQueue;
  if (session !== state.cameraSession) return;

  state.baseRevision = state.snapshot.gate.revision;
  state.baseCycleReps = state.snapshot.gate.cycleReps;
  setHidden('camera-error', true);
  setHidden('start-camera', true);
  setHidden('stop-camera', false);
  setText('camera-state', WORKOUT_TEXTS.starting);
  setText('feedback', WORKOUT_TEXTS.opening);

  const exercise = state.currentExercise;
  try {
    if (syntheticMode) {
      startSyntheticWorkout({ exercise, canvas: byId('skeleton'), onResult: onWorkoutResult });
      showCameraRunning(WORKOUT_TEXTS.preview, true);
    } else {
      await poseCamera.start('workout', exercise);
      if (session !== state.cameraSession) return;
      showCameraRunning(WORKOUT_TEXTS.onDevice, false);
    }
  } catch (error) {
    if (session === state.cameraSession) onCameraError(error);
    return;
  }
  state.cameraStarting = false;
  invokeCommand('camera_state', { mode: 'workout' }).catch(showGlobalError);
  refreshPostureDisplay();
}

// Reporting counted repetitions. Each report is one step on `repQueue`, so
// the core receives them one at a time, in counting order, each with its own
// number; a report from a camera run that has since ended is dropped.

const pageReporting = {
  session: () => state.cameraSession,
  invoke: (command, args) => invokeCommand(command, args),
  render: (snapshot) => renderSnapshot(snapshot),
  refused: (error) => onCameraError(error),
  tone: (expected) => soundPlayer.rep(expected),
  showError: (error) => showGlobalError(error),
};

/** Sends one counted repetition, then shows the core's answer. */
export async function sendRep(report, io = pageReporting) {
  if (io.session() !== report.session) return;
  let reply;
  try {
    reply = await io.invoke('record_rep', {
      revision: report.revision,
      expected: report.expected,
      exercise: report.exercise,
    });
  } catch (error) {
    // A refusal that arrives after its run ended (the user stopped, and the
    // posture monitor may own the camera by now) stops nothing; the fresh
    // snapshot still shows what the core holds.
    if (io.session() === report.session) io.refused(error);
    try {
      io.render(await io.invoke('get_snapshot'));
    } catch (failure) {
      io.showError(failure);
    }
    return;
  }
  const confirmed =
    reply.gate.revision === report.revision &&
    reply.gate.cycleReps === report.expected &&
    (reply.storageError === null || reply.storageError === undefined);
  if (confirmed) io.tone(report.expected);
  io.render(reply);
}

/** Appends a report to `repQueue`; the queue keeps going whatever a step does. */
export function queueRep(report, io = pageReporting) {
  state.repQueue = state.repQueue
    .then(() => sendRep(report, io))
    .catch((error) => io.showError(error));
  return state.repQueue;
}

/** Shows one counter result and reports a counted repetition. */
export function onWorkoutResult(result) {
  const exercise = state.currentExercise;
  setHidden('placeholder', true);
  setText('feedback', result.feedback);
  setClass('feedback-dot', 'valid', Boolean(result.valid));
  setText('angle', angleText(result.angle, exercise));
  setText('debug-readout', debugLines(result, exercise).join('\n'));
  if (result.counted && state.cameraMode === 'workout') queueRep(repReport(result));
}

/**
 * The report of a counted repetition: numbered within the gate's cycle from
 * the count seen at camera start, with the revision seen then and the camera
 * run it belongs to.
 */
export function repReport(result, page = state) {
  return {
    revision: page.baseRevision,
    expected: page.baseCycleReps + result.reps,
    exercise: page.currentExercise,
    session: page.cameraSession,
  };
}

/** Wires the start and stop buttons, the exercise picker and "Lock now". */
export function attachWorkoutHandlers() {
  byId('start-camera').addEventListener('click', () => startWorkout());
  byId('stop-camera').addEventListener('click', () => {
    stopCamera();
    setText('feedback', WORKOUT_TEXTS.stopped);
    ensurePosture();
  });
  byId('exercise-picker').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-exercise]');
    if (!button) return;
    if (state.cameraMode === 'workout') stopCamera();
    state.currentExercise = button.dataset.exercise;
    if (state.snapshot) renderSnapshot(state.snapshot);
    setText('feedback', exerciseTable[state.currentExercise].start);
  });
  byId('lock-now').addEventListener('click', async () => {
    stopCamera();
    try {
      renderSnapshot(await invokeCommand('lock_now'));
      setText('feedback', WORKOUT_TEXTS.freshSet);
    } catch (error) {
      showGlobalError(error);
    }
  });
}
