// Signal tracker, push-up counter and pose counter, driven by hand-built
// poses whose joint angles and heights are known exactly.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  EXERCISES, PoseCounter, PushupCounter, SignalTracker, createCounter, exerciseTable, jackLevel, measure,
} from '../../ui/assets/logic/counting.js';

const ASPECT = 4 / 3;
const rad = (deg) => (deg * Math.PI) / 180;
// Points are built in frame heights ({X, Y}) and stored normalised.
const point = (X, Y, confidence = 0.9) => ({ x: X / ASPECT, y: Y, visibility: confidence, presence: 0.99 });

/**
 * A push-up pose: both shoulders at `shoulderY`, upper arms hanging 0.15 down,
 * forearms at the given elbow angles (null hides that arm). With `hipDrop`,
 * the left hip and ankle are shown, the ankle level with the left shoulder and
 * the hip that far below the shoulder-ankle line.
 */
function pushupPose({ left = 170, right = left, shoulderY = 0.4, conf = {}, hipDrop = null } = {}) {
  const pose = new Array(33);
  const arms = [['left', 11, 13, 15, 0.74, 1], ['right', 12, 14, 16, 0.6, -1]];
  for (const [side, s, e, w, X, sign] of arms) {
    const c = conf[side] ?? 0.9;
    pose[s] = point(X, shoulderY, c);
    const angle = side === 'left' ? left : right;
    if (angle === null) continue;
    pose[e] = point(X, shoulderY + 0.15, c);
    pose[w] = point(X + sign * 0.15 * Math.sin(rad(angle)), shoulderY + 0.15 - 0.15 * Math.cos(rad(angle)), c);
  }
  if (hipDrop !== null) {
    pose[27] = point(0.74 + 0.5, shoulderY);
    pose[23] = point(0.74 + 0.25, shoulderY + hipDrop);
  }
  return pose;
}

/** Feeds poses from `from` to `to` (inclusive) every `step` ms; returns the results. */
function feed(counter, from, to, step, pose) {
  const results = [];
  for (let t = from; t <= to; t += step) results.push(counter.update(typeof pose === 'function' ? pose(t) : pose, t, ASPECT));
  return results;
}

const countedAt = (results, from = 0) => results.filter((r) => r.counted).length + from;

describe('SignalTracker', () => {
  const armTracker = () => new SignalTracker({ depth: 35, returnGap: 12, noise: 8 });

  test('starts in find_top with the documented initial fields', () => {
    const t = new SignalTracker({ depth: 1, returnGap: 2, noise: 3 });
    assert.deepEqual({ ...t }, {
      depth: 1, returnGap: 2, noise: 3, minDuration: 400, phase: 'find_top', value: null, top: 0, lastTime: -1,
      anchor: 0, stableSince: 0, startedAt: null, waitingForTop: false,
    });
    assert.equal(new SignalTracker({ depth: 1, returnGap: 2, noise: 3, minDuration: 700 }).minDuration, 700);
  });

  test('smooths with an 80 ms time constant and caps the step at 120 ms', () => {
    const cases = [[40, 1 - Math.exp(-0.5)], [80, 1 - Math.exp(-1)], [120, 1 - Math.exp(-1.5)], [500, 1 - Math.exp(-1.5)]];
    for (const [step, fraction] of cases) {
      const t = armTracker();
      t.update(0, 1000);
      t.update(100, 1000 + step);
      assert.ok(Math.abs(t.value - 100 * fraction) < 1e-9, `step ${step}: ${t.value}`);
    }
  });

  test('learns its top from a still hold of 200 ms, only while calibration is allowed', () => {
    const t = armTracker();
    for (const time of [1000, 1050, 1100, 1150]) t.update(-170, time);
    assert.equal(t.phase, 'find_top');
    t.update(-170, 1199);
    assert.equal(t.phase, 'find_top', '199 ms is not enough');
    t.update(-170, 1200);
    assert.equal(t.phase, 'ready');
    assert.equal(t.top, -170);

    const refused = armTracker();
    for (let time = 1000; time <= 3000; time += 50) refused.update(-170, time, false);
    assert.equal(refused.phase, 'find_top');
  });

  test('a hold that drifts more than the noise band starts over', () => {
    const t = armTracker();
    t.update(-170, 1000);
    t.update(-170, 1100);
    // a jump of 20 moves the smoothed value well beyond ±8 of the anchor
    t.update(-150, 1150);
    t.update(-150, 1250);
    assert.equal(t.phase, 'find_top', 'the hold restarted at 1150');
    for (let time = 1300; time <= 1700; time += 50) t.update(-150, time);
    assert.equal(t.phase, 'ready');
    assert.ok(Math.abs(t.top + 150) < 0.5);
  });

  test('a bend that settles 36 below the top reaches down; 34 below never does', () => {
    for (const [below, phase] of [[36, 'down'], [34, 'ready']]) {
      const t = armTracker();
      for (let time = 1000; time <= 1300; time += 50) t.update(-170, time);
      for (let time = 1350; time <= 6000; time += 50) t.update(-170 + below, time);
      assert.equal(t.phase, phase, `${below} below`);
    }
  });

  test('the top follows lower values while ready', () => {
    const t = armTracker();
    for (let time = 1000; time <= 1300; time += 50) t.update(-170, time);
    for (let time = 1350; time <= 2500; time += 50) t.update(-178, time);
    assert.equal(t.phase, 'ready');
    assert.ok(t.top < -177.9, `top ${t.top}`);
  });

  test('a return earlier than minDuration after leaving the top is not valid', () => {
    // top -170; a jump to -60 at 1350 leaves the top by more than 8 at once;
    // one capped step later the value is back within 12 of the top.
    for (const [after, expected] of [[399, false], [400, true], [650, true]]) {
      const t = armTracker();
      for (let time = 1000; time <= 1300; time += 50) t.update(-170, time);
      assert.equal(t.update(-60, 1350), false);
      assert.equal(t.startedAt, 1350);
      assert.equal(t.phase, 'down');
      assert.equal(t.update(-170, 1350 + after), expected, `${after} ms`);
      assert.equal(t.phase, 'ready');
      assert.equal(t.startedAt, null);
      assert.equal(t.top, t.value, 'the top restarts at the return value');
    }
  });

  test('falling back near the top forgets when the movement started', () => {
    const t = armTracker();
    for (let time = 1000; time <= 1300; time += 50) t.update(-170, time);
    for (let time = 1350; time <= 1600; time += 50) t.update(-155, time); // 15 below
    assert.equal(t.startedAt, 1400, 'the smoothed value passed 8 below at the second sample');
    for (let time = 1650; time <= 2200; time += 50) t.update(-170, time); // back within 4
    assert.equal(t.startedAt, null);
    assert.equal(t.phase, 'ready');
  });

  test('consumeCycle waits for the old top without a new hold; a learner is left alone', () => {
    const learner = armTracker();
    learner.update(-170, 1000);
    learner.consumeCycle();
    assert.equal(learner.waitingForTop, false);
    assert.equal(learner.phase, 'find_top');

    const t = armTracker();
    for (let time = 1000; time <= 1300; time += 50) t.update(-170, time);
    for (let time = 1350; time <= 1800; time += 50) t.update(-90, time);
    assert.equal(t.phase, 'down');
    t.consumeCycle();
    assert.deepEqual([t.phase, t.waitingForTop, t.startedAt, t.top], ['find_top', true, null, -170]);
    // while waiting nothing completes, and it is ready on the first sample
    // back within 12 of -170
    for (let time = 1850; time <= 2400; time += 50) {
      assert.equal(t.update(-170, time), false);
      assert.equal(t.phase, t.value <= -158 ? 'ready' : 'find_top', `at ${time}, value ${t.value}`);
    }
    assert.equal(t.phase, 'ready');
  });
});

describe('exercise table', () => {
  test('lists the four exercises in order with their thresholds and timings', () => {
    assert.deepEqual(EXERCISES, ['pushups', 'squats', 'situps', 'jacks']);
    assert.deepEqual(Object.keys(exerciseTable), EXERCISES);
    const rows = Object.fromEntries(EXERCISES.map((id) => {
      const e = exerciseTable[id];
      return [id, [e.label, e.joint, e.minDuration, e.thresholds.map((t) => [t.depth, t.returnGap, t.noise]), e.counter]];
    }));
    assert.deepEqual(rows, {
      pushups: ['Push-ups', 'elbow', 400, [[35, 12, 8], [0.22, 0.07, 0.045]], 'PushupCounter'],
      squats: ['Squats', 'knee', 600, [[40, 12, 8], [0.4, 0.12, 0.07]], 'PoseCounter'],
      situps: ['Sit-ups', 'hip', 700, [[35, 12, 8], [0.45, 0.13, 0.08]], 'PoseCounter'],
      jacks: ['Jumping jacks', 'opening', 450, [[0.8, 0.15, 0.1]], 'PoseCounter'],
    });
  });

  test('carries the placement, start and return texts', () => {
    assert.equal(exerciseTable.squats.hint,
      'Front or side view. Step back until hips, knees and ankles fit. Keep the camera still at about hip height.');
    assert.equal(exerciseTable.situps.start,
      'Lie back briefly to calibrate, knees bent. Lift your torso, then lower with control.');
    assert.equal(exerciseTable.jacks.active, 'Return both arms down and feet together to finish the rep.');
    assert.equal(exerciseTable.pushups.hint,
      'Front or side view. Angle the camera down; keep one shoulder, elbow and wrist in frame. Hips and feet are optional.');
    for (const id of EXERCISES) {
      for (const key of ['hint', 'start', 'active']) assert.ok(exerciseTable[id][key].length > 20, `${id} ${key}`);
    }
  });

  test('createCounter picks the counter of each exercise', () => {
    assert.ok(createCounter('pushups') instanceof PushupCounter);
    for (const id of ['squats', 'situps', 'jacks']) {
      const c = createCounter(id);
      assert.ok(c instanceof PoseCounter);
      assert.equal(c.exercise, id);
    }
    assert.throws(() => createCounter('burpees'));
  });
});

describe('PushupCounter', () => {
  test('starts with the documented fields', () => {
    const c = new PushupCounter();
    assert.equal(c.reps, 0);
    assert.equal(c.phase, 'find_top');
    assert.equal(c.side, null);
    assert.deepEqual(c.armSeen, [-1, -1]);
    assert.equal(c.angleSignal, c.armSignals[0]);
    assert.equal(c.travelWidth, null);
    assert.deepEqual([c.lastTime, c.lastValid, c.lastTravel, c.lastCounted, c.countedBy], [-1, -1, -1, -Infinity, null]);
    for (const t of [...c.armSignals, c.travelSignal]) assert.equal(t.minDuration, 400);
    assert.deepEqual([c.travelSignal.depth, c.travelSignal.returnGap, c.travelSignal.noise], [0.22, 0.07, 0.045]);
  });

  test('reports the smoothed elbow angle, debug data and the coaching of each phase', () => {
    const c = new PushupCounter();
    const first = c.update(pushupPose(), 1000, ASPECT);
    assert.equal(first.valid, true);
    assert.equal(first.phase, 'find_top');
    assert.equal(first.feedback, 'Hold the top briefly to calibrate, then lower and push back up.');
    assert.ok(Math.abs(first.angle - 170) < 1e-9);
    assert.equal(first.debug.side, 'left');
    assert.ok(Math.abs(first.debug.rawAngle - 170) < 1e-9);
    assert.deepEqual(first.debug.visible, ['L shoulder', 'L elbow', 'L wrist', 'R shoulder', 'R elbow', 'R wrist']);
    assert.equal(first.debug.dropoutMs, 0);
    assert.equal(first.debug.shoulderTravel, 0);

    const ready = feed(c, 1050, 1300, 50, pushupPose()).at(-1);
    assert.equal(ready.phase, 'ready');
    assert.equal(ready.feedback, 'Lower steadily, then return to the top.');
    const down = feed(c, 1350, 1700, 50, pushupPose({ left: 80 })).at(-1);
    assert.equal(down.phase, 'down');
    assert.equal(down.debug.anglePhase, 'down');
    assert.equal(down.feedback, 'Good depth. Push back to your starting height.');
    assert.ok(down.angle < 85 && down.angle > 80, `smoothed ${down.angle}`);
    const back = feed(c, 1750, 2100, 50, pushupPose());
    const counted = back.find((r) => r.counted);
    assert.equal(counted.feedback, 'Rep counted. Keep a steady pace.');
    assert.equal(counted.reps, 1);
    assert.equal(counted.debug.countedBy, 'angle');
    assert.equal(back.filter((r) => r.counted).length, 1);
  });

  test('a bend that settles 36° below the top reaches down; 34° never does', () => {
    for (const [below, phase] of [[36, 'down'], [34, 'ready']]) {
      const c = new PushupCounter();
      feed(c, 1000, 1300, 50, pushupPose({ left: 170 }));
      const results = feed(c, 1350, 5000, 50, pushupPose({ left: 170 - below }));
      assert.equal(results.at(-1).debug.anglePhase, phase, `${below}°`);
      assert.equal(results.at(-1).debug.travelPhase, 'ready');
      assert.equal(c.reps, 0);
    }
  });

  test('a push-up back 399 ms after leaving the top is not counted; the next correct one is', () => {
    for (const [after, first] of [[399, 0], [400, 1]]) {
      const c = new PushupCounter();
      feed(c, 1000, 1500, 50, pushupPose());
      // one frame at 60° leaves the top by more than 8° at once and goes down
      assert.equal(c.update(pushupPose({ left: 60 }), 1550, ASPECT).phase, 'down');
      const back = c.update(pushupPose(), 1550 + after, ASPECT);
      assert.equal(back.counted, first === 1, `${after} ms`);
      assert.equal(back.reps, first);
      // a fast return leaves the arm ready at once; a count closes every signal
      assert.equal(back.phase, first ? 'find_top' : 'ready');
      // the next, slower repetition
      const t0 = 1550 + after;
      const next = [
        ...feed(c, t0 + 50, t0 + 300, 50, pushupPose()),
        ...feed(c, t0 + 350, t0 + 900, 50, pushupPose({ left: 80 })),
        ...feed(c, t0 + 950, t0 + 1400, 50, pushupPose()),
      ];
      assert.equal(countedAt(next), 1);
      assert.equal(c.reps, first + 1);
    }
  });

  // Shoulders at 0.4 are the top; at 0.45 they are 0.375 shoulder widths down.
  // 100 ms steps down, then 120 ms steps back: both signals return together.
  function throughOneRep(c, { arm, shoulders }) {
    const results = [];
    for (let t = 1000; t <= 1600; t += 100) results.push(c.update(pushupPose(), t, ASPECT));
    for (let t = 1700; t <= 2300; t += 100) {
      results.push(c.update(pushupPose({ left: arm ? 90 : 170, shoulderY: shoulders ? 0.45 : 0.4 }), t, ASPECT));
    }
    for (const t of [2420, 2540, 2660]) results.push(c.update(pushupPose(), t, ASPECT));
    return results;
  }

  test('arm and shoulders completing in one frame count once, credited to the angle', () => {
    const cases = [
      [{ arm: true, shoulders: true }, 'angle'],
      [{ arm: false, shoulders: true }, 'shoulders'],
      [{ arm: true, shoulders: false }, 'angle'],
    ];
    for (const [movement, by] of cases) {
      const c = new PushupCounter();
      const results = throughOneRep(c, movement);
      const counted = results.filter((r) => r.counted);
      assert.equal(counted.length, 1, JSON.stringify(movement));
      assert.equal(results.indexOf(counted[0]), results.length - 2, 'counted on the frame at 2540 ms');
      assert.equal(counted[0].debug.countedBy, by);
      assert.equal(c.countedBy, by);
      assert.equal(c.reps, 1);
    }
  });

  test('shoulders returning after the arm counted do not count again', () => {
    for (const later of [100, 450]) {
      const c = new PushupCounter();
      for (let t = 1000; t <= 1600; t += 100) c.update(pushupPose(), t, ASPECT);
      for (let t = 1700; t <= 2300; t += 100) c.update(pushupPose({ left: 90, shoulderY: 0.45 }), t, ASPECT);
      c.update(pushupPose({ shoulderY: 0.45 }), 2420, ASPECT);
      const armBack = c.update(pushupPose({ shoulderY: 0.45 }), 2540, ASPECT);
      assert.equal(armBack.counted, true);
      assert.equal(armBack.debug.countedBy, 'angle');
      assert.equal(c.travelSignal.waitingForTop, true, 'the shoulder travel was closed by the count');
      const after = [];
      for (let t = 2640; t < 2540 + later; t += 100) after.push(c.update(pushupPose({ shoulderY: 0.45 }), t, ASPECT));
      for (let t = 2540 + later; t <= 2540 + later + 600; t += 100) after.push(c.update(pushupPose(), t, ASPECT));
      assert.equal(countedAt(after), 0, `${later} ms later`);
      assert.equal(c.reps, 1);
      assert.equal(c.travelSignal.phase, 'ready');
      assert.equal(c.travelSignal.waitingForTop, false);
    }
  });

  test('follows the more confident arm, keeps it on a tie, and takes the left at first', () => {
    const c = new PushupCounter();
    const steps = [
      [{}, 'left'], // a tie at the very first frame
      [{ conf: { left: 0.8, right: 0.95 } }, 'right'],
      [{}, 'right'], // a tie keeps the arm followed before
      [{ conf: { left: 0.95, right: 0.8 } }, 'left'],
      [{}, 'left'],
      [{ left: null, right: 170 }, 'right'], // the left arm out of frame
      [{ conf: { right: 0.6 } }, 'left'],
    ];
    steps.forEach(([opts, side], k) => {
      const r = c.update(pushupPose(opts), 1000 + 50 * k, ASPECT);
      assert.equal(r.debug.side, side, `frame ${k}`);
      assert.equal(c.side, side);
      assert.equal(c.angleSignal, c.armSignals[side === 'left' ? 0 : 1]);
    });
    // confidence is the smallest of visibility and presence over the three joints
    const d = new PushupCounter();
    const pose = pushupPose({ conf: { left: 0.95, right: 0.9 } });
    pose[15] = { ...pose[15], presence: 0.85 };
    assert.equal(d.update(pose, 1000, ASPECT).debug.side, 'right');
  });

  test('a repeated or older timestamp changes nothing', () => {
    for (const time of [1300, 1299, Number.NaN, Infinity]) {
      const c = new PushupCounter();
      feed(c, 1000, 1300, 50, pushupPose());
      const before = JSON.stringify(c);
      const r = c.update(pushupPose({ left: 60, shoulderY: 0.5 }), time, ASPECT);
      assert.equal(r.feedback, 'Waiting for a fresh frame', String(time));
      assert.equal(r.valid, false);
      assert.equal(r.counted, false);
      assert.equal(r.reps, 0);
      assert.equal(r.phase, 'ready');
      assert.equal(JSON.stringify(c), before, 'state unchanged');
    }
  });

  test('frames without a usable arm are not valid and say why', () => {
    const collapsed = pushupPose();
    collapsed[13] = { ...collapsed[11] };
    const cases = [
      [pushupPose({ left: null, right: null }), ASPECT, 'Keep one shoulder, elbow and wrist in frame. Brief gaps are OK.'],
      [[], ASPECT, 'Keep one shoulder, elbow and wrist in frame. Brief gaps are OK.'],
      [pushupPose(), 0, 'Keep one shoulder, elbow and wrist in frame. Brief gaps are OK.'],
      [pushupPose(), Number.NaN, 'Keep one shoulder, elbow and wrist in frame. Brief gaps are OK.'],
      [collapsed, ASPECT, 'Move so your shoulder, elbow and wrist are distinct'],
    ];
    for (const [pose, aspect, text] of cases) {
      const c = new PushupCounter();
      c.update(pushupPose(), 1000, ASPECT);
      const r = c.update(pose, 1300, aspect);
      assert.equal(r.feedback, text);
      assert.equal(r.valid, false);
      assert.equal(r.debug.dropoutMs, 300);
      assert.equal(c.lastValid, 1000);
      assert.ok(Math.abs(r.angle - 170) < 1e-9, 'the last smoothed angle stays');
    }
  });

  test('a gap of more than 700 ms starts the motion over but keeps the count', () => {
    const gaps = [
      ['between frames', (c, t0) => c.update(pushupPose(), t0 + 701, ASPECT)],
      ['without a usable arm', (c, t0) => {
        feed(c, t0 + 100, t0 + 700, 100, pushupPose({ left: null, right: null }));
        return c.update(pushupPose(), t0 + 750, ASPECT);
      }],
    ];
    for (const [name, gap] of gaps) {
      const c = new PushupCounter();
      const results = throughOneRep(c, { arm: true, shoulders: true });
      assert.equal(c.reps, 1);
      const r = gap(c, 2660);
      assert.equal(r.reps, 1, name);
      assert.equal(r.phase, 'find_top', name);
      assert.equal(r.debug.anglePhase, 'find_top');
      assert.equal(r.debug.travelPhase, 'find_top');
      assert.equal(c.countedBy, 'angle', 'countedBy survives');
      assert.equal(c.lastCounted, 2540);
      assert.ok(results.length > 0);
    }
    // 700 ms exactly is no gap
    const c = new PushupCounter();
    throughOneRep(c, { arm: true, shoulders: true });
    assert.equal(c.update(pushupPose(), 2660 + 700, ASPECT).phase, 'ready');
  });

  test('after a gap the followed arm is chosen afresh', () => {
    const rightFirst = { conf: { left: 0.8, right: 0.95 } };
    const cases = [
      ['no gap', (c) => c.update(pushupPose(), 1600, ASPECT), 'right'],
      ['between frames', (c) => c.update(pushupPose(), 2201, ASPECT), 'left'],
      ['without a usable arm', (c) => {
        feed(c, 1550, 2200, 50, pushupPose({ left: null, right: null }));
        return c.update(pushupPose(), 2250, ASPECT);
      }, 'left'],
    ];
    for (const [name, then, side] of cases) {
      const c = new PushupCounter();
      feed(c, 1000, 1500, 50, pushupPose(rightFirst));
      assert.equal(c.side, 'right');
      // equal confidences: a tie keeps the arm unless the motion started over
      assert.equal(then(c).debug.side, side, name);
    }
  });

  test('an arm unseen for more than 700 ms gets a new tracker', () => {
    const c = new PushupCounter();
    feed(c, 1000, 1400, 50, pushupPose({ conf: { left: 0.95, right: 0.9 } }));
    assert.equal(c.armSignals[1].phase, 'ready');
    feed(c, 1450, 2150, 50, pushupPose({ right: null, conf: { left: 0.95 } }));
    const right = c.armSignals[1];
    c.update(pushupPose({ conf: { left: 0.95, right: 0.9 } }), 2200, ASPECT);
    assert.notEqual(c.armSignals[1], right, 'replaced after 800 ms unseen');
    assert.equal(c.armSignals[1].phase, 'find_top');
    assert.equal(c.armSignals[0].phase, 'ready', 'the followed arm keeps its top');
    assert.equal(c.armSeen[1], 2200);
  });

  test('an arm first seen bent below 115° does not calibrate', () => {
    const c = new PushupCounter();
    const results = feed(c, 1000, 3000, 50, pushupPose({ left: 100, shoulderY: 0.5 }));
    assert.equal(c.angleSignal.phase, 'find_top');
    assert.equal(results.at(-1).debug.anglePhase, 'find_top');
    // the shoulder travel always calibrates
    assert.equal(results.at(-1).debug.travelPhase, 'ready');
    assert.equal(c.reps, 0);
  });

  test('shoulder travel is measured in the first usable shoulder width', () => {
    const c = new PushupCounter();
    c.update(pushupPose(), 1000, ASPECT);
    const width = 0.14; // 0.74 - 0.6 frame heights
    assert.ok(Math.abs(c.travelWidth - width) < 1e-12);
    assert.ok(Math.abs(c.travelSignal.value - 0.4 / width) < 1e-12);
    c.update(pushupPose({ shoulderY: 0.45 }), 1100, ASPECT);
    assert.ok(Math.abs(c.travelWidth - width) < 1e-12, 'the width stays');
    // shoulders closer than 0.08 frame heights are not used
    const narrow = new PushupCounter();
    const pose = pushupPose();
    pose[12] = point(0.74 - 0.07, 0.4);
    const r = narrow.update(pose, 1000, ASPECT);
    assert.equal(r.debug.shoulderTravel, null);
    assert.equal(narrow.travelWidth, null);
  });

  test('a sagging or piked hip adds the hip advice', () => {
    const cases = [[null, ''], [0, ''], [0.11, ''], [0.13, ' Keep your hips in line with your shoulders.'],
      [-0.13, ' Keep your hips in line with your shoulders.']];
    for (const [hipDrop, suffix] of cases) {
      const c = new PushupCounter();
      const r = c.update(pushupPose({ hipDrop }), 1000, ASPECT);
      assert.equal(r.feedback, `Hold the top briefly to calibrate, then lower and push back up.${suffix}`, String(hipDrop));
      if (hipDrop !== null) assert.ok(r.debug.visible.includes('L hip') && r.debug.visible.includes('L ankle'));
    }
  });
});

/** A squat pose seen from the side, knee angle in degrees, vertical shins 0.2 long. */
function squatPose(knee, { hide = [] } = {}) {
  const pose = new Array(33);
  for (const [side, X] of [['left', 0.7], ['right', 0.66]]) {
    if (hide.includes(side)) continue;
    const [h, k, a] = side === 'left' ? [23, 25, 27] : [24, 26, 28];
    pose[a] = point(X, 0.9);
    pose[k] = point(X, 0.7);
    pose[h] = point(X - 0.2 * Math.sin(rad(knee)), 0.7 + 0.2 * Math.cos(rad(knee)));
  }
  return pose;
}

/** A sit-up pose: torso raised `rise` degrees, thigh `thigh` degrees above the floor. */
function situpPose(rise, thigh = 45, torso = 0.3) {
  const pose = new Array(33);
  for (const [side, X] of [['left', 0.9], ['right', 0.88]]) {
    const [s, h, k] = side === 'left' ? [11, 23, 25] : [12, 24, 26];
    pose[h] = point(X, 0.8);
    pose[k] = point(X + 0.2 * Math.cos(rad(thigh)), 0.8 - 0.2 * Math.sin(rad(thigh)));
    pose[s] = point(X - torso * Math.cos(rad(rise)), 0.8 - torso * Math.sin(rad(rise)));
  }
  return pose;
}

/**
 * A jumping-jack pose: shoulder width W = 0.16, nose 0.1 above the shoulders;
 * each wrist at `up` shoulder widths above the nose (negative: below the
 * shoulders by that many widths); ankles `spread` widths apart.
 */
function jackPose({ left = -1, right = left, spread = 0.5 } = {}) {
  const W = 0.16;
  const pose = new Array(33);
  const cx = 0.6;
  pose[0] = point(cx, 0.3);
  pose[11] = point(cx + W / 2, 0.4);
  pose[12] = point(cx - W / 2, 0.4);
  for (const [i, up, sign] of [[15, left, 1], [16, right, -1]]) {
    pose[i] = point(cx + sign * 0.2, up >= 0 ? 0.3 - up * W : 0.4 - up * W);
  }
  pose[27] = point(cx + (spread * W) / 2, 0.9);
  pose[28] = point(cx - (spread * W) / 2, 0.9);
  return pose;
}

describe('pose measurements', () => {
  test('squats: knee angle and hip height in shin lengths, calibrating from 145°', () => {
    const cases = [[170, true], [146, true], [144, false], [90, false]];
    for (const [knee, calibrate] of cases) {
      const m = measure('squats', squatPose(knee), ASPECT);
      assert.deepEqual(m.map((x) => x.key), ['left-angle', 'left-travel', 'right-angle', 'right-travel']);
      assert.deepEqual(m.map((x) => x.threshold), [0, 1, 0, 1]);
      assert.ok(Math.abs(m[0].raw + knee) < 1e-9, `raw ${m[0].raw}`);
      assert.ok(Math.abs(m[0].angle - knee) < 1e-9);
      assert.equal(m[0].side, 'left');
      assert.equal(m[2].side, 'right');
      assert.ok(Math.abs(m[1].raw - (0.2 * Math.cos(rad(knee)) - 0.2) / 0.2) < 1e-9, `travel ${m[1].raw}`);
      assert.ok(m.every((x) => x.calibrate === calibrate), `${knee}°`);
    }
    assert.deepEqual(measure('squats', squatPose(170, { hide: ['left'] }), ASPECT).map((x) => x.key),
      ['right-angle', 'right-travel']);
    const shortShin = squatPose(170);
    shortShin[27] = point(0.7, 0.769); // shin 0.069
    assert.deepEqual(measure('squats', shortShin, ASPECT).map((x) => x.key), ['right-angle', 'right-travel']);
  });

  test('sit-ups: hip angle and lift in torso lengths, calibrating lying back', () => {
    const cases = [
      [10, 45, true], // hip 125°, lift 0.17
      [23, 45, true], // hip 112°, lift 0.39
      [10, 62, false], // hip 108°
      [25, 30, false], // hip 125°, lift 0.42
      [70, 45, false],
    ];
    for (const [rise, thigh, calibrate] of cases) {
      const m = measure('situps', situpPose(rise, thigh), ASPECT);
      assert.equal(m.length, 4);
      assert.ok(Math.abs(m[0].angle - (180 - rise - thigh)) < 1e-9);
      assert.ok(Math.abs(m[1].raw - Math.sin(rad(rise))) < 1e-9);
      assert.ok(m.every((x) => x.calibrate === calibrate), `rise ${rise}, thigh ${thigh}`);
    }
    assert.equal(measure('situps', situpPose(10, 45, 0.099), ASPECT).length, 0, 'torso below 0.1');
  });

  test('jumping jacks: the opening level', () => {
    const cases = [
      ['hands up, feet 2 widths', { left: 0.5, spread: 2 }, 1],
      ['hands up, feet 1.5 widths', { left: 0.5, spread: 1.5 }, 1],
      ['hands up, feet 1.4 widths', { left: 0.5, spread: 1.4 }, 0.5],
      ['lower hand 0.23 widths above the nose', { left: 0.23, right: 1, spread: 2 }, 1],
      ['lower hand 0.21 widths above the nose', { left: 0.21, right: 1, spread: 2 }, 0.5],
      ['one hand down', { left: 0.5, right: -1, spread: 2 }, 0.5],
      ['hands down, feet together', { left: -1, spread: 0.5 }, 0],
      ['hands down, feet 0.85 widths', { left: -1, spread: 0.85 }, 0],
      ['hands down, feet 0.9 widths', { left: -1, spread: 0.9 }, 0.5],
      ['hands 0.36 widths below the shoulders', { left: -0.36, spread: 0.5 }, 0],
      ['hands 0.34 widths below the shoulders', { left: -0.34, spread: 0.5 }, 0.5],
    ];
    for (const [name, opts, level] of cases) {
      assert.equal(jackLevel(jackPose(opts), ASPECT), level, name);
      const m = measure('jacks', jackPose(opts), ASPECT);
      assert.deepEqual(m.map((x) => [x.key, x.raw, x.threshold, x.calibrate]), [['opening', level, 0, level === 0]], name);
    }
    const noFoot = jackPose();
    delete noFoot[28];
    assert.equal(jackLevel(noFoot, ASPECT), null);
    assert.deepEqual(measure('jacks', noFoot, ASPECT), []);
    const narrow = jackPose();
    narrow[12] = point(0.6 + 0.08 - 0.079, 0.4);
    assert.equal(jackLevel(narrow, ASPECT), null, 'shoulders closer than 0.08');
  });
});

describe('PoseCounter', () => {
  test('counts a squat with its coaching texts and debug lines', () => {
    const c = new PoseCounter('squats');
    const start = c.update(squatPose(170), 1000, ASPECT);
    assert.equal(start.feedback, exerciseTable.squats.start);
    assert.equal(start.valid, true);
    assert.ok(Math.abs(start.angle - 170) < 1e-9);
    assert.deepEqual(start.debug.visible, ['23', '24', '25', '26', '27', '28']);
    assert.equal(start.debug.side, 'left');
    assert.equal(start.debug.shoulderTravel, null);
    assert.deepEqual(start.debug.signals, [
      'left-angle: -170.00 · find_top', 'left-travel: -1.98 · find_top',
      'right-angle: -170.00 · find_top', 'right-travel: -1.98 · find_top',
    ]);
    feed(c, 1050, 1300, 50, squatPose(170));
    const down = feed(c, 1350, 2000, 50, squatPose(90)).at(-1);
    assert.equal(down.phase, 'down');
    assert.equal(down.debug.anglePhase, 'down');
    assert.equal(down.debug.travelPhase, 'down');
    assert.equal(down.feedback, exerciseTable.squats.active);
    const back = feed(c, 2050, 2500, 50, squatPose(170));
    const counted = back.filter((r) => r.counted);
    assert.equal(counted.length, 1);
    assert.equal(counted[0].feedback, 'Rep counted. Keep a steady pace.');
    assert.ok(['angle', 'travel'].includes(counted[0].debug.countedBy));
    assert.ok(back.filter((r) => !r.counted).every((r) => r.debug.countedBy === null));
    assert.equal(c.reps, 1);
  });

  test('a squat first seen bent never calibrates until the person stands up', () => {
    const c = new PoseCounter('squats');
    // bobbing between 95° and 125° for 3 s
    const bent = feed(c, 1000, 4000, 66, (t) => squatPose(110 + 15 * Math.sin(t / 300)));
    assert.ok(bent.every((r) => r.phase === 'find_top' && !r.counted));
    assert.ok(bent.every((r) => r.feedback === exerciseTable.squats.start));
    for (const { signal } of c.histories.values()) assert.equal(signal.phase, 'find_top');
    // standing up calibrates; a full squat then counts
    const stand = feed(c, 4066, 4600, 66, squatPose(170));
    assert.equal(stand.at(-1).phase, 'ready');
    feed(c, 4666, 5400, 66, squatPose(90));
    feed(c, 5466, 6000, 66, squatPose(170));
    assert.equal(c.reps, 1);
  });

  test('a repeated timestamp changes nothing and reports the missing-landmarks text', () => {
    for (const exercise of ['squats', 'situps', 'jacks']) {
      const poses = { squats: [squatPose(170), squatPose(80)], situps: [situpPose(5), situpPose(70)],
        jacks: [jackPose(), jackPose({ left: 1, spread: 2 })] }[exercise];
      const c = new PoseCounter(exercise);
      feed(c, 1000, 1400, 50, poses[0]);
      const before = JSON.stringify([...c.histories], null, 0) + JSON.stringify(c);
      for (const time of [1400, 1000, Number.NaN]) {
        const r = c.update(poses[1], time, ASPECT);
        assert.equal(r.feedback, `Keep the required landmarks in frame. ${exerciseTable[exercise].hint}`);
        assert.equal(r.valid, false);
        assert.equal(r.reps, 0);
        assert.equal(r.angle, null);
      }
      assert.equal(JSON.stringify([...c.histories], null, 0) + JSON.stringify(c), before, exercise);
      assert.equal(c.update(poses[0], 1450, ASPECT).phase, 'ready', 'the counter carries on');
    }
  });

  test('jumping jacks with feet at 1.4 widths never reach down; at 1.5 they count', () => {
    for (const [spread, reps] of [[1.4, 0], [1.5, 3]]) {
      const c = new PoseCounter('jacks');
      const results = [];
      let t = 1000;
      for (let k = 0; k < 3; k++) {
        results.push(...feed(c, t, t + 500, 50, jackPose()));
        results.push(...feed(c, t + 550, t + 1200, 50, jackPose({ left: 0.5, spread })));
        t += 1250;
      }
      results.push(...feed(c, t, t + 500, 50, jackPose()));
      assert.equal(c.reps, reps, `spread ${spread}`);
      if (reps === 0) assert.ok(results.every((r) => r.phase !== 'down'));
      assert.ok(results.every((r) => r.angle === null), 'jumping jacks have no angle');
      assert.ok(results.filter((r) => r.counted).every((r) => r.debug.countedBy === 'opening'));
    }
  });

  test('a signal unseen for more than 700 ms starts over; a frame gap clears everything', () => {
    const c = new PoseCounter('squats');
    feed(c, 1000, 1400, 50, squatPose(170));
    const right = c.histories.get('right-angle').signal;
    feed(c, 1450, 2150, 50, squatPose(170, { hide: ['right'] }));
    const r = c.update(squatPose(170), 2200, ASPECT);
    assert.notEqual(c.histories.get('right-angle').signal, right);
    assert.equal(c.histories.get('right-angle').signal.phase, 'find_top');
    assert.equal(c.histories.get('left-angle').signal.phase, 'ready');
    assert.equal(r.phase, 'ready');
    assert.equal(r.debug.dropoutMs, 0);

    const dropout = c.update([], 2500, ASPECT);
    assert.equal(dropout.valid, false);
    assert.equal(dropout.debug.dropoutMs, 300);
    assert.equal(dropout.phase, 'find_top');
    c.update(squatPose(170), 3201, ASPECT);
    for (const { signal } of c.histories.values()) assert.equal(signal.phase, 'find_top');
  });

  test('after a repetition every signal must return to its own top before counting again', () => {
    // the left leg finishes the squat; the right stays bent 700 ms longer
    // (more than the 600 ms spacing) and then straightens
    for (const [hold, reps] of [[700, 1], [0, 1]]) {
      const c = new PoseCounter('squats');
      feed(c, 1000, 1400, 50, squatPose(170));
      feed(c, 1450, 2200, 50, squatPose(90));
      const both = (left, right) => {
        const pose = squatPose(left);
        const bent = squatPose(right);
        for (const i of [24, 26, 28]) pose[i] = bent[i];
        return pose;
      };
      const results = [
        ...feed(c, 2250, 2250 + hold, 50, both(170, 90)),
        ...feed(c, 2300 + hold, 3500 + hold, 50, squatPose(170)),
      ];
      assert.equal(countedAt(results), reps, `right leg ${hold} ms later`);
      assert.equal(c.reps, reps);
      for (const { signal } of c.histories.values()) assert.equal(signal.phase, 'ready');
    }
  });

  test('rejects an unusable aspect factor and unknown exercises', () => {
    const c = new PoseCounter('squats');
    assert.equal(c.update(squatPose(170), 1000, 0).valid, false);
    assert.equal(c.update(squatPose(170), 1050, ASPECT).valid, true);
    assert.throws(() => new PoseCounter('pushups'));
    assert.throws(() => measure('lunges', squatPose(170), ASPECT));
  });
});
