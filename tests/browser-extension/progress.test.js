// The set's progress as the locked page words it.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { progressLine, repsTodayLine, unlockRule } from '../../browser-extension/assets/logic/progress.js';

const status = (exercises, exerciseReps, unlockMode, repsToday = 0) => ({ exercises, exerciseReps, unlockMode, repsToday });
const PUSHUPS = { exercise: 'pushups', target: 10 };
const SQUATS = { exercise: 'squats', target: 20 };
const JACKS = { exercise: 'jacks', target: 5 };

describe('progress line', () => {
  const cases = [
    ['one exercise, any', status([PUSHUPS], { pushups: 3 }, 'any', 3), 'Push-ups 3 of 10', 'Finish this set to open the gate.'],
    ['one exercise, all', status([PUSHUPS], {}, 'all'), 'Push-ups 0 of 10', 'Finish this set to open the gate.'],
    [
      'any one of several',
      status([PUSHUPS, SQUATS], { squats: 4 }, 'any', 4),
      'Push-ups 0 of 10 · Squats 4 of 20',
      'Finish any one of these exercises to open the gate.',
    ],
    [
      'every one of several, in the set order',
      status([SQUATS, JACKS, PUSHUPS], { jacks: 5, pushups: 1 }, 'all', 6),
      'Squats 0 of 20 · Jumping jacks 5 of 5 · Push-ups 1 of 10',
      'Finish every exercise to open the gate.',
    ],
    ['a count above its target shows the target', status([JACKS], { jacks: 7 }, 'any'), 'Jumping jacks 5 of 5', 'Finish this set to open the gate.'],
    ['sit-ups', status([{ exercise: 'situps', target: 12 }], { situps: 2 }, 'any'), 'Sit-ups 2 of 12', 'Finish this set to open the gate.'],
  ];
  for (const [name, document, line, rule] of cases) {
    test(name, () => {
      assert.equal(progressLine(document), line);
      assert.equal(unlockRule(document), rule);
    });
  }

  test('repetitions today, one and many', () => {
    assert.equal(repsTodayLine(status([PUSHUPS], {}, 'any', 0)), '0 reps today');
    assert.equal(repsTodayLine(status([PUSHUPS], {}, 'any', 1)), '1 rep today');
    assert.equal(repsTodayLine(status([PUSHUPS], {}, 'any', 14)), '14 reps today');
  });
});
