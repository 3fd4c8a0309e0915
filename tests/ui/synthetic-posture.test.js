import { test } from 'node:test';
import assert from 'node:assert/strict';

import { classifyPosture, postureFeatures, PostureTracker, defaultPostureSettings } from '../../ui/assets/logic/posture.js';
import {
  SLOUCH_AFTER_MS,
  uprightPosturePose,
  slouchedPosturePose,
  syntheticPosturePose,
} from '../../ui/assets/logic/synthetic-posture.js';

// The preview feed draws on a 640 by 480 canvas.
const ASPECT = 4 / 3;
const HEAD = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10];

test('upright taken as baseline is "good" and slouched is "bad" at every sensitivity', () => {
  const baseline = postureFeatures(uprightPosturePose(), ASPECT);
  assert.ok(baseline, 'the upright pose gives features');
  const cases = [
    ['upright', uprightPosturePose(), 'good'],
    ['slouched', slouchedPosturePose(), 'bad'],
  ];
  for (const [name, pose, expected] of cases) {
    const features = postureFeatures(pose, ASPECT);
    for (const sensitivity of [1, 2, 3]) {
      assert.equal(classifyPosture(features, baseline, sensitivity), expected, `${name} at ${sensitivity}`);
    }
  }
});

test('both poses have 33 landmarks with visibility and presence, and a usable head and shoulders', () => {
  for (const [name, pose] of [
    ['upright', uprightPosturePose()],
    ['slouched', slouchedPosturePose()],
  ]) {
    assert.equal(pose.length, 33, name);
    for (const [index, point] of pose.entries()) {
      for (const key of ['x', 'y', 'visibility', 'presence']) {
        assert.ok(Number.isFinite(point[key]), `${name} ${index} ${key}`);
      }
      assert.ok(point.visibility >= 0 && point.visibility <= 1, `${name} ${index} visibility`);
      assert.ok(point.presence >= 0 && point.presence <= 1, `${name} ${index} presence`);
    }
    for (const index of [0, 7, 8, 11, 12]) {
      const point = pose[index];
      assert.ok(point.x >= 0 && point.x <= 1 && point.y >= 0 && point.y <= 1, `${name} ${index} in frame`);
      assert.ok(point.visibility >= 0.5 && point.presence >= 0.5, `${name} ${index} seen`);
    }
    const features = postureFeatures(pose, ASPECT);
    assert.ok(features.earOffsets.every((offset) => offset !== null), `${name} ears seen`);
  }
});

test('slouching moves the head down by about a tenth of the frame and leaves the body in place', () => {
  const upright = uprightPosturePose();
  const slouched = slouchedPosturePose();
  const drop = slouched[0].y - upright[0].y;
  assert.ok(drop >= 0.08 && drop <= 0.12, `nose drop ${drop}`);
  for (const index of HEAD) assert.ok(slouched[index].y > upright[index].y, `head point ${index} lower`);
  for (let index = 11; index < 33; index += 1) {
    assert.deepEqual(slouched[index], upright[index], `body point ${index}`);
  }
  // Same shoulders, so the distance check never turns it into "unknown".
  assert.equal(postureFeatures(slouched, ASPECT).width, postureFeatures(upright, ASPECT).width);
});

test('each call gives a fresh pose', () => {
  const first = uprightPosturePose();
  first[0].y = 0.9;
  first.length = 0;
  assert.equal(uprightPosturePose().length, 33);
  assert.notEqual(uprightPosturePose()[0].y, 0.9);
  const slouched = syntheticPosturePose(true, SLOUCH_AFTER_MS + 1);
  slouched[0].y = 0.01;
  assert.notEqual(slouchedPosturePose()[0].y, 0.01);
});

test('the feed stays upright until a baseline exists and more than 4500 ms have passed', () => {
  const upright = uprightPosturePose();
  const slouched = slouchedPosturePose();
  assert.equal(SLOUCH_AFTER_MS, 4500);
  const cases = [
    [false, 0, upright],
    [false, 4500, upright],
    [false, 60000, upright],
    [true, 0, upright],
    [true, 4500, upright],
    [true, 4501, slouched],
    [true, 60000, slouched],
  ];
  for (const [hasBaseline, elapsed, expected] of cases) {
    assert.deepEqual(syntheticPosturePose(hasBaseline, elapsed), expected, `${hasBaseline} at ${elapsed} ms`);
  }
});

test('the preview feed at 2 fps nudges after the delay once calibrated', () => {
  const baseline = postureFeatures(uprightPosturePose(), ASPECT);
  const settings = { ...defaultPostureSettings(), enabled: true, baseline, delaySeconds: 5, quietStart: '00:00', quietEnd: '00:00' };
  const tracker = new PostureTracker();
  const nudges = [];
  let good = 0;
  let bad = 0;
  for (let time = 0; time <= 20000; time += 500) {
    const result = tracker.update(syntheticPosturePose(true, time), time, settings, new Date(2024, 2, 5, 12), ASPECT);
    good += result.goodSeconds;
    bad += result.badSeconds;
    if (result.nudge) nudges.push(time);
  }
  // Upright up to 4500 ms, slouched from 5000 ms: the streak starts there.
  assert.equal(good, 4.5);
  assert.equal(bad, 15);
  assert.deepEqual(nudges, [10000]);
});
