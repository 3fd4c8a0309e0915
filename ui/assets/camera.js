// Seam: replaced by the full module; keeps the frame runnable meanwhile.
//
// What the rest of the page uses from the camera module:
//   setupCamera()          start-up: create the camera selection (reads the saved
//                          camera) and the pose camera, wire both pickers and
//                          the "Find cameras" buttons.
//   watchCameraDevices()   start-up, when media devices exist: subscribe to
//                          device changes and refresh the camera list once.
//   stopCamera()           stop whatever the camera does, report "off" to the
//                          core and put the camera window in its "off" state.
//   onCameraError(error)   show a camera failure (and hold off posture restarts).
//   cameraChanged()        restart the current camera use on a new device.
// This stand-in opens no camera: it only keeps the camera window's "off" state.

import { invokeCommand } from './bridge.js';
import { describeError, setClass, setHidden, setText, showGlobalError } from './render.js';
import { refreshPostureDisplay } from './posture-monitor.js';
import { state } from './state.js';

export function setupCamera() {}

export function watchCameraDevices() {}

export function stopCamera() {
  state.cameraSession += 1;
  state.cameraMode = 'off';
  state.cameraStarting = false;
  state.lastPostureFeatures = null;
  invokeCommand('camera_state', { mode: 'off' }).catch(showGlobalError);
  setHidden('placeholder', false);
  setHidden('live-chip', true);
  setHidden('demo-label', true);
  setText('camera-state', 'CAMERA OFF');
  setClass('camera-stage', 'running', false);
  setClass('camera-stage', 'demo', false);
  setHidden('stop-camera', true);
  setHidden('start-camera', !(state.snapshot && state.snapshot.gate.locked));
  setText('angle', '—');
  setClass('feedback-dot', 'valid', false);
  if (state.snapshot) refreshPostureDisplay();
}

export function onCameraError(error) {
  stopCamera();
  setText('camera-error', describeError(error));
  setHidden('camera-error', false);
}

export function cameraChanged() {
  stopCamera();
}
