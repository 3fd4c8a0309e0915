// Answers the core's commands when the page runs in an ordinary browser.
// It keeps one snapshot in memory, follows the core's rules loosely so that
// every screen can be exercised, blocks nothing and stores nothing: a reload
// starts again from the initial snapshot. Every answer is a deep copy.

import { withDefaults } from '../logic/block-defaults.js';
import { defaultPostureSettings, inQuietHours } from '../logic/posture.js';
import { activeSet, localDay } from '../logic/state.js';

/** The fixed sentence of the emergency unlock, as the core has it. */
export const EMERGENCY_SENTENCE =
  'I hereby pause my limits for the rest of this cycle, and I promise to train first next time.';

/** Smallest spacing between two nudges granted by the preview. */
export const PREVIEW_NUDGE_SPACING_MS = 60000;

export const PREVIEW_MESSAGES = Object.freeze({
  revision: 'The gate reset. Start again.',
  sequence: 'Rep sequence changed. Restart the camera.',
  notInSet: 'This exercise is not in the current set.',
  sentence: 'Type the entire sentence exactly as shown.',
  unknown: 'Unknown preview command',
});

function emptyStats(day) {
  return { day, goodSeconds: 0, badSeconds: 0, nudges: 0, sinceBreak: 0 };
}

/** The snapshot a preview starts from, with posture statistics for `day`. */
export function initialPreviewSnapshot(day = localDay()) {
  const settings = withDefaults({
    targetReps: 10,
    exercises: [{ exercise: 'pushups', target: 10 }],
    unlockMode: 'any',
    posture: defaultPostureSettings(),
    lockTime: '06:00',
    soundMuted: false,
    defaultsApplied: true,
    blockedApps: [],
    blockedSites: [],
  });
  return {
    postureStats: emptyStats(day),
    settings,
    gate: {
      cycle: 'preview',
      calendarDay: 'preview',
      locked: true,
      cycleReps: 0,
      exerciseReps: {},
      quickSet: null,
      repsToday: 0,
      emergencyUsed: false,
      revision: 1,
    },
    siteStatus: 'Preview only — desktop app required to block sites',
    canGrantSiteAdmin: false,
    appStatus: 'Preview only — no processes are watched',
    endpointStatus: 'Available in the desktop app',
    storageError: null,
    configDir: 'Desktop app config directory',
    emergencySentence: EMERGENCY_SENTENCE,
  };
}

/**
 * Whether the active set of a snapshot is done: each entry is done when its
 * count reaches its target; a quick set or the "all" mode needs every entry,
 * "any" needs one.
 */
export function setComplete(snapshot) {
  const set = activeSet(snapshot);
  if (set.length === 0) return false;
  const reps = snapshot.gate.exerciseReps || {};
  const done = set.map((entry) => (reps[entry.exercise] || 0) >= entry.target);
  const needsAll = Boolean(snapshot.gate.quickSet) || snapshot.settings.unlockMode === 'all';
  return needsAll ? done.every(Boolean) : done.some(Boolean);
}

function relock(gate) {
  gate.locked = true;
  gate.cycleReps = 0;
  gate.exerciseReps = {};
  gate.quickSet = null;
  gate.emergencyUsed = false;
  gate.revision += 1;
}

/**
 * Creates a preview backend. `now` gives the current wall-clock time as a
 * Date; tests pass their own clock.
 */
export function createPreviewBackend({ now = () => new Date() } = {}) {
  let snapshot = initialPreviewSnapshot(localDay(now()));
  let lastNudgeAt = null;

  const handlers = {
    get_snapshot() {
      return snapshot;
    },

    camera_state() {
      return null;
    },

    save_settings({ settings }) {
      const next = structuredClone(settings);
      const previous = snapshot.settings;
      if (
        JSON.stringify(previous.exercises) !== JSON.stringify(next.exercises) ||
        previous.unlockMode !== next.unlockMode
      ) {
        snapshot.gate.revision += 1;
      }
      snapshot.settings = next;
      if (!(next.posture && next.posture.enabled && next.posture.escalation)) {
        snapshot.postureStats.sinceBreak = 0;
      }
      if (setComplete(snapshot)) snapshot.gate.locked = false;
      return snapshot;
    },

    lock_now() {
      relock(snapshot.gate);
      return snapshot;
    },

    record_rep({ revision, expected, exercise }) {
      const gate = snapshot.gate;
      if (revision !== gate.revision) throw PREVIEW_MESSAGES.revision;
      if (expected === gate.cycleReps) return snapshot;
      if (expected !== gate.cycleReps + 1) throw PREVIEW_MESSAGES.sequence;
      const id = exercise == null ? 'pushups' : exercise;
      const entry = activeSet(snapshot).find((item) => item.exercise === id);
      if (!entry) throw PREVIEW_MESSAGES.notInSet;
      const count = gate.exerciseReps[id] || 0;
      if (gate.locked && count < entry.target) {
        gate.cycleReps += 1;
        gate.repsToday += 1;
        gate.exerciseReps[id] = count + 1;
        if (setComplete(snapshot)) {
          gate.locked = false;
          if (gate.quickSet) snapshot.postureStats.sinceBreak = 0;
        }
      }
      return snapshot;
    },

    record_posture({ day, good, bad, nudge }) {
      const posture = snapshot.settings.posture;
      const moment = now();
      const stats = snapshot.postureStats;
      if (!posture || !posture.enabled || !posture.baseline || day !== localDay(moment)) {
        return snapshot;
      }
      stats.goodSeconds += good;
      stats.badSeconds += bad;
      const spaced =
        lastNudgeAt === null || moment.getTime() - lastNudgeAt >= PREVIEW_NUDGE_SPACING_MS;
      if (nudge && spaced && !inQuietHours(moment, posture.quietStart, posture.quietEnd)) {
        lastNudgeAt = moment.getTime();
        stats.nudges += 1;
        stats.sinceBreak += 1;
        const gate = snapshot.gate;
        if (
          posture.escalation &&
          stats.sinceBreak >= posture.nudgeLimit &&
          !gate.locked &&
          !gate.emergencyUsed
        ) {
          relock(gate);
          gate.quickSet = { exercise: posture.exercise, target: posture.target };
        }
      }
      return snapshot;
    },

    emergency_unlock({ sentence }) {
      if (sentence !== EMERGENCY_SENTENCE) throw PREVIEW_MESSAGES.sentence;
      snapshot.gate.locked = false;
      snapshot.gate.emergencyUsed = true;
      return snapshot;
    },
  };

  return {
    /** Answers one command: a promise of a deep copy of the result, or a rejection with a message. */
    invoke(command, args = {}) {
      try {
        const today = localDay(now());
        if (snapshot.postureStats.day !== today) snapshot.postureStats = emptyStats(today);
        const handler = Object.hasOwn(handlers, command) ? handlers[command] : null;
        if (!handler) throw PREVIEW_MESSAGES.unknown;
        const result = handler(args || {});
        return Promise.resolve(result == null ? null : structuredClone(result));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
}
