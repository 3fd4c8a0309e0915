// Draws a snapshot onto the page, switches views and handles the debug
// shortcut. Rendering writes only what changed, so the snapshot the core
// pushes every 2 seconds costs next to nothing and the same snapshot always
// gives the same screen.

import { stopCamera } from '../camera/camera.js';
import { byId, setClass, setHidden, setText, showGlobalError } from '../dom/dom.js';
import { state, VIEW_NAMES } from '../logic/state.js';
import { soundPlayer } from './sound-player.js';

// What the renderer asks of the screens drawn on top of it. The screens import
// the renderer, so they hand these over at start-up (`connectScreens`) instead
// of being imported; until then each does nothing.
const screens = {
  /** Render step 5: the workout panel, which also refreshes the posture display. */
  updatePanel() {},
  /** Render step 9: end a finished workout; celebrate when this render opened the gate. */
  checkCompletion() {},
  hideCelebration() {},
  /** Start or stop posture sampling as the settings ask. */
  ensurePosture() {},
  fillSettingsForm() {},
  fillPostureForm() {},
};

/** Hands the renderer the screens' side of rendering (the names of `screens` above). */
export function connectScreens(hooks) {
  for (const name of Object.keys(screens)) {
    if (typeof hooks[name] === 'function') screens[name] = hooks[name];
  }
}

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

export const NO_DISTRACTIONS = 'No distractions selected yet. Add a few in Settings.';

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
    screens.hideCelebration();
    if (state.cameraMode === 'workout') stopCamera();
  }

  soundPlayer.muted = Boolean(next.settings.soundMuted);

  const pill = byId('gate-status');
  setText(pill, gateStatusText(next.gate, state.celebrationTimer !== null));
  setClass(pill, 'unlocked', !next.gate.locked);

  screens.updatePanel();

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

  screens.checkCompletion(completedNow);

  screens.ensurePosture();
}

/** Shows one of the three views; any name but "settings" or "posture" shows the workout. */
export function showView(name) {
  if (state.cameraMode === 'workout') stopCamera();
  state.currentView = name === 'settings' || name === 'posture' ? name : 'pushups';
  screens.hideCelebration();

  if (state.snapshot) {
    renderSnapshot(state.snapshot);
    if (state.currentView === 'settings') screens.fillSettingsForm();
    if (state.currentView === 'posture') screens.fillPostureForm();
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

  screens.ensurePosture();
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
