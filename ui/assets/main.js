// Start-up of the page: builds the markup, connects the layers, wires every
// control, loads the first snapshot, shows the requested view and subscribes
// to the core's events. Also owns the page-wide handlers (window hidden, page
// unload, the 15-second heartbeat).
//
// This is the one module that sees every layer. The folders below it are the
// layers, each importing only from those listed before it (the order is kept
// in tools/check-imports.mjs): logic (pure: poses, counting, posture, the
// synthetic streams, the page state), shell (the bridge and the browser
// preview's backend), dom (write-if-changed helpers and failure texts), camera
// (the pose camera and the synthetic feed), screens (the renderer, the
// workout, the posture monitor, settings and emergency unlock).

import { setupCamera, stopCamera, watchCameraDevices } from './camera/camera.js';
import { byId, setText, showGlobalError } from './dom/dom.js';
import { state } from './logic/state.js';
import { attachEmergencyHandlers } from './screens/emergency.js';
import { mountMarkup, PREVIEW_BANNER, SYNTHETIC_SUFFIX } from './screens/markup.js';
import {
  attachPostureHandlers,
  ensurePosture,
  fillPostureForm,
  flushPosture,
  onPostureFrame,
  refreshPostureDisplay,
  resetPostureTracker,
} from './screens/posture-monitor.js';
import {
  connectScreens,
  installDebugShortcut,
  renderSnapshot,
  showView,
  toggleDebug,
} from './screens/render.js';
import { attachSettingsHandlers, fillSettingsForm } from './screens/settings-screen.js';
import {
  attachWorkoutHandlers,
  checkCompletion,
  hideCelebration,
  onWorkoutResult,
  startWorkout,
  updatePanel,
} from './screens/workout.js';
import { inShell, invokeCommand, listenEvent, syntheticMode } from './shell/bridge.js';

/** How often the page reports its camera use and sends posture seconds. */
const HEARTBEAT_MS = 15000;

const NOTIFICATION_ERROR_PREFIX = 'Desktop notification unavailable: ';
const NOTIFICATION_ERROR_SUFFIX = '. In-app reminders still work.';

function attachFrameHandlers() {
  byId('nav-pushups').addEventListener('click', () => showView('pushups'));
  byId('nav-settings').addEventListener('click', () => showView('settings'));
  byId('nav-posture').addEventListener('click', () => showView('posture'));
  byId('brand').addEventListener('click', (event) => {
    event.preventDefault();
    showView('pushups');
  });
  byId('edit-exercises').addEventListener('click', () => showView('settings'));
  byId('edit-blocks').addEventListener('click', () => showView('settings'));
  byId('debug-toggle').addEventListener('click', () => toggleDebug());
  installDebugShortcut(document);

  document.addEventListener('visibilitychange', () => {
    if (document.hidden && state.cameraMode === 'workout') {
      stopCamera();
      ensurePosture();
    }
  });
  window.addEventListener('pagehide', () => stopCamera());
  window.addEventListener('beforeunload', () => stopCamera());
}

function heartbeat() {
  if (state.cameraMode !== 'off') {
    invokeCommand('camera_state', { mode: state.cameraMode }).catch(showGlobalError);
  }
  if (state.snapshot) {
    flushPosture();
    refreshPostureDisplay();
  }
}

function subscribe() {
  listenEvent('gate-state', (snapshot) => renderSnapshot(snapshot));
  listenEvent('navigate', (view) => showView(view));
  listenEvent('gate-error', (message) => showGlobalError(message));
  listenEvent('camera-stop', () => {
    if (state.cameraMode === 'workout') stopCamera();
    ensurePosture();
  });
  listenEvent('notification-error', (message) => {
    setText('notification-status', `${NOTIFICATION_ERROR_PREFIX}${message}${NOTIFICATION_ERROR_SUFFIX}`);
  });
}

// The layers below call up only through what they are handed here: the
// renderer asks the screens to draw their parts, the camera hands its results
// and samples to the workout and the posture monitor and tells them when it
// stops or changes.
function connectLayers() {
  connectScreens({
    updatePanel,
    checkCompletion,
    hideCelebration,
    ensurePosture,
    fillSettingsForm,
    fillPostureForm,
  });
  setupCamera({
    onWorkoutResult,
    onPostureFrame,
    resetPostureTracker,
    refreshPostureDisplay,
    startWorkout,
    ensurePosture,
  });
}

async function start() {
  mountMarkup(byId('app'));
  connectLayers();
  attachFrameHandlers();
  attachWorkoutHandlers();
  attachSettingsHandlers();
  attachEmergencyHandlers();
  attachPostureHandlers();

  if (navigator.mediaDevices) watchCameraDevices();

  const banner = byId('preview');
  banner.hidden = inShell;
  if (syntheticMode) banner.textContent = `${PREVIEW_BANNER}${SYNTHETIC_SUFFIX}`;

  try {
    renderSnapshot(await invokeCommand('get_snapshot'));
    fillSettingsForm();
    fillPostureForm();
    showView(new URLSearchParams(window.location.search).get('view'));
    subscribe();
  } catch (error) {
    showGlobalError(error);
    byId('start-camera').disabled = true;
  }

  window.setInterval(heartbeat, HEARTBEAT_MS);
}

start();
