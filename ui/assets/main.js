// Start-up of the page: builds the markup, wires every control, loads the
// first snapshot, shows the requested view and subscribes to the core's
// events. Also owns the page-wide handlers (window hidden, page unload, the
// 15-second heartbeat).

import { inShell, invokeCommand, listenEvent, syntheticMode } from './bridge.js';
import { setupCamera, stopCamera, watchCameraDevices } from './camera.js';
import { attachEmergencyHandlers } from './emergency.js';
import { mountMarkup, PREVIEW_BANNER, SYNTHETIC_SUFFIX } from './markup.js';
import {
  attachPostureHandlers,
  ensurePosture,
  fillPostureForm,
  flushPosture,
  refreshPostureDisplay,
} from './posture-monitor.js';
import {
  byId,
  installDebugShortcut,
  renderSnapshot,
  setText,
  showGlobalError,
  showView,
  toggleDebug,
} from './render.js';
import { attachSettingsHandlers, fillSettingsForm } from './settings-screen.js';
import { state } from './state.js';
import { attachWorkoutHandlers } from './workout.js';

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

async function start() {
  mountMarkup(byId('app'));
  setupCamera();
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
