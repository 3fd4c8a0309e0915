// Body-pose landmarks as the pose landmarker delivers them, and the geometry
// that the exercise counters and the posture monitor build on.
//
// A pose is a list of 33 landmarks, each with `x` and `y` normalised to the
// unmirrored frame (0 at the left and top, 1 at the right and bottom) and a
// `visibility` between 0 and 1; a `presence` is honoured where a source
// supplies one. All distances and angles are in units of frame height:
// horizontal differences are multiplied by the aspect factor (frame width
// divided by frame height).

/** Landmark indices used by the page. */
export const LANDMARK = Object.freeze({
  NOSE: 0,
  LEFT_EAR: 7,
  RIGHT_EAR: 8,
  LEFT_SHOULDER: 11,
  RIGHT_SHOULDER: 12,
  LEFT_ELBOW: 13,
  RIGHT_ELBOW: 14,
  LEFT_WRIST: 15,
  RIGHT_WRIST: 16,
  LEFT_HIP: 23,
  RIGHT_HIP: 24,
  LEFT_KNEE: 25,
  RIGHT_KNEE: 26,
  LEFT_ANKLE: 27,
  RIGHT_ANKLE: 28,
});

/** Number of landmarks in a pose. */
export const LANDMARK_COUNT = 33;

/** The joints of each side of the body, by name. */
export const SIDE_LANDMARKS = Object.freeze({
  left: Object.freeze({ shoulder: 11, elbow: 13, wrist: 15, hip: 23, knee: 25, ankle: 27 }),
  right: Object.freeze({ shoulder: 12, elbow: 14, wrist: 16, hip: 24, knee: 26, ankle: 28 }),
});

/** Aspect factor used where no frame size is known (a 4:3 camera). */
export const DEFAULT_ASPECT = 4 / 3;

/** Smallest visibility and presence for a landmark to count. */
export const MIN_LANDMARK_CONFIDENCE = 0.5;

/**
 * A landmark counts only if it exists, `x` and `y` are finite and within 0..1
 * inclusive, its visibility (missing counts as 0) is at least 0.5 and its
 * presence (missing counts as 1) is at least 0.5.
 */
export function landmarkValid(landmark) {
  if (landmark === null || typeof landmark !== 'object') return false;
  const { x, y } = landmark;
  if (!Number.isFinite(x) || !Number.isFinite(y)) return false;
  if (x < 0 || x > 1 || y < 0 || y > 1) return false;
  return landmarkVisibility(landmark) >= MIN_LANDMARK_CONFIDENCE
    && landmarkPresence(landmark) >= MIN_LANDMARK_CONFIDENCE;
}

/** Visibility of a landmark, 0 when it has none. */
export function landmarkVisibility(landmark) {
  const v = landmark?.visibility;
  return typeof v === 'number' ? v : 0;
}

/** Presence of a landmark, 1 when its source supplies none (0 when it is not a number). */
export function landmarkPresence(landmark) {
  const p = landmark?.presence;
  if (p === undefined || p === null) return 1;
  return typeof p === 'number' ? p : 0;
}

/** True for a usable aspect factor: a positive finite number. */
export function validAspect(aspect) {
  return typeof aspect === 'number' && Number.isFinite(aspect) && aspect > 0;
}

/** The aspect factor of a frame, or 4/3 when its size is not known. */
export function aspectFactor(width, height) {
  const aspect = width / height;
  return Number.isFinite(width) && Number.isFinite(height) && width > 0 && height > 0 && validAspect(aspect)
    ? aspect
    : DEFAULT_ASPECT;
}

/** Distance between two landmarks in frame heights. */
export function landmarkDistance(a, b, aspect = DEFAULT_ASPECT) {
  return Math.hypot((a.x - b.x) * aspect, a.y - b.y);
}

/**
 * Angle in degrees (0 to 180) at the middle landmark `b` between `a` and `c`,
 * or NaN when either arm of the angle has (next to) no length.
 */
export function jointAngle(a, b, c, aspect = DEFAULT_ASPECT) {
  const ux = (a.x - b.x) * aspect;
  const uy = a.y - b.y;
  const vx = (c.x - b.x) * aspect;
  const vy = c.y - b.y;
  const lengths = Math.hypot(ux, uy) * Math.hypot(vx, vy);
  if (!(lengths >= 1e-8)) return Number.NaN;
  const cos = Math.min(1, Math.max(-1, (ux * vx + uy * vy) / lengths));
  return (Math.acos(cos) * 180) / Math.PI;
}

/**
 * Distance in frame heights from landmark `p` to the line through `a` and `b`;
 * 0 when `a` and `b` coincide.
 */
export function distanceToLine(p, a, b, aspect = DEFAULT_ASPECT) {
  const dx = (b.x - a.x) * aspect;
  const dy = b.y - a.y;
  const length = Math.hypot(dx, dy);
  if (length === 0) return 0;
  const px = (p.x - a.x) * aspect;
  const py = p.y - a.y;
  return Math.abs(dx * py - dy * px) / length;
}
