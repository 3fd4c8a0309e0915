// Repetition counting: turns a stream of poses into counted repetitions of
// one exercise, with coaching text for every frame.
//
// Every measured quantity (a signal) is arranged so that the starting
// position is its lowest value and moving into the repetition raises it. A
// SignalTracker learns the starting level (`top`) from a short still hold,
// waits for a descent of at least `depth` and counts when the signal comes
// back to within `returnGap` of the top, provided the movement lasted at least
// `minDuration`. An exercise watches several signals at once; any of them
// completes a repetition, after which every signal must come back to its own
// top before it can count again.
//
// Pure logic: no DOM, no timers. Times are page-clock milliseconds.

import {
  DEFAULT_ASPECT, LANDMARK, LANDMARK_COUNT, SIDE_LANDMARKS,
  distanceToLine, jointAngle, landmarkDistance, landmarkPresence, landmarkValid, landmarkVisibility, validAspect,
} from './pose.js';

/** Exercise ids in the order the page shows them. */
export const EXERCISES = Object.freeze(['pushups', 'squats', 'situps', 'jacks']);

const thresholds = (depth, returnGap, noise) => Object.freeze({ depth, returnGap, noise });

/**
 * Per exercise: labels, the joint shown with the angle, the shortest
 * movement, the signal thresholds (0: angles in degrees or the jumping-jack
 * opening level; 1: travel in body lengths) and the coaching texts.
 */
export const exerciseTable = Object.freeze({
  pushups: Object.freeze({
    label: 'Push-ups',
    joint: 'elbow',
    minDuration: 400,
    thresholds: Object.freeze([thresholds(35, 12, 8), thresholds(0.22, 0.07, 0.045)]),
    counter: 'PushupCounter',
    hint: 'Front or side view. Angle the camera down; keep one shoulder, elbow and wrist in frame. Hips and feet are optional.',
    start: 'Hold the top briefly, then lower and push back up.',
    active: 'Push back to your starting height.',
  }),
  squats: Object.freeze({
    label: 'Squats',
    joint: 'knee',
    minDuration: 600,
    thresholds: Object.freeze([thresholds(40, 12, 8), thresholds(0.4, 0.12, 0.07)]),
    counter: 'PoseCounter',
    hint: 'Front or side view. Step back until hips, knees and ankles fit. Keep the camera still at about hip height.',
    start: 'Stand tall briefly to calibrate. Sit your hips back and down.',
    active: 'Stand all the way back up. Keep knees over your feet.',
  }),
  situps: Object.freeze({
    label: 'Sit-ups',
    joint: 'hip',
    minDuration: 700,
    thresholds: Object.freeze([thresholds(35, 12, 8), thresholds(0.45, 0.13, 0.08)]),
    counter: 'PoseCounter',
    hint: 'Side view on the floor. Show one shoulder, hip and bent knee. Place the camera low and keep it still.',
    start: 'Lie back briefly to calibrate, knees bent. Lift your torso, then lower with control.',
    active: 'Lower your torso to the starting position. Avoid pulling your neck.',
  }),
  jacks: Object.freeze({
    label: 'Jumping jacks',
    joint: 'opening',
    minDuration: 450,
    thresholds: Object.freeze([thresholds(0.8, 0.15, 0.1)]),
    counter: 'PoseCounter',
    hint: 'Front view. Fit your whole body, including hands overhead and both feet. Leave room on either side.',
    start: 'Hold arms down and feet together briefly. Jump out with both hands above your head.',
    active: 'Return both arms down and feet together to finish the rep.',
  }),
});

/** A still hold this long (within ± noise) teaches a tracker its top. */
export const CALIBRATION_HOLD_MS = 200;
/** Smoothing time constant of every signal. */
export const SMOOTHING_MS = 80;
/** Longest time step the smoothing takes into account. */
export const MAX_STEP_MS = 120;
/** A signal (or, for push-ups, the whole motion) unseen this long starts over. */
export const GAP_RESET_MS = 700;
/** Shortest spacing of two counted push-ups. */
export const PUSHUP_MIN_SPACING_MS = 400;
/** Elbow angle from which an arm may serve as the push-up starting position. */
export const PUSHUP_CALIBRATE_ANGLE = 115;
/** Narrowest shoulder width (frame heights) for the push-up shoulder travel. */
export const MIN_SHOULDER_WIDTH = 0.08;
/** Hip further than this (frame heights) from the shoulder-ankle line draws a hint. */
export const HIP_LINE_TOLERANCE = 0.12;

export const COUNTED_TEXT = 'Rep counted. Keep a steady pace.';
export const STALE_FRAME_TEXT = 'Waiting for a fresh frame';
export const PUSHUP_TEXTS = Object.freeze({
  noArm: 'Keep one shoulder, elbow and wrist in frame. Brief gaps are OK.',
  degenerate: 'Move so your shoulder, elbow and wrist are distinct',
  find_top: 'Hold the top briefly to calibrate, then lower and push back up.',
  down: 'Good depth. Push back to your starting height.',
  ready: 'Lower steadily, then return to the top.',
  hips: ' Keep your hips in line with your shoulders.',
});
export const MISSING_LANDMARKS_TEXT = 'Keep the required landmarks in frame. ';

/** One smoothed signal with its learned top and its phase. */
export class SignalTracker {
  constructor({ depth, returnGap, noise, minDuration = 400 }) {
    this.depth = depth;
    this.returnGap = returnGap;
    this.noise = noise;
    this.minDuration = minDuration;
    this.phase = 'find_top';
    this.value = null;
    this.top = 0;
    this.lastTime = -1;
    this.anchor = 0;
    this.stableSince = 0;
    this.startedAt = null;
    this.waitingForTop = false;
  }

  /**
   * Feeds one sample. `calibrate` says whether the pose may serve as the
   * starting position. Returns true when a valid repetition has just been
   * completed.
   */
  update(sample, time, calibrate = true) {
    const first = this.value === null;
    const step = first ? 0 : Math.min(time - this.lastTime, MAX_STEP_MS);
    this.lastTime = time;
    if (first) {
      this.value = sample;
      this.top = sample;
    } else {
      this.value += (sample - this.value) * (1 - Math.exp(-step / SMOOTHING_MS));
    }

    if (this.waitingForTop) {
      if (this.value <= this.top + this.returnGap) {
        this.waitingForTop = false;
        this.phase = 'ready';
      }
      return false;
    }

    if (this.phase === 'find_top') {
      if (this.stableSince === 0 || Math.abs(this.value - this.anchor) > this.noise || !calibrate) {
        this.anchor = this.value;
        this.stableSince = time;
      }
      if (calibrate && time - this.stableSince >= CALIBRATION_HOLD_MS) {
        this.top = this.value;
        this.phase = 'ready';
      }
      return false;
    }

    if (this.phase === 'ready') {
      this.top = Math.min(this.top, this.value);
      if (this.value - this.top >= this.noise && this.startedAt === null) this.startedAt = time;
      if (this.value <= this.top + this.noise / 2) this.startedAt = null;
      if (this.value - this.top >= this.depth) this.phase = 'down';
      return false;
    }

    // down
    if (this.value <= this.top + this.returnGap) {
      const valid = this.startedAt !== null && time - this.startedAt >= this.minDuration;
      this.phase = 'ready';
      this.startedAt = null;
      this.top = this.value;
      return valid;
    }
    return false;
  }

  /**
   * Closes a repetition: the tracker waits until the signal is back within
   * `returnGap` of its top (no new hold needed). A tracker still learning its
   * first top is left alone.
   */
  consumeCycle() {
    if (this.phase === 'find_top' && !this.waitingForTop) return;
    this.startedAt = null;
    this.waitingForTop = true;
    this.phase = 'find_top';
  }
}

const SIDE_NAMES = ['left', 'right'];
const VISIBLE_JOINTS = ['shoulder', 'elbow', 'wrist', 'hip', 'ankle'];

function smoothedAngle(tracker) {
  return tracker && tracker.value !== null ? -tracker.value : null;
}

function overallPhase(trackers) {
  if (trackers.some((t) => t.phase === 'down')) return 'down';
  if (trackers.some((t) => t.phase === 'ready')) return 'ready';
  return 'find_top';
}

function poseAt(pose, index) {
  return Array.isArray(pose) ? pose[index] : undefined;
}

/**
 * Push-up counter: the elbow angle of the followed arm and the height of the
 * shoulders (in shoulder widths) are the two signals.
 */
export class PushupCounter {
  constructor() {
    const [arm, travel] = exerciseTable.pushups.thresholds;
    this.armThresholds = arm;
    this.travelThresholds = travel;
    this.exercise = 'pushups';
    this.reps = 0;
    this.phase = 'find_top';
    this.armSignals = [this.newArmTracker(), this.newArmTracker()];
    this.armSeen = [-1, -1];
    this.side = null;
    this.travelSignal = this.newTravelTracker();
    this.travelWidth = null;
    this.lastTime = -1;
    this.lastValid = -1;
    this.lastTravel = -1;
    this.lastCounted = -Infinity;
    this.countedBy = null;
  }

  newArmTracker() {
    return new SignalTracker({ ...this.armThresholds, minDuration: exerciseTable.pushups.minDuration });
  }

  newTravelTracker() {
    return new SignalTracker({ ...this.travelThresholds, minDuration: exerciseTable.pushups.minDuration });
  }

  /** The tracker of the followed arm (the left one before any arm was followed). */
  get angleSignal() {
    return this.armSignals[this.side === 'right' ? 1 : 0];
  }

  resetMotion() {
    this.phase = 'find_top';
    this.side = null;
    this.armSignals = [this.newArmTracker(), this.newArmTracker()];
    this.travelSignal = this.newTravelTracker();
    this.travelWidth = null;
    this.armSeen = [-1, -1];
    this.lastTravel = -1;
  }

  result(time, fields) {
    const dropoutMs = this.lastValid >= 0 && Number.isFinite(time) ? Math.max(0, time - this.lastValid) : 0;
    return {
      reps: this.reps,
      counted: false,
      phase: this.phase,
      angle: smoothedAngle(this.angleSignal),
      feedback: '',
      valid: false,
      ...fields,
      debug: {
        side: null,
        visible: [],
        rawAngle: null,
        shoulderTravel: null,
        anglePhase: this.angleSignal.phase,
        travelPhase: this.travelSignal.phase,
        dropoutMs,
        countedBy: this.countedBy,
        ...fields.debug,
      },
    };
  }

  update(pose, time, aspect = DEFAULT_ASPECT) {
    if (!Number.isFinite(time) || time <= this.lastTime) {
      return this.result(time, { feedback: STALE_FRAME_TEXT });
    }
    if ((this.lastValid >= 0 && time - this.lastValid > GAP_RESET_MS)
      || (this.lastTime >= 0 && time - this.lastTime > GAP_RESET_MS)) {
      this.resetMotion();
    }
    this.lastTime = time;

    const visible = [];
    for (const side of SIDE_NAMES) {
      for (const joint of VISIBLE_JOINTS) {
        if (landmarkValid(poseAt(pose, SIDE_LANDMARKS[side][joint]))) {
          visible.push(`${side === 'left' ? 'L' : 'R'} ${joint}`);
        }
      }
    }

    const arms = SIDE_NAMES.map((side) => {
      const joints = SIDE_LANDMARKS[side];
      const points = [joints.shoulder, joints.elbow, joints.wrist].map((i) => poseAt(pose, i));
      const usable = points.every(landmarkValid);
      const confidence = usable
        ? Math.min(...points.map((p) => Math.min(landmarkVisibility(p), landmarkPresence(p))))
        : -1;
      return { side, points, confidence };
    });
    const [left, right] = arms;
    let followed;
    if (left.confidence === right.confidence && this.side !== null) followed = this.side === 'left' ? 0 : 1;
    else followed = left.confidence >= right.confidence ? 0 : 1;
    const arm = arms[followed];

    if (arm.confidence < 0 || !validAspect(aspect)) {
      return this.result(time, { feedback: PUSHUP_TEXTS.noArm, debug: { visible } });
    }
    for (const a of arms) a.angle = a.confidence >= 0 ? jointAngle(...a.points, aspect) : Number.NaN;
    const rawAngle = arm.angle;
    if (Number.isNaN(rawAngle)) {
      return this.result(time, { feedback: PUSHUP_TEXTS.degenerate, debug: { visible } });
    }

    this.side = arm.side;
    this.lastValid = time;

    let armDone = false;
    arms.forEach((a, i) => {
      if (a.confidence < 0 || !Number.isFinite(a.angle)) return;
      if (this.armSeen[i] >= 0 && time - this.armSeen[i] > GAP_RESET_MS) this.armSignals[i] = this.newArmTracker();
      this.armSeen[i] = time;
      const done = this.armSignals[i].update(-a.angle, time, a.angle >= PUSHUP_CALIBRATE_ANGLE);
      if (i === followed) armDone = done;
    });

    let travelDone = false;
    let shoulderTravel = null;
    const ls = poseAt(pose, LANDMARK.LEFT_SHOULDER);
    const rs = poseAt(pose, LANDMARK.RIGHT_SHOULDER);
    if (landmarkValid(ls) && landmarkValid(rs)) {
      const width = landmarkDistance(ls, rs, aspect);
      if (width >= MIN_SHOULDER_WIDTH) {
        if (this.lastTravel >= 0 && time - this.lastTravel > GAP_RESET_MS) {
          this.travelSignal = this.newTravelTracker();
          this.travelWidth = null;
        }
        if (this.travelWidth === null) this.travelWidth = width;
        this.lastTravel = time;
        travelDone = this.travelSignal.update((ls.y + rs.y) / 2 / this.travelWidth, time, true);
        shoulderTravel = this.travelSignal.value - this.travelSignal.top;
      }
    }

    let counted = false;
    if (armDone || travelDone) {
      if (time - this.lastCounted >= PUSHUP_MIN_SPACING_MS) {
        this.reps += 1;
        this.lastCounted = time;
        this.countedBy = armDone ? 'angle' : 'shoulders';
        counted = true;
      }
      for (const tracker of this.armSignals) tracker.consumeCycle();
      this.travelSignal.consumeCycle();
    }

    this.phase = overallPhase([this.angleSignal, this.travelSignal]);

    let suffix = '';
    const joints = SIDE_LANDMARKS[arm.side];
    const hip = poseAt(pose, joints.hip);
    const ankle = poseAt(pose, joints.ankle);
    if (landmarkValid(hip) && landmarkValid(ankle)
      && distanceToLine(hip, arm.points[0], ankle, aspect) > HIP_LINE_TOLERANCE) {
      suffix = PUSHUP_TEXTS.hips;
    }
    const feedback = (counted ? COUNTED_TEXT : PUSHUP_TEXTS[this.phase]) + suffix;

    return this.result(time, {
      counted,
      feedback,
      valid: true,
      debug: { side: arm.side, visible, rawAngle, shoulderTravel, dropoutMs: 0 },
    });
  }
}

/**
 * The signals of one frame for squats, sit-ups or jumping jacks: a list of
 * `{ key, raw, threshold, calibrate }`, angle signals also with `angle` and
 * `side`. Sides left first, angle before travel.
 */
export function measure(exercise, pose, aspect = DEFAULT_ASPECT) {
  const out = [];
  if (!Array.isArray(pose)) return out;
  const at = (i) => pose[i];
  if (exercise === 'squats' || exercise === 'situps') {
    for (const side of SIDE_NAMES) {
      const j = SIDE_LANDMARKS[side];
      const [a, b, c] = exercise === 'squats'
        ? [at(j.hip), at(j.knee), at(j.ankle)]
        : [at(j.shoulder), at(j.hip), at(j.knee)];
      if (![a, b, c].every(landmarkValid)) continue;
      let raw;
      let calibrate;
      const angle = jointAngle(a, b, c, aspect);
      if (exercise === 'squats') {
        const shin = landmarkDistance(b, c, aspect);
        if (shin < 0.07 || Number.isNaN(angle)) continue;
        raw = (a.y - c.y) / shin;
        calibrate = angle >= 145;
      } else {
        const torso = landmarkDistance(a, b, aspect);
        if (torso < 0.1 || Number.isNaN(angle)) continue;
        raw = (b.y - a.y) / torso;
        calibrate = angle >= 110 && raw < 0.4;
      }
      out.push({ key: `${side}-angle`, raw: -angle, threshold: 0, calibrate, angle, side });
      out.push({ key: `${side}-travel`, raw, threshold: 1, calibrate });
    }
    return out;
  }
  if (exercise === 'jacks') {
    const level = jackLevel(pose, aspect);
    if (level !== null) out.push({ key: 'opening', raw: level, threshold: 0, calibrate: level === 0 });
    return out;
  }
  throw new Error(`no pose measurement for exercise ${exercise}`);
}

/**
 * The jumping-jack opening level: 1 when open (both hands above the head, feet
 * at least 1.5 shoulder widths apart), 0 when closed (both hands down, feet at
 * most 0.85 widths apart), 0.5 otherwise; null when the pose is not usable.
 */
export function jackLevel(pose, aspect = DEFAULT_ASPECT) {
  const L = LANDMARK;
  const [nose, ls, rs, lw, rw, la, ra] = [L.NOSE, L.LEFT_SHOULDER, L.RIGHT_SHOULDER, L.LEFT_WRIST, L.RIGHT_WRIST,
    L.LEFT_ANKLE, L.RIGHT_ANKLE].map((i) => poseAt(pose, i));
  if (![nose, ls, rs, lw, rw, la, ra].every(landmarkValid)) return null;
  const w = landmarkDistance(ls, rs, aspect);
  if (!(w >= MIN_SHOULDER_WIDTH)) return null;
  const spread = (Math.abs(la.x - ra.x) * aspect) / w;
  const lowerWrist = Math.max(lw.y, rw.y);
  if (nose.y - lowerWrist > 0.22 * w && spread >= 1.5) return 1;
  if (lw.y - ls.y > 0.35 * w && rw.y - rs.y > 0.35 * w && spread <= 0.85) return 0;
  return 0.5;
}

/** Counter for squats, sit-ups and jumping jacks, driven by the exercise table. */
export class PoseCounter {
  constructor(exercise) {
    if (!['squats', 'situps', 'jacks'].includes(exercise)) throw new Error(`PoseCounter cannot count ${exercise}`);
    this.exercise = exercise;
    this.entry = exerciseTable[exercise];
    this.histories = new Map();
    this.lastTime = -1;
    this.lastCount = -Infinity;
    this.reps = 0;
  }

  update(pose, time, aspect = DEFAULT_ASPECT) {
    const fresh = Number.isFinite(time) && time > this.lastTime;
    if (fresh && this.lastTime >= 0 && time - this.lastTime > GAP_RESET_MS) this.histories.clear();
    const measurements = fresh && validAspect(aspect) ? measure(this.exercise, pose, aspect) : [];
    if (fresh) this.lastTime = time;

    let completing = null;
    const measured = [];
    for (const m of measurements) {
      let history = this.histories.get(m.key);
      if (!history || time - history.seen > GAP_RESET_MS) {
        history = {
          signal: new SignalTracker({ ...this.entry.thresholds[m.threshold], minDuration: this.entry.minDuration }),
          seen: time,
        };
        this.histories.set(m.key, history);
      }
      history.seen = time;
      const done = history.signal.update(m.raw, time, m.calibrate);
      measured.push(history.signal);
      if (done && completing === null) completing = m;
    }

    let counted = false;
    if (completing !== null) {
      if (time - this.lastCount >= this.entry.minDuration) {
        this.reps += 1;
        this.lastCount = time;
        counted = true;
      }
      for (const history of this.histories.values()) history.signal.consumeCycle();
    }

    const phase = overallPhase(measured);
    const firstAngle = measurements.find((m) => m.angle !== undefined) ?? null;
    const angleTracker = firstAngle ? this.histories.get(firstAngle.key).signal : null;

    let feedback;
    if (measurements.length === 0) feedback = MISSING_LANDMARKS_TEXT + this.entry.hint;
    else if (counted) feedback = COUNTED_TEXT;
    else feedback = phase === 'down' ? this.entry.active : this.entry.start;

    let newest = -Infinity;
    for (const history of this.histories.values()) newest = Math.max(newest, history.seen);
    const dropoutMs = this.histories.size === 0 || !Number.isFinite(time) ? 0 : Math.max(0, time - newest);

    const visible = [];
    if (Array.isArray(pose)) {
      for (let i = 0; i < Math.min(pose.length, LANDMARK_COUNT); i++) if (landmarkValid(pose[i])) visible.push(String(i));
    }

    let countedBy = null;
    if (completing !== null) {
      if (completing.key.includes('angle')) countedBy = 'angle';
      else if (completing.key === 'opening') countedBy = 'opening';
      else countedBy = 'travel';
    }

    return {
      reps: this.reps,
      counted,
      phase,
      angle: smoothedAngle(angleTracker),
      feedback,
      valid: measurements.length > 0,
      debug: {
        side: firstAngle ? firstAngle.side : null,
        visible,
        rawAngle: firstAngle ? firstAngle.angle : null,
        shoulderTravel: null,
        anglePhase: phase,
        travelPhase: phase,
        dropoutMs,
        countedBy,
        signals: measurements.map((m) => {
          const t = this.histories.get(m.key).signal;
          return `${m.key}: ${t.value.toFixed(2)} · ${t.phase}`;
        }),
      },
    };
  }
}

/** A fresh counter for an exercise id. */
export function createCounter(exercise) {
  return exercise === 'pushups' ? new PushupCounter() : new PoseCounter(exercise);
}
