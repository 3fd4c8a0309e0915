// Synthetic workout poses for the preview feed: for each exercise, a
// 33-landmark pose as a function of a movement level (0 the starting
// position, 1 the full depth), and the level of the repeating 1500 ms
// movement cycle. Fed every 50 ms, each exercise's counter counts exactly one
// repetition per cycle.
//
// Bodies are built in frame-height units on a 640 by 480 frame (aspect 4/3)
// and converted to normalised coordinates of the unmirrored image.

import { LANDMARK_COUNT } from './pose.js';

/** Length of one movement cycle. */
export const CYCLE_MS = 1500;
/** Tick of the synthetic feed. */
export const TICK_MS = 50;
/** Frame of the synthetic feed. */
export const SYNTHETIC_WIDTH = 640;
export const SYNTHETIC_HEIGHT = 480;
export const SYNTHETIC_ASPECT = SYNTHETIC_WIDTH / SYNTHETIC_HEIGHT;

/**
 * Movement level at a time of the feed clock: 0 while the position in the
 * cycle is below 400 ms or above 1150 ms, 0.5 while it is below 600 ms or
 * above 950 ms, and 1 otherwise.
 */
export function cycleLevel(timeMs) {
  const position = ((timeMs % CYCLE_MS) + CYCLE_MS) % CYCLE_MS;
  if (position < 400 || position > 1150) return 0;
  if (position < 600 || position > 950) return 0.5;
  return 1;
}

const NEAR = { visibility: 0.96, presence: 0.98 };
const FAR = { visibility: 0.9, presence: 0.97 };
const HIDDEN = { visibility: 0.2, presence: 0.6 };

const rad = (deg) => (deg * Math.PI) / 180;
const add = (p, q) => ({ X: p.X + q.X, Y: p.Y + q.Y });
/** A point at `length` from p in direction `deg` (0 = right, 90 = down). */
const polar = (p, length, deg) => add(p, { X: length * Math.cos(rad(deg)), Y: length * Math.sin(rad(deg)) });
const lerp = (a, b, t) => a + (b - a) * t;
/** Piecewise linear through values at levels 0, 0.5 and 1. */
const through = ([a, b, c], t) => (t <= 0.5 ? lerp(a, b, t * 2) : lerp(b, c, t * 2 - 1));

/**
 * The 33 landmarks of a body given in frame heights. `body` names the main
 * joints (nose, ears, shoulders, elbows, wrists, hips, knees, ankles, each as
 * { X, Y }, with a confidence); face, hand and foot points are placed around
 * them.
 */
function landmarks(body, facing = 0) {
  const pose = new Array(LANDMARK_COUNT);
  const put = (i, p, conf) => {
    pose[i] = { x: p.X / SYNTHETIC_ASPECT, y: p.Y, z: 0, visibility: conf.visibility, presence: conf.presence };
  };
  const { nose } = body;
  const face = [
    [1, -0.012, -0.02], [2, -0.022, -0.022], [3, -0.032, -0.02],
    [4, 0.012, -0.02], [5, 0.022, -0.022], [6, 0.032, -0.02],
    [9, -0.01, 0.022], [10, 0.01, 0.022],
  ];
  put(0, nose.p, nose.c);
  for (const [i, dx, dy] of face) put(i, add(nose.p, { X: dx * (facing ? 0.4 : 1) + facing * 0.01, Y: dy }), nose.c);
  put(7, body.leftEar.p, body.leftEar.c);
  put(8, body.rightEar.p, body.rightEar.c);
  const sides = [
    ['left', 11, 13, 15, [17, 19, 21], 23, 25, 27, [29, 31]],
    ['right', 12, 14, 16, [18, 20, 22], 24, 26, 28, [30, 32]],
  ];
  for (const [side, s, e, w, hand, h, k, a, foot] of sides) {
    const j = body[side];
    put(s, j.shoulder, j.c);
    put(e, j.elbow, j.c);
    put(w, j.wrist, j.c);
    const dir = { X: j.wrist.X - j.elbow.X, Y: j.wrist.Y - j.elbow.Y };
    const len = Math.hypot(dir.X, dir.Y) || 1;
    hand.forEach((i, n) => put(i, add(j.wrist, { X: (dir.X / len) * 0.03 + (n - 1) * 0.006, Y: (dir.Y / len) * 0.03 }), j.c));
    const legs = j.legs ?? j.c;
    put(h, j.hip, j.hipC ?? legs);
    put(k, j.knee, legs);
    put(a, j.ankle, legs);
    put(foot[0], add(j.ankle, { X: -0.02 * (facing || 1), Y: 0.012 }), legs);
    put(foot[1], add(j.ankle, { X: 0.05 * (facing || 1), Y: 0.018 }), legs);
  }
  return pose;
}

// Push-ups, front view: hands planted under the shoulders, the elbows bend
// outward and the shoulders come down. Elbow 165° at the top, 75° at depth.
function pushupPose(level) {
  const elbowAngle = lerp(165, 75, level);
  const upper = 0.17;
  const fore = 0.17;
  const floorY = 0.8;
  const body = { nose: null, left: {}, right: {} };
  for (const [side, sign] of [['left', 1], ['right', -1]]) {
    const wrist = { X: SYNTHETIC_ASPECT / 2 + sign * 0.2, Y: floorY };
    // shoulder straight above the wrist at the distance the elbow angle allows
    const reach = Math.sqrt(upper ** 2 + fore ** 2 - 2 * upper * fore * Math.cos(rad(elbowAngle)));
    const shoulder = { X: wrist.X - sign * 0.03, Y: wrist.Y - reach };
    const mid = { X: (shoulder.X + wrist.X) / 2, Y: (shoulder.Y + wrist.Y) / 2 };
    const half = Math.hypot(shoulder.X - wrist.X, shoulder.Y - wrist.Y) / 2;
    const out = Math.sqrt(Math.max(upper ** 2 - half ** 2, 0));
    const ux = (wrist.X - shoulder.X) / (2 * half);
    const uy = (wrist.Y - shoulder.Y) / (2 * half);
    // perpendicular pointing away from the body's centre line
    let px = -uy;
    let py = ux;
    if (px * sign < 0) { px = -px; py = -py; }
    const elbow = { X: mid.X + px * out, Y: mid.Y + py * out };
    const hip = { X: SYNTHETIC_ASPECT / 2 + sign * 0.09, Y: shoulder.Y - 0.05 };
    body[side] = {
      shoulder, elbow, wrist, c: side === 'left' ? NEAR : FAR,
      hip, knee: { X: hip.X, Y: hip.Y - 0.06 }, ankle: { X: hip.X, Y: hip.Y - 0.1 }, legs: HIDDEN,
    };
  }
  const shoulderY = body.left.shoulder.Y;
  const nose = { X: SYNTHETIC_ASPECT / 2, Y: shoulderY + 0.02 };
  body.nose = { p: nose, c: NEAR };
  body.leftEar = { p: { X: nose.X + 0.05, Y: nose.Y - 0.03 }, c: NEAR };
  body.rightEar = { p: { X: nose.X - 0.05, Y: nose.Y - 0.03 }, c: FAR };
  return landmarks(body);
}

// Squats, side view facing right: ankles fixed, knees travel forward, hips
// back and down, arms reach forward. Knee 172° standing, 80° at depth.
function squatPose(level) {
  const knee = lerp(172, 80, level);
  const shin = 0.2;
  const thigh = 0.21;
  const torso = 0.27;
  const flex = 180 - knee;
  const body = {};
  for (const [side, offset, c] of [['left', 0.015, NEAR], ['right', -0.015, FAR]]) {
    const ankle = { X: 0.62 + offset, Y: 0.9 };
    const shinDir = -90 + flex * 0.38; // up and forward
    const kneeP = polar(ankle, shin, shinDir);
    const thighDir = shinDir + 180 + knee; // from the knee, back towards the hip
    const hip = polar(kneeP, thigh, thighDir);
    const lean = -90 + flex * 0.45; // torso leans forward as the hips go back
    const shoulder = polar(hip, torso, lean);
    const elbow = polar(shoulder, 0.14, lerp(75, 10, level));
    const wrist = polar(elbow, 0.13, lerp(85, 0, level));
    body[side] = { shoulder, elbow, wrist, hip, knee: kneeP, ankle, c };
  }
  const head = polar(body.left.shoulder, 0.1, -90 + (180 - knee) * 0.45);
  body.nose = { p: { X: head.X + 0.035, Y: head.Y }, c: NEAR };
  body.leftEar = { p: { X: head.X - 0.01, Y: head.Y - 0.01 }, c: NEAR };
  body.rightEar = { p: { X: head.X - 0.01, Y: head.Y - 0.01 }, c: HIDDEN };
  return landmarks(body, 1);
}

// Sit-ups, side view on the floor, head to the left: hips fixed, knees bent
// up, the torso rises from lying (5°) to upright (70°).
function situpPose(level) {
  const rise = lerp(5, 70, level);
  const torso = 0.3;
  const body = {};
  for (const [side, offset, c] of [['left', 0.012, NEAR], ['right', -0.012, FAR]]) {
    const hip = { X: 0.68 + offset, Y: 0.8 };
    const kneeP = polar(hip, 0.2, -45);
    const ankle = polar(kneeP, 0.2, 55);
    const shoulder = polar(hip, torso, 180 + rise);
    const elbow = polar(shoulder, 0.12, 180 + rise + 120);
    const wrist = polar(elbow, 0.11, 180 + rise - 160);
    body[side] = { shoulder, elbow, wrist, hip, knee: kneeP, ankle, c };
  }
  const head = polar(body.left.shoulder, 0.1, 180 + rise);
  body.nose = { p: polar(head, 0.03, 180 + rise - 90), c: NEAR };
  body.leftEar = { p: head, c: NEAR };
  body.rightEar = { p: head, c: HIDDEN };
  return landmarks(body, -1);
}

// Jumping jacks, front view: arms down and feet together (level 0), arms level
// and feet half open (0.5), hands overhead and feet wide (1).
function jackPose(level) {
  const cx = SYNTHETIC_ASPECT / 2;
  const shoulderY = 0.3;
  const halfShoulder = 0.11; // shoulder width 0.22
  const armUp = through([8, 90, 165], level); // degrees from hanging
  const feet = through([0.06, 0.14, 0.24], level); // half the ankle spread
  const body = {};
  for (const [side, sign, c] of [['left', 1, NEAR], ['right', -1, FAR]]) {
    // the person's left is on the right of the unmirrored image
    const shoulder = { X: cx + sign * halfShoulder, Y: shoulderY };
    const armDir = 90 - sign * armUp; // hanging is 90° (down)
    const elbow = polar(shoulder, 0.14, armDir);
    const wrist = polar(elbow, 0.13, armDir);
    const hip = { X: cx + sign * 0.075, Y: 0.55 };
    const ankle = { X: cx + sign * feet, Y: 0.9 };
    const kneeP = { X: (hip.X + ankle.X) / 2, Y: (hip.Y + ankle.Y) / 2 };
    body[side] = { shoulder, elbow, wrist, hip, knee: kneeP, ankle, c };
  }
  const nose = { X: cx, Y: 0.19 };
  body.nose = { p: nose, c: NEAR };
  body.leftEar = { p: { X: cx + 0.045, Y: 0.18 }, c: NEAR };
  body.rightEar = { p: { X: cx - 0.045, Y: 0.18 }, c: NEAR };
  return landmarks(body);
}

const builders = { pushups: pushupPose, squats: squatPose, situps: situpPose, jacks: jackPose };

/**
 * The synthetic pose of an exercise at a movement level between 0 (the
 * starting position) and 1 (full depth): 33 landmarks with `x`, `y`, `z`,
 * `visibility` and `presence`.
 */
export function syntheticPose(exercise, level) {
  const build = builders[exercise];
  if (!build) throw new Error(`no synthetic pose for ${exercise}`);
  return build(Math.min(1, Math.max(0, level)));
}

/** The synthetic pose of an exercise at a time of the feed clock. */
export function syntheticWorkoutPose(exercise, timeMs) {
  return syntheticPose(exercise, cycleLevel(timeMs));
}
