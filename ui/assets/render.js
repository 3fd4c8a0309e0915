// Draws a snapshot onto the page, switches views, shows global errors and
// handles the debug shortcut. Rendering writes only what changed, so the
// snapshot the core pushes every 2 seconds costs next to nothing and the same
// snapshot always gives the same screen.

import { state, VIEW_NAMES } from './state.js';
import { stopCamera } from './camera.js';
import { checkCompletion, hideCelebration, soundPlayer, updatePanel } from './workout.js';
import { ensurePosture, fillPostureForm } from './posture-monitor.js';
import { fillSettingsForm } from './settings-screen.js';

/** Dock button, heading texts and content element of each view. */
export const VIEWS = Object.freeze({
  pushups: {
    nav: 'nav-pushups',
    title: 'Move first. Scroll later.',
    eyebrow: 'A small promise to yourself',
    content: 'pushups-view',
  },
  settings: {
    nav: 'nav-settings',
    title: 'Make a little room for focus.',
    eyebrow: 'Your gate, your rules',
    content: 'settings-view',
  },
  posture: {
    nav: 'nav-posture',
    title: 'A gentle check-in with yourself.',
    eyebrow: 'Comfort, without the nagging',
    content: 'posture-view',
  },
});

const CAMERA_ERRORS = Object.freeze({
  NotAllowedError:
    'Camera permission was denied. Allow Kinetta in your OS camera settings, then try again. Emergency unlock is in Settings.',
  NotFoundError: 'No camera found. Connect one and try again, or use emergency unlock in Settings.',
  NotReadableError: 'Camera is busy or unavailable. Close other camera apps, then try again.',
  OverconstrainedError:
    'No compatible camera feed is available. Connect a camera or try emergency unlock in Settings.',
});

export const NO_DISTRACTIONS = 'No distractions selected yet. Add a few in Settings.';

/**
 * The text the page shows for any failure. Camera failures are known by
 * their name alone: webviews do not agree on their class (WebKitGTK's
 * OverconstrainedError is no DOMException, for one).
 */
export function describeError(error) {
  const name = error !== null && typeof error === 'object' ? error.name : undefined;
  if (typeof name === 'string' && Object.hasOwn(CAMERA_ERRORS, name)) return CAMERA_ERRORS[name];
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && typeof error.message === 'string') {
    return error.message;
  }
  return String(error);
}

// Small DOM helpers that write only when the value differs.

export function byId(id) {
  return document.getElementById(id);
}

export function setText(id, text) {
  const element = typeof id === 'string' ? byId(id) : id;
  if (element && element.textContent !== text) element.textContent = text;
}

export function setHidden(id, hidden) {
  const element = typeof id === 'string' ? byId(id) : id;
  if (element && element.hidden !== hidden) element.hidden = hidden;
}

export function setAttribute(id, name, value) {
  const element = typeof id === 'string' ? byId(id) : id;
  if (element && element.getAttribute(name) !== value) element.setAttribute(name, value);
}

export function setClass(id, name, on) {
  const element = typeof id === 'string' ? byId(id) : id;
  if (element && element.classList.contains(name) !== on) element.classList.toggle(name, on);
}

/**
 * Writes the outcome of an action into its status line. A refusal takes the
 * page's error look, so that it stands out from the notes around it; the
 * line's own live role announces it.
 */
export function setStatus(id, text, refused = false) {
  const element = typeof id === 'string' ? byId(id) : id;
  if (!element) return;
  setText(element, text);
  setClass(element, 'notice', refused);
  setClass(element, 'error', refused);
}

/**
 * Takes the user to the field a refusal is about: opens a collapsed section
 * around it, marks it invalid with the refusal as its description (read out
 * with the field) and focuses it. With `entry`, a text area also gets that
 * entry selected.
 */
export function focusRefusedField(field, statusId, entry) {
  if (!field) return;
  const section = field.closest('details');
  if (section && !section.open) section.open = true;
  field.setAttribute('aria-invalid', 'true');
  field.setAttribute('aria-describedby', statusId);
  field.focus();
  if (entry !== undefined && typeof field.setSelectionRange === 'function') selectEntry(field, entry);
}

/** Selects the first line or comma-separated piece of a text area that reads `entry` (case and spaces aside). */
function selectEntry(field, entry) {
  const wanted = String(entry).trim().toLowerCase();
  const pieces = /[^\r\n,]+/g;
  for (let match = pieces.exec(field.value); match; match = pieces.exec(field.value)) {
    if (match[0].trim().toLowerCase() !== wanted) continue;
    const start = match.index + match[0].indexOf(match[0].trim());
    field.setSelectionRange(start, start + match[0].trim().length);
    return;
  }
}

/** The first form control that fails its own checks, or null. */
export function firstInvalidField(form) {
  return form ? form.querySelector('input:invalid, select:invalid, textarea:invalid') : null;
}

/** Takes back the marks of an earlier refusal inside `root`. */
export function clearRefusedFields(root) {
  if (!root) return;
  for (const field of root.querySelectorAll('[aria-invalid="true"]')) {
    field.removeAttribute('aria-invalid');
    field.removeAttribute('aria-describedby');
  }
}

/** Writes a failure into the global error banner and shows it. */
export function showGlobalError(error) {
  const banner = byId('global-error');
  if (!banner) return;
  setText(banner, describeError(error));
  setHidden(banner, false);
}

/**
 * The line that says what the gate blocks: "2 apps · 1 site selected for
 * blocking" while locked, "… unblocked" while open, or the invitation to add
 * some when both lists are empty.
 */
export function blockingSummary(settings, locked) {
  const apps = settings.blockedApps.length;
  const sites = settings.blockedSites.length;
  if (apps + sites === 0) return NO_DISTRACTIONS;
  const appText = `${apps} app${apps === 1 ? '' : 's'}`;
  const siteText = `${sites} site${sites === 1 ? '' : 's'}`;
  return `${appText} · ${siteText} ${locked ? 'selected for blocking' : 'unblocked'}`;
}

/** The gate pill's text. */
export function gateStatusText(gate, celebrating) {
  if (celebrating) return '✓ Set complete';
  return gate.locked ? '● Gate locked' : '✓ Gate unlocked';
}

/** Shows a snapshot: the pill, the workout panel, the statuses, errors and completion. */
export function renderSnapshot(next) {
  const previous = state.snapshot;
  const completedNow = Boolean(
    previous &&
      previous.gate.locked &&
      !next.gate.locked &&
      !next.gate.emergencyUsed &&
      next.gate.cycleReps > previous.gate.cycleReps,
  );
  const revisionChanged = Boolean(previous && previous.gate.revision !== next.gate.revision);

  state.snapshot = next;
  if (revisionChanged) {
    hideCelebration();
    if (state.cameraMode === 'workout') stopCamera();
  }

  soundPlayer.muted = Boolean(next.settings.soundMuted);

  const pill = byId('gate-status');
  setText(pill, gateStatusText(next.gate, state.celebrationTimer !== null));
  setClass(pill, 'unlocked', !next.gate.locked);

  updatePanel();

  setText('blocking-summary', blockingSummary(next.settings, next.gate.locked));

  for (const id of ['site-status', 'settings-site-status', 'block-site-status']) {
    setText(id, next.siteStatus);
  }
  setHidden('grant-site-admin', !next.canGrantSiteAdmin);
  setText('app-status', next.appStatus);
  setText('endpoint', next.endpointStatus);
  setText('config-dir', next.configDir);
  setText('emergency-sentence', next.emergencySentence);

  if (next.storageError !== null && next.storageError !== undefined) {
    showGlobalError(`Could not save state: ${next.storageError}`);
  }

  checkCompletion(completedNow);

  ensurePosture();
}

/** Shows one of the three views; any name but "settings" or "posture" shows the workout. */
export function showView(name) {
  if (state.cameraMode === 'workout') stopCamera();
  state.currentView = name === 'settings' || name === 'posture' ? name : 'pushups';
  hideCelebration();

  if (state.snapshot) {
    renderSnapshot(state.snapshot);
    if (state.currentView === 'settings') fillSettingsForm();
    if (state.currentView === 'posture') fillPostureForm();
  }

  for (const view of VIEW_NAMES) {
    const entry = VIEWS[view];
    const current = view === state.currentView;
    setHidden(entry.content, !current);
    setClass(entry.nav, 'active', current);
    const nav = byId(entry.nav);
    if (nav) {
      if (current) nav.setAttribute('aria-current', 'page');
      else nav.removeAttribute('aria-current');
    }
  }

  placeCameraWindow(state.currentView);

  setText('page-title', VIEWS[state.currentView].title);
  setText('eyebrow', VIEWS[state.currentView].eyebrow);

  ensurePosture();
}

/** Puts the single camera window where the view needs it, moving it only when it is elsewhere. */
function placeCameraWindow(view) {
  const cameraWindow = document.querySelector('.camera-window');
  if (!cameraWindow) return;
  if (view === 'posture') {
    const slot = byId('posture-camera-slot');
    if (slot && cameraWindow.parentElement !== slot) slot.append(cameraWindow);
    return;
  }
  const grid = document.querySelector('#pushups-view .workout-grid');
  if (grid && grid.firstElementChild !== cameraWindow) grid.prepend(cameraWindow);
}

/** Shows or hides the debug readout; returns whether it is now shown. */
export function toggleDebug() {
  const readout = byId('debug-readout');
  const button = byId('debug-toggle');
  if (!readout) return false;
  const show = readout.hidden;
  readout.hidden = !show;
  if (button) button.setAttribute('aria-pressed', show ? 'true' : 'false');
  return show;
}

function isEditable(element) {
  if (!element || element.nodeType !== 1) return false;
  if (element.isContentEditable) return true;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

/** Whether a key press is the debug shortcut: d or D, alone, not repeated, outside form fields. */
export function isDebugShortcut(event, focused) {
  if (event.key !== 'd' && event.key !== 'D') return false;
  if (event.repeat || event.ctrlKey || event.metaKey || event.altKey) return false;
  return !isEditable(focused);
}

/** Installs the debug shortcut on the document. */
export function installDebugShortcut(doc = document) {
  doc.addEventListener('keydown', (event) => {
    if (!isDebugShortcut(event, doc.activeElement)) return;
    event.preventDefault();
    toggleDebug();
  });
}
