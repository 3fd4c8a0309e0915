// Synthetic seated poses for the posture monitor's preview feed: a person at
// a desk facing a 4:3 camera, upper body in frame, legs hidden under the
// desk. Coordinates are normalised to the unmirrored frame, so the person's
// left side is on the right of the image.

/** The feed switches to the slouched pose this long after it started. */
export const SLOUCH_AFTER_MS = 4500;

// Visibility and presence for landmarks the camera sees, for the hips hidden
// by the desk, and for the legs below the frame.
const SEEN = { visibility: 0.98, presence: 0.99 };
const HIDDEN = { visibility: 0.3, presence: 0.9 };
const OUT_OF_FRAME = { visibility: 0.04, presence: 0.1 };

// Upright seated posture, index by index (33 landmarks).
const UPRIGHT = [
  [0.5, 0.34, SEEN], // 0 nose
  [0.515, 0.315, SEEN], // 1 left eye inner
  [0.53, 0.313, SEEN], // 2 left eye
  [0.545, 0.315, SEEN], // 3 left eye outer
  [0.485, 0.315, SEEN], // 4 right eye inner
  [0.47, 0.313, SEEN], // 5 right eye
  [0.455, 0.315, SEEN], // 6 right eye outer
  [0.565, 0.33, SEEN], // 7 left ear
  [0.435, 0.33, SEEN], // 8 right ear
  [0.515, 0.375, SEEN], // 9 mouth left
  [0.485, 0.375, SEEN], // 10 mouth right
  [0.62, 0.55, SEEN], // 11 left shoulder
  [0.38, 0.55, SEEN], // 12 right shoulder
  [0.68, 0.75, SEEN], // 13 left elbow
  [0.32, 0.75, SEEN], // 14 right elbow
  [0.6, 0.88, SEEN], // 15 left wrist
  [0.4, 0.88, SEEN], // 16 right wrist
  [0.585, 0.9, SEEN], // 17 left pinky
  [0.415, 0.9, SEEN], // 18 right pinky
  [0.58, 0.905, SEEN], // 19 left index
  [0.42, 0.905, SEEN], // 20 right index
  [0.59, 0.89, SEEN], // 21 left thumb
  [0.41, 0.89, SEEN], // 22 right thumb
  [0.58, 0.97, HIDDEN], // 23 left hip
  [0.42, 0.97, HIDDEN], // 24 right hip
  [0.59, 1.2, OUT_OF_FRAME], // 25 left knee
  [0.41, 1.2, OUT_OF_FRAME], // 26 right knee
  [0.6, 1.45, OUT_OF_FRAME], // 27 left ankle
  [0.4, 1.45, OUT_OF_FRAME], // 28 right ankle
  [0.61, 1.48, OUT_OF_FRAME], // 29 left heel
  [0.39, 1.48, OUT_OF_FRAME], // 30 right heel
  [0.6, 1.5, OUT_OF_FRAME], // 31 left foot index
  [0.4, 1.5, OUT_OF_FRAME], // 32 right foot index
];

// Landmarks 0 to 10 make up the head.
const HEAD_END = 10;
// Slouching brings the head down by a tenth of the frame and forward, which
// the camera sees as a slightly larger head around the nose.
const SLOUCH_DROP = 0.1;
const SLOUCH_SCALE = 1.1;

function landmark([x, y, confidence]) {
  return { x, y, z: 0, visibility: confidence.visibility, presence: confidence.presence };
}

/** A fresh copy of the upright seated pose. */
export function uprightPosturePose() {
  return UPRIGHT.map(landmark);
}

/** A fresh copy of the slouched pose: head forward and down, body unchanged. */
export function slouchedPosturePose() {
  const [noseX, noseY] = UPRIGHT[0];
  return UPRIGHT.map((entry, index) => {
    const point = landmark(entry);
    if (index <= HEAD_END) {
      point.x = noseX + (point.x - noseX) * SLOUCH_SCALE;
      point.y = noseY + (point.y - noseY) * SLOUCH_SCALE + SLOUCH_DROP;
    }
    return point;
  });
}

/**
 * The pose the preview feed shows: upright until a baseline exists and more
 * than SLOUCH_AFTER_MS have passed since the feed started, slouched after.
 */
export function syntheticPosturePose(hasBaseline, elapsedMs) {
  return hasBaseline && elapsedMs > SLOUCH_AFTER_MS ? slouchedPosturePose() : uprightPosturePose();
}
