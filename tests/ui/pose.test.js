import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_ASPECT, LANDMARK, SIDE_LANDMARKS, aspectFactor, distanceToLine, jointAngle, landmarkDistance,
  landmarkPresence, landmarkValid, landmarkVisibility, validAspect,
} from '../../ui/assets/logic/pose.js';

test('landmarkValid accepts exactly the usable landmarks', () => {
  const cases = [
    ['both coordinates 0', { x: 0, y: 0, visibility: 1 }, true],
    ['both coordinates 1', { x: 1, y: 1, visibility: 1 }, true],
    ['x 1.0001', { x: 1.0001, y: 0.5, visibility: 1 }, false],
    ['y 1.0001', { x: 0.5, y: 1.0001, visibility: 1 }, false],
    ['x below 0', { x: -0.0001, y: 0.5, visibility: 1 }, false],
    ['visibility exactly 0.5', { x: 0.5, y: 0.5, visibility: 0.5 }, true],
    ['visibility 0.4999', { x: 0.5, y: 0.5, visibility: 0.4999 }, false],
    ['visibility missing', { x: 0.5, y: 0.5 }, false],
    ['visibility null', { x: 0.5, y: 0.5, visibility: null }, false],
    ['visibility given as text', { x: 0.5, y: 0.5, visibility: '0.9' }, false],
    ['presence missing', { x: 0.5, y: 0.5, visibility: 0.9 }, true],
    ['presence exactly 0.5', { x: 0.5, y: 0.5, visibility: 0.9, presence: 0.5 }, true],
    ['presence 0.49', { x: 0.5, y: 0.5, visibility: 0.9, presence: 0.49 }, false],
    ['presence NaN', { x: 0.5, y: 0.5, visibility: 0.9, presence: Number.NaN }, false],
    ['x NaN', { x: Number.NaN, y: 0.5, visibility: 1 }, false],
    ['y infinite', { x: 0.5, y: Infinity, visibility: 1 }, false],
    ['coordinates given as text', { x: '0.5', y: '0.5', visibility: 1 }, false],
    ['x missing', { y: 0.5, visibility: 1 }, false],
    ['undefined', undefined, false],
    ['null', null, false],
    ['a number', 0.5, false],
  ];
  for (const [name, landmark, expected] of cases) assert.equal(landmarkValid(landmark), expected, name);
});

test('visibility defaults to 0 and presence to 1', () => {
  assert.equal(landmarkVisibility({}), 0);
  assert.equal(landmarkVisibility({ visibility: 0.7 }), 0.7);
  assert.equal(landmarkPresence({}), 1);
  assert.equal(landmarkPresence({ presence: 0.3 }), 0.3);
});

test('landmark indices and sides follow the 33-point layout', () => {
  assert.deepEqual(
    [LANDMARK.NOSE, LANDMARK.LEFT_EAR, LANDMARK.RIGHT_EAR, LANDMARK.LEFT_SHOULDER, LANDMARK.RIGHT_SHOULDER,
      LANDMARK.LEFT_ELBOW, LANDMARK.RIGHT_ELBOW, LANDMARK.LEFT_WRIST, LANDMARK.RIGHT_WRIST, LANDMARK.LEFT_HIP,
      LANDMARK.RIGHT_HIP, LANDMARK.LEFT_KNEE, LANDMARK.RIGHT_KNEE, LANDMARK.LEFT_ANKLE, LANDMARK.RIGHT_ANKLE],
    [0, 7, 8, 11, 12, 13, 14, 15, 16, 23, 24, 25, 26, 27, 28],
  );
  assert.deepEqual(SIDE_LANDMARKS.left, { shoulder: 11, elbow: 13, wrist: 15, hip: 23, knee: 25, ankle: 27 });
  assert.deepEqual(SIDE_LANDMARKS.right, { shoulder: 12, elbow: 14, wrist: 16, hip: 24, knee: 26, ankle: 28 });
});

test('the aspect factor is width over height, 4/3 when unknown', () => {
  const cases = [
    [640, 480, 4 / 3],
    [1280, 720, 16 / 9],
    [480, 640, 3 / 4],
    [0, 480, 4 / 3],
    [640, 0, 4 / 3],
    [undefined, undefined, 4 / 3],
    [Number.NaN, 480, 4 / 3],
    [-640, 480, 4 / 3],
  ];
  for (const [w, h, expected] of cases) assert.equal(aspectFactor(w, h), expected, `${w}x${h}`);
  assert.equal(DEFAULT_ASPECT, 4 / 3);
  for (const [a, ok] of [[1, true], [0, false], [-1, false], [Infinity, false], [Number.NaN, false], ['1', false]]) {
    assert.equal(validAspect(a), ok, String(a));
  }
});

test('distances are measured in frame heights', () => {
  const a = { x: 0.1, y: 0.2 };
  assert.equal(landmarkDistance(a, { x: 0.1 + 0.75, y: 0.2 }, 4 / 3), 1);
  assert.ok(Math.abs(landmarkDistance(a, { x: 0.1, y: 0.5 }, 16 / 9) - 0.3) < 1e-12, 'vertical part is not scaled');
  assert.ok(Math.abs(landmarkDistance(a, { x: 0.325, y: 0.6 }) - 0.5) < 1e-12, 'default aspect is 4/3');
  assert.ok(Math.abs(landmarkDistance(a, { x: 0.4, y: 0.6 }, 1) - Math.hypot(0.3, 0.4)) < 1e-12);
});

test('joint angles scale horizontal parts by the aspect factor', () => {
  const b = { x: 0.5, y: 0.5 };
  const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual}`);
  // 0.3 wide is 0.4 heights at 4:3, so this is 45°, not atan(0.4 / 0.3).
  near(jointAngle({ x: 0.8, y: 0.5 }, b, { x: 0.8, y: 0.1 }, 4 / 3), 45, 'aspect 4/3');
  near(jointAngle({ x: 0.8, y: 0.5 }, b, { x: 0.8, y: 0.1 }, 1), (Math.atan2(0.4, 0.3) * 180) / Math.PI, 'aspect 1');
  near(jointAngle({ x: 0.8, y: 0.5 }, b, { x: 0.8, y: 0.1 }), 45, 'default aspect');
  near(jointAngle({ x: 0.2, y: 0.5 }, b, { x: 0.8, y: 0.5 }), 180, 'straight');
  near(jointAngle({ x: 0.8, y: 0.5 }, b, { x: 0.9, y: 0.5 }), 0, 'folded');
  near(jointAngle({ x: 0.5, y: 0.2 }, b, { x: 0.9, y: 0.5 }), 90, 'right angle');
  // collinear points whose rounded cosine leaves -1..1 still give a number
  const straight = jointAngle({ x: 0.1, y: 0.1 }, { x: 0.2, y: 0.2 }, { x: 0.3, y: 0.3 }, 1);
  assert.ok(Math.abs(straight - 180) < 1e-5, `clamped: ${straight}`);
});

test('a joint angle with a vanishing arm is not a number', () => {
  const b = { x: 0.5, y: 0.5 };
  assert.ok(Number.isNaN(jointAngle(b, b, { x: 0.9, y: 0.5 })), 'zero-length arm');
  // lengths 1e-4 and 1e-5: product 1e-9 is below 1e-8
  assert.ok(Number.isNaN(jointAngle({ x: 0.5, y: 0.5001 }, b, { x: 0.5, y: 0.49999 }, 1)), 'product below 1e-8');
  // lengths 1e-4 and 1e-3: product 1e-7 is enough
  assert.ok(Number.isFinite(jointAngle({ x: 0.5, y: 0.5001 }, b, { x: 0.5, y: 0.499 }, 1)), 'product above 1e-8');
});

test('distance to a line, zero for a line of no length', () => {
  const a = { x: 0.3, y: 0.2 };
  const b = { x: 0.3, y: 0.8 };
  assert.ok(Math.abs(distanceToLine({ x: 0.45, y: 0.5 }, a, b, 4 / 3) - 0.2) < 1e-12);
  assert.ok(Math.abs(distanceToLine({ x: 0.45, y: 5 }, a, b, 4 / 3) - 0.2) < 1e-12, 'the line extends past its ends');
  assert.equal(distanceToLine({ x: 0.9, y: 0.9 }, a, a), 0);
  assert.ok(Math.abs(distanceToLine({ x: 0.5, y: 0.3 }, { x: 0, y: 0.3 }, { x: 1, y: 0.3 }) - 0) < 1e-12);
});
