// The posture monitor on the page: runs the camera (or the preview's
// synthetic feed) in posture mode whenever posture mode is enabled and the
// camera is free, turns each sample into good and bad seconds with the
// tracker, reports them to the core with `record_posture` (every 15 s, at the
// first sample of a new day, with every nudge and before every save of the
// posture options), shows the in-app nudge, and owns the posture view: the
// switch, calibration, retry, the options form and today's figures, plus the
// header's camera indicator.
//
// What the rest of the page uses:
//   ensurePosture()           after every render, view change, user stop,
//                             "camera-stop" and retry: start or stop posture
//                             sampling as the settings ask.
//   flushPosture(nudge)       send pending posture seconds; returns the queue.
//   refreshPostureDisplay()   today's figures, the switch, the buttons and the
//                             header's camera indicator.
//   fillPostureForm()         fill the posture form from the held snapshot.
//   onPostureFrame(pose, time, aspect)   the camera's posture callback.
//   resetPostureTracker()     forget the running streak (camera stops).
//   attachPostureHandlers()   start-up: wire the switch, calibration, retry,
//                             the nudge notice and the posture form.
//
// Everything that touches the page, the core, the camera or the clocks goes
// through the `deps` record of `createPostureMonitor`, so the whole monitor
// can also run against stand-ins.

import { onCameraError, showCameraRunning, startCamera, stopCamera } from '../camera/camera.js';
import { drawSkeleton } from '../camera/skeleton.js';
import {
  byId,
  clearRefusedFields,
  describeError,
  firstInvalidField,
  focusRefusedField,
  setClass,
  setHidden,
  setStatus,
  setText,
  showGlobalError,
} from '../dom/dom.js';
import {
  CALIBRATION_SAVED_TEXT,
  calibrationBaseline,
  calibrationPromptText,
  PostureTracker,
  postureDebugLines,
  postureStateText,
  postureSummary,
} from '../logic/posture.js';
import { emptyPendingPosture, localDay, state } from '../logic/state.js';
import { syntheticPosturePose } from '../logic/synthetic-posture.js';
import { SYNTHETIC_ASPECT, SYNTHETIC_HEIGHT, SYNTHETIC_WIDTH } from '../logic/synthetic.js';
import { inShell, invokeCommand, syntheticMode } from '../shell/bridge.js';
import { renderSnapshot } from './render.js';
import { soundPlayer } from './sound-player.js';

export const POSTURE_TEXTS = Object.freeze({
  off: 'Posture mode is off.',
  starting: 'STARTING POSTURE…',
  running: 'POSTURE · 2 FPS',
  angle: 'POSTURE · 2 fps',
  savedShell: 'Saved on this device.',
  savedPreview: 'Saved for this preview.',
  indicatorPosture: '● Posture camera · 2 fps',
  indicatorWorkout: '● Workout camera',
  indicatorOff: 'Camera off',
});

/** The synthetic feed: one seated pose every 500 ms on a 640 by 480 frame. */
export const SYNTHETIC_POSTURE_INTERVAL_MS = 500;

/** The header indicator's text for a camera mode. */
export function postureIndicatorText(cameraMode) {
  if (cameraMode === 'posture') return POSTURE_TEXTS.indicatorPosture;
  if (cameraMode === 'workout') return POSTURE_TEXTS.indicatorWorkout;
  return POSTURE_TEXTS.indicatorOff;
}

/**
 * The posture options a submitted form asks for: `enabled` and `baseline`
 * stay as held, the rest comes from the fields (numbers as numbers, quiet
 * hours as "HH:MM"). Keys in the order the settings file keeps them.
 */
export function postureFromForm(held, fields) {
  return {
    enabled: Boolean(held.enabled),
    baseline: held.baseline ?? null,
    sensitivity: Number(fields.sensitivity),
    delaySeconds: Number(fields.delaySeconds),
    sound: Boolean(fields.sound),
    quietStart: String(fields.quietStart).slice(0, 5),
    quietEnd: String(fields.quietEnd).slice(0, 5),
    escalation: Boolean(fields.escalation),
    nudgeLimit: Number(fields.nudgeLimit),
    exercise: fields.exercise,
    target: Number(fields.target),
  };
}

/**
 * Whether a `record_posture` reply counted the nudge that was asked for: its
 * `nudges` is above the count held before the report. A held count from
 * another day than the reply's counts as 0, since the core starts each day's
 * count afresh.
 */
export function nudgeCounted(before, reply) {
  const stats = reply && reply.postureStats;
  if (!stats) return false;
  const held = before && before.day === stats.day ? before.nudges : 0;
  return stats.nudges > held;
}

/**
 * Builds a posture monitor on the given page facilities:
 *   state                      the page state (state.js)
 *   invoke(command, args)      a command to the core, a promise
 *   render(snapshot)           draw a snapshot (ends with ensurePosture)
 *   showError(error)           the global error
 *   describe(error)            the text of a failure
 *   ui                         { text(id, text), hidden(id, on), cls(id, name, on),
 *                                get(id, property), set(id, property, value),
 *                                status(id, text, refused): a status line, in the
 *                                error look for a refusal,
 *                                refuseField(formId, statusId): focus the form's
 *                                first field that fails its checks, if any,
 *                                clearRefusal(formId): take back those marks }
 *   camera                     { start(): promise, stop(), fail(error), running(label) }
 *                              `start` opens the camera (or the synthetic feed)
 *                              in posture mode; `running` gives the stage its
 *                              running look (the live chip for a real camera,
 *                              the synthetic label in the preview) and the label
 *   sound()                    the page's sound player
 *   pageClock()                milliseconds of the page clock
 *   wallClock()                the local wall-clock time as a Date
 *   savedText                  `posture-save-status` after a save
 */
export function createPostureMonitor(deps) {
  const { ui } = deps;
  const pageState = deps.state;
  const tracker = new PostureTracker();

  const today = () => localDay(deps.wallClock());
  const heldPosture = () => pageState.snapshot && pageState.snapshot.settings.posture;

  function refreshDisplay() {
    const snapshot = pageState.snapshot;
    const indicator = postureIndicatorText(pageState.cameraMode);
    ui.text('posture-indicator', indicator);
    // While a camera runs the indicator brings its own dot; one is enough.
    ui.hidden('local-dot', indicator.startsWith('●'));
    if (!snapshot) return;
    const posture = snapshot.settings.posture;
    const summary = postureSummary(snapshot.postureStats, pageState.pendingPosture, today());
    ui.text('posture-percent', summary.percentText);
    ui.text('posture-time', summary.timeText);
    // While the switch is being turned off its box already shows the new
    // state; the reply of the save brings the settings in line.
    if (!pageState.postureToggling) ui.set('posture-enabled', 'checked', Boolean(posture.enabled));
    if (!posture.enabled) ui.text('posture-state', POSTURE_TEXTS.off);
    ui.set('calibrate', 'disabled', pageState.cameraMode !== 'posture');
    ui.hidden('retry-posture', !pageState.postureFailed);
  }

  function fillForm() {
    const snapshot = pageState.snapshot;
    if (!snapshot) return;
    const posture = snapshot.settings.posture;
    ui.set('posture-sensitivity', 'value', String(posture.sensitivity));
    ui.set('posture-delay', 'value', String(posture.delaySeconds));
    ui.set('quiet-start', 'value', posture.quietStart);
    ui.set('quiet-end', 'value', posture.quietEnd);
    ui.set('posture-sound', 'checked', Boolean(posture.sound));
    ui.set('posture-escalation', 'checked', Boolean(posture.escalation));
    ui.set('nudge-limit', 'value', String(posture.nudgeLimit));
    ui.set('quick-exercise', 'value', posture.exercise);
    ui.set('quick-target', 'value', String(posture.target));
    ui.status('calibration-status', calibrationPromptText(posture.baseline));
  }

  function flush(nudge = false) {
    const taken = pageState.pendingPosture;
    pageState.pendingPosture = emptyPendingPosture(today());
    if (!nudge && taken.good === 0 && taken.bad === 0) return pageState.postureQueue;

    pageState.postureQueue = pageState.postureQueue.then(async () => {
      const held = pageState.snapshot ? pageState.snapshot.postureStats : null;
      const before = held ? { day: held.day, nudges: held.nudges } : null;
      try {
        const reply = await deps.invoke('record_posture', {
          day: taken.day,
          good: taken.good,
          bad: taken.bad,
          nudge,
        });
        deps.render(reply);
        if (nudge && nudgeCounted(before, reply)) {
          ui.hidden('posture-nudge', false);
          if (reply.settings.posture.sound) {
            const player = deps.sound();
            player.prepare();
            player.nudge();
          }
        }
      } catch (error) {
        // The seconds taken for this report are not sent again.
        deps.showError(error);
      }
    });
    return pageState.postureQueue;
  }

  function onFrame(pose, time, aspect) {
    if (pageState.cameraMode !== 'posture' || !pageState.snapshot) return;
    const posture = pageState.snapshot.settings.posture;
    const wall = deps.wallClock();
    const result = tracker.update(pose, time, posture, wall, aspect);
    pageState.lastPostureFeatures = result.features ? { features: result.features, time } : null;

    if (pageState.pendingPosture.day !== localDay(wall)) flush();
    pageState.pendingPosture.good += result.goodSeconds;
    pageState.pendingPosture.bad += result.badSeconds;

    ui.hidden('placeholder', true);
    const text = postureStateText(result.classification, Boolean(posture.baseline));
    ui.text('posture-state', text);
    ui.text('feedback', text);
    ui.cls('feedback-dot', 'valid', result.classification === 'good');
    ui.text('angle', POSTURE_TEXTS.angle);
    ui.text('debug-readout', postureDebugLines(result).join('\n'));

    refreshDisplay();
    if (result.nudge) flush(true);
  }

  async function ensure() {
    const snapshot = pageState.snapshot;
    if (!snapshot || !snapshot.settings.posture.enabled) {
      if (pageState.cameraMode === 'posture') deps.camera.stop();
      if (snapshot) refreshDisplay();
      return;
    }
    if (
      pageState.cameraMode !== 'off' ||
      pageState.cameraStarting ||
      pageState.postureFailed ||
      pageState.postureToggling
    ) {
      return;
    }

    pageState.cameraMode = 'posture';
    pageState.cameraStarting = true;
    pageState.cameraSession += 1;
    const session = pageState.cameraSession;
    tracker.reset();
    ui.text('camera-state', POSTURE_TEXTS.starting);
    refreshDisplay();

    try {
      await deps.camera.start();
    } catch (error) {
      if (pageState.cameraSession === session) deps.camera.fail(error);
      return;
    }
    if (pageState.cameraSession !== session) return;

    pageState.cameraStarting = false;
    deps.camera.running(POSTURE_TEXTS.running);
    deps.invoke('camera_state', { mode: 'posture' }).catch(deps.showError);
    refreshDisplay();
  }

  async function save(posture) {
    await flush();
    const settings = { ...pageState.snapshot.settings, posture };
    const reply = await deps.invoke('save_settings', { settings });
    deps.render(reply);
    tracker.reset();
    ui.status('posture-save-status', deps.savedText);
  }

  async function toggle(enabled) {
    pageState.postureFailed = false;
    if (!enabled) pageState.postureToggling = true;
    try {
      if (!enabled && pageState.cameraMode === 'posture') deps.camera.stop();
      await save({ ...heldPosture(), enabled });
    } catch (error) {
      pageState.postureToggling = false;
      deps.showError(error);
      refreshDisplay();
    } finally {
      pageState.postureToggling = false;
    }
  }

  async function calibrate() {
    const decision = calibrationBaseline(
      pageState.lastPostureFeatures,
      deps.pageClock(),
      pageState.cameraMode,
    );
    if (!decision.baseline) {
      ui.status('calibration-status', decision.message, true);
      return;
    }
    try {
      await save({ ...heldPosture(), baseline: decision.baseline });
      ui.status('calibration-status', CALIBRATION_SAVED_TEXT);
    } catch (error) {
      ui.status('calibration-status', deps.describe(error), true);
    }
  }

  function retry() {
    pageState.postureFailed = false;
    return ensure();
  }

  async function submitForm() {
    const fields = {
      sensitivity: ui.get('posture-sensitivity', 'value'),
      delaySeconds: ui.get('posture-delay', 'value'),
      quietStart: ui.get('quiet-start', 'value'),
      quietEnd: ui.get('quiet-end', 'value'),
      sound: ui.get('posture-sound', 'checked'),
      escalation: ui.get('posture-escalation', 'checked'),
      nudgeLimit: ui.get('nudge-limit', 'value'),
      exercise: ui.get('quick-exercise', 'value'),
      target: ui.get('quick-target', 'value'),
    };
    // A refusal repeated word for word is announced again.
    ui.clearRefusal('posture-form');
    ui.status('posture-save-status', '');
    try {
      await save(postureFromForm(heldPosture(), fields));
    } catch (error) {
      ui.status('posture-save-status', deps.describe(error), true);
      ui.refuseField('posture-form', 'posture-save-status');
    }
  }

  return {
    tracker,
    refreshDisplay,
    fillForm,
    flush,
    onFrame,
    ensure,
    save,
    toggle,
    calibrate,
    retry,
    submitForm,
    dismissNudge: () => ui.hidden('posture-nudge', true),
  };
}

// The page's own wiring.

const pageUi = {
  text: (id, text) => setText(id, text),
  status: (id, text, refused = false) => setStatus(id, text, refused),
  refuseField: (formId, statusId) => focusRefusedField(firstInvalidField(byId(formId)), statusId),
  clearRefusal: (formId) => clearRefusedFields(byId(formId)),
  hidden: (id, on) => setHidden(id, on),
  cls: (id, name, on) => setClass(id, name, on),
  get: (id, property) => {
    const element = byId(id);
    return element ? element[property] : undefined;
  },
  set: (id, property, value) => {
    const element = byId(id);
    if (element && element[property] !== value) element[property] = value;
  },
};

// The preview's synthetic posture feed. `stopCamera` ends it through
// `resetPostureTracker`; besides, every camera stop raises `cameraSession`,
// and a tick that finds the session changed (or another mode) ends the feed.
let syntheticTimer = null;

function stopSyntheticPosture() {
  if (syntheticTimer !== null) clearInterval(syntheticTimer);
  syntheticTimer = null;
}

function startSyntheticPosture() {
  stopSyntheticPosture();
  const session = state.cameraSession;
  const started = performance.now();
  const tick = () => {
    if (state.cameraSession !== session || state.cameraMode !== 'posture') {
      stopSyntheticPosture();
      return;
    }
    const now = performance.now();
    const baseline = Boolean(state.snapshot && state.snapshot.settings.posture.baseline);
    const pose = syntheticPosturePose(baseline, now - started);
    const canvas = byId('skeleton');
    if (canvas) {
      if (canvas.width !== SYNTHETIC_WIDTH) canvas.width = SYNTHETIC_WIDTH;
      if (canvas.height !== SYNTHETIC_HEIGHT) canvas.height = SYNTHETIC_HEIGHT;
      drawSkeleton(canvas, pose, true);
    }
    onPostureFrame(pose, now, SYNTHETIC_ASPECT);
  };
  syntheticTimer = setInterval(tick, SYNTHETIC_POSTURE_INTERVAL_MS);
  tick();
}

/** Opens the camera in posture mode (its samples come to onPostureFrame), or the synthetic feed. */
async function startPostureCamera() {
  if (syntheticMode) {
    startSyntheticPosture();
    return;
  }
  await startCamera('posture');
}

const monitor = createPostureMonitor({
  state,
  invoke: (command, args) => invokeCommand(command, args),
  render: (snapshot) => renderSnapshot(snapshot),
  showError: (error) => showGlobalError(error),
  describe: (error) => describeError(error),
  ui: pageUi,
  camera: {
    start: () => startPostureCamera(),
    stop: () => stopCamera(),
    fail: (error) => onCameraError(error),
    running: (label) => showCameraRunning(label, syntheticMode),
  },
  sound: () => soundPlayer,
  pageClock: () => performance.now(),
  wallClock: () => new Date(),
  savedText: inShell ? POSTURE_TEXTS.savedShell : POSTURE_TEXTS.savedPreview,
});

export function ensurePosture() {
  return monitor.ensure();
}

export function flushPosture(nudge = false) {
  return monitor.flush(nudge);
}

export function refreshPostureDisplay() {
  monitor.refreshDisplay();
}

export function fillPostureForm() {
  monitor.fillForm();
}

export function onPostureFrame(pose, time, aspect) {
  monitor.onFrame(pose, time, aspect);
}

export function savePosture(posture) {
  return monitor.save(posture);
}

/** Forgets the running streak and the newest sample; the camera calls it when it stops. */
export function resetPostureTracker() {
  monitor.tracker.reset();
  state.lastPostureFeatures = null;
  stopSyntheticPosture();
}

export function attachPostureHandlers() {
  byId('posture-enabled').addEventListener('change', (event) => monitor.toggle(event.target.checked));
  byId('calibrate').addEventListener('click', () => monitor.calibrate());
  byId('retry-posture').addEventListener('click', () => monitor.retry());
  byId('dismiss-nudge').addEventListener('click', () => monitor.dismissNudge());
  byId('posture-form').addEventListener('submit', (event) => {
    event.preventDefault();
    monitor.submitForm();
  });
}
