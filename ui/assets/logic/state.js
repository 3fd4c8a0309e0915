// Page-wide state shared by every module of the page, and the few values
// derived from a snapshot that several modules need. One plain object holds
// the variables so that any module can read and assign them.

/** Exercise ids in the one order every list on the page follows. */
export const EXERCISES = Object.freeze(['pushups', 'squats', 'situps', 'jacks']);

/** Labels shown for each exercise. */
export const EXERCISE_LABELS = Object.freeze({
  pushups: 'Push-ups',
  squats: 'Squats',
  situps: 'Sit-ups',
  jacks: 'Jumping jacks',
});

/** Views the page can show; anything else shows the workout view. */
export const VIEW_NAMES = Object.freeze(['pushups', 'settings', 'posture']);

/** Today's local calendar date as "YYYY-MM-DD" (the form of `PostureStats.day`). */
export function localDay(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/**
 * The set the gate asks for: the pending quick set alone, otherwise the
 * exercises of the settings in their stored order.
 */
export function activeSet(snapshot) {
  if (!snapshot) return [];
  if (snapshot.gate && snapshot.gate.quickSet) return [snapshot.gate.quickSet];
  return (snapshot.settings && snapshot.settings.exercises) || [];
}

/** An empty record of posture seconds not yet sent, for the given day. */
export function emptyPendingPosture(day = localDay()) {
  return { day, good: 0, bad: 0 };
}

export const state = {
  /** The last snapshot rendered, or null before the first. */
  snapshot: null,
  /** The visible view: "pushups", "settings" or "posture". */
  currentView: 'pushups',
  /** The exercise shown in the workout panel and counted by the camera. */
  currentExercise: 'pushups',
  /** What the camera is used for: "off", "workout" or "posture". */
  cameraMode: 'off',
  /** A camera start is under way. */
  cameraStarting: false,
  /** Raised at every camera stop and posture start; stale async steps compare it. */
  cameraSession: 0,
  /** The posture camera failed; automatic restarts wait for the retry button. */
  postureFailed: false,
  /** Posture mode is being switched off and saved. */
  postureToggling: false,
  /** Posture seconds measured but not yet sent. */
  pendingPosture: emptyPendingPosture(),
  /** Chains that send `record_rep` and `record_posture` one at a time. */
  repQueue: Promise.resolve(),
  postureQueue: Promise.resolve(),
  /** Gate revision and cycle count taken when the workout camera started. */
  baseRevision: 0,
  baseCycleReps: 0,
  /** Newest posture measurement `{ features, time }`, or null. */
  lastPostureFeatures: null,
  /** The running celebration's timer, or null. */
  celebrationTimer: null,
};
