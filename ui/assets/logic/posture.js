// Posture monitor logic: features of a seated pose, classification against a
// calibrated upright baseline, quiet hours, and the per-sample tracker that
// turns a stream of samples into good/bad seconds and nudge requests.
// Pure functions and plain objects only; the page wires them to the camera,
// the core and the screen.

import { DEFAULT_ASPECT, landmarkDistance, landmarkValid, validAspect } from './pose.js';

// Landmark indices used here.
const NOSE = 0;
const LEFT_EAR = 7;
const RIGHT_EAR = 8;
const LEFT_SHOULDER = 11;
const RIGHT_SHOULDER = 12;

/** Narrowest shoulder span (frame heights) that still gives a usable sample. */
export const MIN_SHOULDER_WIDTH = 0.08;
/** Width ratios (sample / baseline) outside this range mean the user moved. */
export const MIN_WIDTH_RATIO = 0.65;
export const MAX_WIDTH_RATIO = 1.5;
/** Allowed deviation from the baseline, in shoulder widths, by sensitivity. */
export const POSTURE_TOLERANCES = Object.freeze({ 1: 0.24, 2: 0.17, 3: 0.11 });
/** Samples further apart than this are not contiguous. */
export const MAX_SAMPLE_GAP_MS = 2500;
/** Nudges are never requested closer together than this. */
export const MIN_NUDGE_SPACING_MS = 60000;
/** A calibration sample must be younger than this. */
export const CALIBRATION_MAX_AGE_MS = 2500;

export const CALIBRATION_SAVED_TEXT =
  'Upright baseline saved on this device. Recalibrate if you move the camera or your chair.';
export const CALIBRATION_RETRY_TEXT =
  'Show your nose and both shoulders clearly, then try Calibrate again.';
export const CALIBRATION_PROMPT_TEXT =
  'Sit upright with your face and both shoulders in view, then click Calibrate. Keep the same camera position.';

export const POSTURE_STATE_TEXTS = Object.freeze({
  good: 'Comfortably upright. Keep it easy.',
  bad: 'A little slouch detected. Waiting before nudging…',
  unknown: 'Tracking paused. Show face and both shoulders, or recalibrate after moving.',
  uncalibrated: 'Ready to calibrate your upright position.',
});

/** The page's posture options before the user changes anything. */
export function defaultPostureSettings() {
  return {
    enabled: false,
    baseline: null,
    sensitivity: 2,
    delaySeconds: 30,
    sound: false,
    quietStart: '22:00',
    quietEnd: '07:00',
    escalation: false,
    nudgeLimit: 3,
    exercise: 'squats',
    target: 5,
  };
}

/**
 * Measures one pose. Returns `{ noseHeight, earOffsets, tilt, width }` (the
 * field order of a saved baseline) or null when the nose or a shoulder is not
 * usable, the aspect factor is not a positive finite number, or the shoulders
 * are narrower than MIN_SHOULDER_WIDTH frame heights.
 */
export function postureFeatures(pose, aspect = DEFAULT_ASPECT) {
  if (!Array.isArray(pose) || !validAspect(aspect)) return null;
  const nose = pose[NOSE];
  const left = pose[LEFT_SHOULDER];
  const right = pose[RIGHT_SHOULDER];
  if (!landmarkValid(nose) || !landmarkValid(left) || !landmarkValid(right)) return null;

  const width = landmarkDistance(left, right, aspect);
  if (!(width >= MIN_SHOULDER_WIDTH)) return null;

  const earOffset = (ear, shoulder) =>
    landmarkValid(ear) ? ((ear.x - shoulder.x) * aspect) / width : null;

  return {
    noseHeight: ((left.y + right.y) / 2 - nose.y) / width,
    earOffsets: [earOffset(pose[LEFT_EAR], left), earOffset(pose[RIGHT_EAR], right)],
    tilt: (left.y - right.y) / width,
    width,
  };
}

/** Tolerance for a sensitivity; values outside 1..3 are limited to that range. */
export function postureTolerance(sensitivity) {
  // Anything that is not a number falls back to the default, "Balanced".
  const value = typeof sensitivity === 'number' && !Number.isNaN(sensitivity) ? sensitivity : 2;
  const level = Math.round(Math.min(3, Math.max(1, value)));
  return POSTURE_TOLERANCES[level];
}

/** Compares a sample with the baseline: "good", "bad" or "unknown". */
export function classifyPosture(features, baseline, sensitivity) {
  if (!features || !baseline) return 'unknown';
  const ratio = features.width / baseline.width;
  // A ratio that is not a number can only come from a broken record.
  if (!Number.isFinite(ratio) || ratio < MIN_WIDTH_RATIO || ratio > MAX_WIDTH_RATIO) {
    return 'unknown';
  }
  const tolerance = postureTolerance(sensitivity);

  if (baseline.noseHeight - features.noseHeight > tolerance) return 'bad';
  if (Math.abs(baseline.tilt - features.tilt) > tolerance) return 'bad';
  for (let side = 0; side < 2; side += 1) {
    const then = baseline.earOffsets?.[side];
    const now = features.earOffsets?.[side];
    if (typeof then === 'number' && typeof now === 'number' && Math.abs(then - now) > tolerance) {
      return 'bad';
    }
  }
  return 'good';
}

/** Minutes since midnight for "HH:MM" (one or two digits each), else null. */
function clockMinutes(text) {
  if (typeof text !== 'string') return null;
  const match = /^\s*(\d{1,2}):\s*(\d{1,2})$/.exec(text);
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return null;
  return hours * 60 + minutes;
}

/**
 * Whether a local wall-clock time (a Date or epoch milliseconds) falls in the
 * quiet hours from `start` up to but not including `end`, both "HH:MM".
 * Equal times mean no quiet hours; a start after the end spans midnight.
 * An unreadable time or window is never quiet.
 */
export function inQuietHours(time, start, end) {
  const date = time instanceof Date ? time : new Date(time);
  const from = clockMinutes(start);
  const to = clockMinutes(end);
  if (Number.isNaN(date.getTime()) || from === null || to === null || from === to) return false;
  const now = date.getHours() * 60 + date.getMinutes();
  return from < to ? now >= from && now < to : now >= from || now < to;
}

/**
 * Follows posture sample by sample. `update` credits the time since the
 * previous sample when both had the same classification and were at most
 * MAX_SAMPLE_GAP_MS apart, and asks for a nudge once bad posture has lasted
 * the configured delay (and at least MIN_NUDGE_SPACING_MS after the last one).
 */
export class PostureTracker {
  constructor() {
    this.reset();
  }

  reset() {
    this.lastTime = null;
    this.previous = 'unknown';
    this.badSince = null;
    this.lastNudge = -Infinity;
  }

  /**
   * @param pose      landmarks of one frame (may be empty)
   * @param time      frame time in milliseconds (page clock)
   * @param settings  the `posture` settings record
   * @param wallClock local wall-clock time (Date or epoch milliseconds)
   * @param aspect    frame width / height
   * @returns {{features, classification, goodSeconds, badSeconds, nudge}}
   */
  update(pose, time, settings, wallClock, aspect = DEFAULT_ASPECT) {
    const options = settings ?? {};
    const features = postureFeatures(pose, aspect);
    const classification = classifyPosture(features, options.baseline, options.sensitivity);

    if (!Number.isFinite(time) || (this.lastTime !== null && time <= this.lastTime)) {
      return { features, classification: 'unknown', goodSeconds: 0, badSeconds: 0, nudge: false };
    }

    const step = this.lastTime === null ? 0 : (time - this.lastTime) / 1000;
    const contiguous = step > 0 && step <= MAX_SAMPLE_GAP_MS / 1000;
    const credited = contiguous && classification === this.previous ? step : 0;
    this.lastTime = time;
    this.previous = classification;

    const enabled = options.enabled === true;
    const quiet = inQuietHours(wallClock, options.quietStart, options.quietEnd);
    const slouching = classification === 'bad' && !quiet && enabled;
    if (!(slouching && contiguous)) this.badSince = null;
    if (slouching && this.badSince === null) this.badSince = time;

    const delay = options.delaySeconds * 1000;
    const nudge =
      this.badSince !== null &&
      time - this.badSince >= delay &&
      time - this.lastNudge >= Math.max(delay, MIN_NUDGE_SPACING_MS);
    if (nudge) {
      this.lastNudge = time;
      this.badSince = time;
    }

    return {
      features,
      classification,
      goodSeconds: enabled && classification === 'good' ? credited : 0,
      badSeconds: enabled && classification === 'bad' ? credited : 0,
      nudge,
    };
  }
}

/** A baseline record (own copy, saved field order) from a features record. */
export function baselineFromFeatures(features) {
  return {
    noseHeight: features.noseHeight,
    earOffsets: [features.earOffsets[0] ?? null, features.earOffsets[1] ?? null],
    tilt: features.tilt,
    width: features.width,
  };
}

/**
 * Decides a calibration request. `latest` is the newest measurement
 * (`{ features, time }` or null), `now` the page clock in milliseconds.
 * Returns `{ baseline }` to save, or `{ baseline: null, message }` with the
 * text to show when the sample is missing, too old or the posture camera is
 * not running.
 */
export function calibrationBaseline(latest, now, cameraMode) {
  const fresh =
    cameraMode === 'posture' &&
    latest != null &&
    latest.features != null &&
    Number.isFinite(latest.time) &&
    now - latest.time < CALIBRATION_MAX_AGE_MS;
  if (!fresh) return { baseline: null, message: CALIBRATION_RETRY_TEXT };
  return { baseline: baselineFromFeatures(latest.features) };
}

/** `calibration-status` text when the posture form is filled. */
export function calibrationPromptText(baseline) {
  return baseline ? CALIBRATION_SAVED_TEXT : CALIBRATION_PROMPT_TEXT;
}

/** `posture-state` (and `feedback`) text for a classification. */
export function postureStateText(classification, hasBaseline) {
  if (!hasBaseline) return POSTURE_STATE_TEXTS.uncalibrated;
  return POSTURE_STATE_TEXTS[classification] ?? POSTURE_STATE_TEXTS.unknown;
}

/** The four lines of the debug readout for one tracker result. */
export function postureDebugLines(result) {
  const fixed = (value) => (typeof value === 'number' && Number.isFinite(value) ? value.toFixed(2) : '—');
  const features = result?.features ?? null;
  return [
    `Posture: ${result?.classification ?? 'unknown'}`,
    `Nose height: ${fixed(features?.noseHeight)} shoulder widths`,
    `Shoulder tilt: ${fixed(features?.tilt)}`,
    'Sampling: 2 fps · no images saved',
  ];
}

/**
 * Today's posture figures from the core's statistics and the seconds not yet
 * sent. `stats` is the snapshot's `postureStats`, `pending` the page's
 * `{ day, good, bad }`, `today` the local day text. Returns the totals and
 * the texts of `posture-percent` and `posture-time`.
 */
export function postureSummary(stats, pending, today) {
  const statsToday = stats != null && stats.day === today;
  const pendingToday = pending != null && pending.day === today;
  const good = (statsToday ? stats.goodSeconds : 0) + (pendingToday ? pending.good : 0);
  const bad = (statsToday ? stats.badSeconds : 0) + (pendingToday ? pending.bad : 0);
  const nudges = statsToday ? stats.nudges : 0;
  const total = good + bad;
  return {
    good,
    bad,
    nudges,
    percentText: total > 0 ? `${Math.round((good / total) * 100)}%` : '—',
    timeText: `${Math.round(total / 60)} min tracked · ${nudges} nudges today · visible, calibrated time only`,
  };
}
