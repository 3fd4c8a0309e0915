// The status document that Kinetta publishes on its loopback endpoint, and
// what of it decides blocking. Anything that is not a document Kinetta could
// have written counts as no document at all, and no document blocks nothing:
// the extension fails open, as the program's own Quit and unlock do.

import { isValidHostname } from './hostname.js';

/** Exercise names in the program's order. */
export const EXERCISES = Object.freeze(['pushups', 'squats', 'situps', 'jacks']);

export const UNLOCK_MODES = Object.freeze(['any', 'all']);

/** The most sites the program keeps in its block list. */
export const MAX_SITES = 100;

const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

function validExerciseReps(value) {
  return isObject(value) && Object.entries(value).every(([name, count]) => EXERCISES.includes(name) && isCount(count));
}

function validExercises(value) {
  return (
    Array.isArray(value) &&
    value.every(
      (entry) =>
        isObject(entry) && EXERCISES.includes(entry.exercise) && Number.isSafeInteger(entry.target) && entry.target >= 1,
    )
  );
}

function validSites(value) {
  return Array.isArray(value) && value.length <= MAX_SITES && value.every(isValidHostname);
}

// Every member the program writes, with its check. Members a later version
// may add are ignored.
const MEMBERS = Object.freeze({
  blockedSites: validSites,
  cycle: (value) => typeof value === 'string',
  cycleReps: isCount,
  exerciseReps: validExerciseReps,
  exercises: validExercises,
  locked: (value) => typeof value === 'boolean',
  repsToday: isCount,
  siteStatus: (value) => typeof value === 'string',
  targetReps: (value) => Number.isSafeInteger(value) && value >= 1,
  unlockMode: (value) => UNLOCK_MODES.includes(value),
  version: (value) => typeof value === 'string',
});

/** The document when `value` is a valid status document, otherwise null. */
export function validStatus(value) {
  if (!isObject(value)) return null;
  for (const [name, valid] of Object.entries(MEMBERS)) {
    if (!has(value, name) || !valid(value[name])) return null;
  }
  return value;
}

/** The document a response body holds, or null when it is not JSON or not a valid document. */
export function parseStatus(text) {
  if (typeof text !== 'string') return null;
  try {
    return validStatus(JSON.parse(text));
  } catch {
    return null;
  }
}

/** What blocking a document (or null) asks for: the sites to block, none unless locked. */
export function blockingOf(status) {
  if (status === null || status.locked !== true) return { locked: false, sites: [] };
  return { locked: true, sites: status.blockedSites };
}
