// Seam: replaced by the full module; keeps the frame runnable meanwhile.
//
// What the rest of the page uses from the posture monitor:
//   ensurePosture()           after every render, view change, user stop,
//                             "camera-stop" and retry: start or stop posture
//                             sampling as the settings ask.
//   flushPosture(nudge)       send pending posture seconds; returns the queue.
//   refreshPostureDisplay()   today's figures, the switch, the buttons and the
//                             header's camera indicator.
//   fillPostureForm()         fill the posture form from the held snapshot.
//   onPostureFrame(pose, time, aspect)   the camera's posture callback.
//   attachPostureHandlers()   start-up: wire the switch, calibration, retry,
//                             the nudge notice and the posture form.
// This stand-in never starts the camera; it only fills the posture screen.

import { stopCamera } from './camera.js';
import { byId, setHidden, setText } from './render.js';
import { localDay, state } from './state.js';

export function ensurePosture() {
  const posture = state.snapshot && state.snapshot.settings.posture;
  if (!posture || !posture.enabled) {
    if (state.cameraMode === 'posture') stopCamera();
  }
  if (state.snapshot) refreshPostureDisplay();
}

export function flushPosture() {
  return state.postureQueue;
}

export function refreshPostureDisplay() {
  const snapshot = state.snapshot;
  if (!snapshot) return;
  const stats = snapshot.postureStats;
  const today = stats.day === localDay();
  const good = today ? stats.goodSeconds : 0;
  const bad = today ? stats.badSeconds : 0;
  setText('posture-percent', good + bad > 0 ? `${Math.round((good / (good + bad)) * 100)}%` : '—');
  if (good + bad > 0) {
    setText(
      'posture-time',
      `${Math.round((good + bad) / 60)} min tracked · ${today ? stats.nudges : 0} nudges today · visible, calibrated time only`,
    );
  }
  byId('posture-enabled').checked = Boolean(snapshot.settings.posture.enabled);
  byId('calibrate').disabled = state.cameraMode !== 'posture';
  setHidden('retry-posture', !state.postureFailed);
  setText(
    'posture-indicator',
    state.cameraMode === 'posture'
      ? '● Posture camera · 2 fps'
      : state.cameraMode === 'workout'
        ? '● Workout camera'
        : 'Camera off',
  );
}

export function fillPostureForm() {
  if (!state.snapshot) return;
  const posture = state.snapshot.settings.posture;
  byId('posture-sensitivity').value = String(posture.sensitivity);
  byId('posture-delay').value = String(posture.delaySeconds);
  byId('quiet-start').value = posture.quietStart;
  byId('quiet-end').value = posture.quietEnd;
  byId('posture-sound').checked = Boolean(posture.sound);
  byId('posture-escalation').checked = Boolean(posture.escalation);
  byId('nudge-limit').value = String(posture.nudgeLimit);
  byId('quick-exercise').value = posture.exercise;
  byId('quick-target').value = String(posture.target);
  setText(
    'calibration-status',
    posture.baseline
      ? 'Upright baseline saved on this device. Recalibrate if you move the camera or your chair.'
      : 'Sit upright with your face and both shoulders in view, then click Calibrate. Keep the same camera position.',
  );
}

export function onPostureFrame() {}

export function attachPostureHandlers() {
  byId('dismiss-nudge').addEventListener('click', () => setHidden('posture-nudge', true));
  byId('posture-form').addEventListener('submit', (event) => event.preventDefault());
}
