// The workout flow without a browser: numbering and ordering of repetition
// reports, what a refusal does, the panel's texts, the debug readout, the
// confetti, the sound player's tones and the synthetic workout feed.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { state } from '../../ui/assets/logic/state.js';
import {
  angleText,
  completionFeedback,
  confettiPieces,
  currentProgress,
  debugLines,
  queueRep,
  repCaption,
  repReport,
  sendRep,
  setModeText,
} from '../../ui/assets/screens/workout.js';
import { SoundPlayer, repFrequency } from '../../ui/assets/logic/sound.js';
import { syntheticWorkoutTicker } from '../../ui/assets/camera/synthetic-feed.js';
import { EXERCISES } from '../../ui/assets/logic/counting.js';
import { deferred, settle } from './promises.js';


function snapshotWith({ revision = 3, cycleReps = 0, storageError = null } = {}) {
  return { gate: { revision, cycleReps, locked: true }, storageError };
}

/**
 * Page facilities for the reporting steps: every command waits for the test
 * to answer it, and everything the steps do is logged.
 */
function reportingRig() {
  const log = [];
  const calls = [];
  let session = 1;
  const io = {
    session: () => session,
    invoke(command, args) {
      const answer = deferred();
      calls.push({ command, args, answer });
      log.push(`${command}${args && args.expected !== undefined ? ` ${args.expected}` : ''}`);
      return answer.promise;
    },
    render: (snapshot) => log.push(`render ${snapshot.gate.cycleReps}`),
    refused: (error) => {
      log.push(`refused: ${error}`);
      session += 1; // the camera stops, as onCameraError does
    },
    tone: (n) => log.push(`tone ${n}`),
    showError: (error) => log.push(`error: ${error}`),
  };
  return { io, log, calls, setSession: (value) => { session = value; }, session: () => session };
}

describe('repetition reports', () => {
  test('numbered from the count and revision seen at camera start', () => {
    const page = { baseRevision: 12, baseCycleReps: 7, currentExercise: 'squats', cameraSession: 4 };
    assert.deepEqual(repReport({ reps: 3 }, page), { revision: 12, expected: 10, exercise: 'squats', session: 4 });
    assert.deepEqual(repReport({ reps: 1 }, { ...page, baseCycleReps: 0 }).expected, 1);
  });

  test('reach the core one at a time, in the order counted', async () => {
    state.repQueue = Promise.resolve();
    const { io, log, calls } = reportingRig();
    for (const expected of [1, 2, 3]) queueRep({ revision: 3, expected, exercise: 'pushups', session: 1 }, io);
    await settle();
    assert.deepEqual(log, ['record_rep 1'], 'the second waits for the first answer');
    assert.deepEqual(calls[0].args, { revision: 3, expected: 1, exercise: 'pushups' });
    calls[0].answer.resolve(snapshotWith({ cycleReps: 1 }));
    await settle();
    calls[1].answer.resolve(snapshotWith({ cycleReps: 2 }));
    await settle();
    calls[2].answer.resolve(snapshotWith({ cycleReps: 3 }));
    await state.repQueue;
    assert.deepEqual(log, [
      'record_rep 1', 'tone 1', 'render 1',
      'record_rep 2', 'tone 2', 'render 2',
      'record_rep 3', 'tone 3', 'render 3',
    ]);
  });

  const replies = [
    ['the reply confirms the report', snapshotWith({ revision: 3, cycleReps: 5 }), true],
    ['a repeated report answered with an older count', snapshotWith({ revision: 3, cycleReps: 4 }), false],
    ['another revision', snapshotWith({ revision: 4, cycleReps: 5 }), false],
    ['a storage error', snapshotWith({ revision: 3, cycleReps: 5, storageError: 'disk full' }), false],
  ];
  for (const [name, reply, toned] of replies) {
    test(`tone only when ${toned ? '' : 'not: '}${name}; the reply is shown either way`, async () => {
      const { io, log, calls } = reportingRig();
      const sent = sendRep({ revision: 3, expected: 5, exercise: 'pushups', session: 1 }, io);
      await settle();
      calls[0].answer.resolve(reply);
      await sent;
      assert.deepEqual(log, toned
        ? ['record_rep 5', 'tone 5', `render ${reply.gate.cycleReps}`]
        : ['record_rep 5', `render ${reply.gate.cycleReps}`]);
    });
  }

  test('a refusal stops the camera with the core text, shows a fresh snapshot and drops the rest of that run', async () => {
    state.repQueue = Promise.resolve();
    const { io, log, calls, session } = reportingRig();
    for (const expected of [8, 9]) queueRep({ revision: 3, expected, exercise: 'squats', session: 1 }, io);
    await settle();
    calls[0].answer.reject('Rep was too fast. Use a steady pace.');
    await settle();
    assert.equal(calls[1].command, 'get_snapshot');
    calls[1].answer.resolve(snapshotWith({ cycleReps: 7 }));
    await state.repQueue;
    assert.deepEqual(log, [
      'record_rep 8',
      'refused: Rep was too fast. Use a steady pace.',
      'get_snapshot',
      'render 7',
    ]);
    assert.equal(calls.length, 2, 'the report of the stopped run was never sent');
    assert.equal(session(), 2);
  });

  test('a refusal that arrives after its run ended stops nothing and still shows a fresh snapshot', async () => {
    const { io, log, calls, setSession, session } = reportingRig();
    const sent = sendRep({ revision: 3, expected: 4, exercise: 'pushups', session: 1 }, io);
    await settle();
    setSession(2); // stopped while the report was on its way
    calls[0].answer.reject('Rep was too fast. Use a steady pace.');
    await settle();
    calls[1].answer.resolve(snapshotWith({ cycleReps: 3 }));
    await sent;
    assert.deepEqual(log, ['record_rep 4', 'get_snapshot', 'render 3']);
    assert.equal(session(), 2, 'the camera of the next run was left alone');
  });

  test('a report from an ended run is dropped before it is sent', async () => {
    const { io, log } = reportingRig();
    await sendRep({ revision: 3, expected: 1, exercise: 'pushups', session: 0 }, io);
    assert.deepEqual(log, []);
  });

  test('when the fresh snapshot fails too, the error shows and later reports still go out', async () => {
    state.repQueue = Promise.resolve();
    const { io, log, calls } = reportingRig();
    queueRep({ revision: 3, expected: 1, exercise: 'pushups', session: 1 }, io);
    await settle();
    calls[0].answer.reject('The daily gate reset. Start a fresh set.');
    await settle();
    calls[1].answer.reject('The page lost the core');
    await state.repQueue;
    // A new camera run (session 2 after the refusal) reports again.
    queueRep({ revision: 4, expected: 1, exercise: 'pushups', session: 2 }, io);
    await settle();
    calls[2].answer.resolve(snapshotWith({ revision: 4, cycleReps: 1 }));
    await state.repQueue;
    assert.deepEqual(log, [
      'record_rep 1',
      'refused: The daily gate reset. Start a fresh set.',
      'get_snapshot',
      'error: The page lost the core',
      'record_rep 1',
      'tone 1',
      'render 1',
    ]);
  });

  test('a step that throws leaves the queue settled for the next start', async () => {
    state.repQueue = Promise.resolve();
    const { io, log, calls } = reportingRig();
    io.render = () => {
      throw new Error('render broke');
    };
    queueRep({ revision: 3, expected: 1, exercise: 'pushups', session: 1 }, io);
    await settle();
    calls[0].answer.resolve(snapshotWith({ cycleReps: 1 }));
    await state.repQueue;
    assert.deepEqual(log, ['record_rep 1', 'tone 1', 'error: Error: render broke']);
  });
});

describe('panel texts', () => {
  const snapshot = (gate, settings = {}) => ({
    gate: { locked: true, exerciseReps: {}, quickSet: null, emergencyUsed: false, ...gate },
    settings: { unlockMode: 'any', exercises: [{ exercise: 'pushups', target: 10 }, { exercise: 'squats', target: 20 }], ...settings },
  });

  test('progress of the current exercise in the active set', () => {
    const held = snapshot({ exerciseReps: { squats: 4 } });
    assert.deepEqual(currentProgress(held, 'squats'), { entry: { exercise: 'squats', target: 20 }, done: 4, target: 20 });
    assert.deepEqual(currentProgress(held, 'jacks'), { entry: null, done: 0, target: 0 });
    const quick = snapshot({ quickSet: { exercise: 'jacks', target: 5 }, exerciseReps: { jacks: 2 } });
    assert.deepEqual(currentProgress(quick, 'pushups').entry, null, 'a quick set replaces the configured one');
    assert.equal(currentProgress(quick, 'jacks').target, 5);
  });

  test('the kind of set', () => {
    assert.equal(setModeText(snapshot({})), 'YOUR CHOICE · COMPLETE ONE EXERCISE');
    assert.equal(setModeText(snapshot({}, { unlockMode: 'all' })), 'MIXED SET · COMPLETE EVERY EXERCISE');
    assert.equal(setModeText(snapshot({ quickSet: { exercise: 'squats', target: 5 } }, { unlockMode: 'all' })),
      'POSTURE RESET · QUICK SET');
  });

  const captions = [
    [{ locked: true }, 'jacks', false, 'jumping jacks to unlock'],
    [{ locked: true }, 'pushups', false, 'push-ups to unlock'],
    [{ locked: false, emergencyUsed: true }, 'pushups', false, 'emergency unlock · fresh start tomorrow'],
    [{ locked: false, emergencyUsed: false }, 'squats', false, 'done. Go make something good.'],
    [{ locked: false }, 'squats', true, 'promise kept. Well done.'],
  ];
  for (const [gate, exercise, celebrating, text] of captions) {
    test(`caption "${text}"`, () => assert.equal(repCaption(gate, exercise, celebrating), text));
  }

  test('what a finished workout says', () => {
    assert.equal(completionFeedback({ locked: false, emergencyUsed: true }), 'Unlocked for this cycle. Come back tomorrow.');
    assert.equal(completionFeedback({ locked: true, emergencyUsed: false }),
      'Movement complete. Choose the next exercise to finish your mixed set.');
    assert.equal(completionFeedback({ locked: false, emergencyUsed: false }), 'Set complete. Your distractions are unlocked.');
  });

  const angles = [
    [92.4, 'pushups', '92° elbow'],
    [140.5, 'situps', '141° hip'],
    [null, 'squats', '—° knee'],
    [Number.NaN, 'pushups', '—° elbow'],
    [null, 'jacks', '— opening'],
  ];
  for (const [angle, exercise, text] of angles) {
    test(`angle readout "${text}"`, () => assert.equal(angleText(angle, exercise), text));
  }
});

describe('debug readout', () => {
  test('push-ups: arm and shoulder signals', () => {
    const result = {
      reps: 4, phase: 'down', angle: 92.44, valid: true,
      debug: {
        side: 'left', visible: ['L shoulder', 'L elbow', 'L wrist'], rawAngle: 90.06, shoulderTravel: 0.234,
        anglePhase: 'down', travelPhase: 'ready', dropoutMs: 0, countedBy: 'angle',
      },
    };
    assert.deepEqual(debugLines(result, 'pushups'), [
      'Side: left · phase: down',
      'Angle: 92.4° EMA / 90.1° raw',
      'Shoulder travel: 0.23 widths (down ≥0.22 / return ≤0.07)',
      'Signals: arm down · shoulders ready',
      'Visible (≥0.50): L shoulder, L elbow, L wrist',
      'Hips / ankles: optional · arm excursion ≥35°',
      'Pose gap: 0 ms · tracking',
      'Last rep: angle · count 4',
    ]);
  });

  test('other exercises: the placement hint and one line per signal', () => {
    const result = {
      reps: 0, phase: 'find_top', angle: null, valid: false,
      debug: {
        side: null, visible: [], rawAngle: null, shoulderTravel: null, anglePhase: 'find_top', travelPhase: 'find_top',
        dropoutMs: 812.6, countedBy: null, signals: ['opening: 0.00 · find_top'],
      },
    };
    assert.deepEqual(debugLines(result, 'jacks'), [
      'Side: none · phase: find_top',
      'Angle: —° EMA / —° raw',
      'Visible (≥0.50): none',
      'Front view. Fit your whole body, including hands overhead and both feet. Leave room on either side.',
      'opening: 0.00 · find_top',
      'Pose gap: 813 ms · waiting for landmarks',
      'Last rep: — · count 0',
    ]);
  });
});

describe('confetti', () => {
  test('28 pieces around the circle, four flight lengths, three delays, four colours', () => {
    const pieces = confettiPieces();
    assert.equal(pieces.length, 28);
    const colours = ['#1d6b45', '#c2410c', '#123a2c', '#e8efdf'];
    pieces.forEach((piece, k) => {
      const length = 110 + (k % 4) * 37;
      assert.ok(Math.abs(Math.hypot(piece.dx, piece.dy) - length) < 0.02, `piece ${k} flies ${length} px`);
      const direction = (Math.atan2(piece.dy, piece.dx) * 180) / Math.PI;
      assert.ok(Math.abs(((direction - k * (360 / 28) + 540) % 360) - 180) < 0.05, `piece ${k} direction`);
      assert.equal(piece.turn, k * 47);
      assert.equal(piece.delay, (k % 3) * 30);
      assert.equal(piece.color, colours[k % 4]);
    });
    assert.deepEqual([pieces[0].dx, pieces[0].dy], [110, 0]);
    assert.deepEqual([pieces[7].dx, pieces[7].dy], [0, 221]);
    assert.deepEqual([pieces[14].dx, pieces[14].dy], [-184, 0]);
  });
});

// --- sound -----------------------------------------------------------------

class FakeAudioContext {
  constructor() {
    this.state = 'suspended';
    this.currentTime = 10;
    this.destination = { name: 'speakers' };
    this.resumes = 0;
    this.tones = [];
  }

  resume() {
    this.resumes += 1;
    this.state = 'running';
    return Promise.resolve();
  }

  createOscillator() {
    const oscillator = {
      type: null,
      frequency: { setValueAtTime: (value, time) => Object.assign(oscillator, { hz: value, at: time }) },
      connect: (node) => Object.assign(oscillator, { to: node }),
      disconnect: () => Object.assign(oscillator, { disconnected: true }),
      start: (time) => Object.assign(oscillator, { started: time }),
      stop: (time) => Object.assign(oscillator, { stopped: time }),
    };
    this.tones.push(oscillator);
    return oscillator;
  }

  createGain() {
    const ramp = [];
    const gain = {
      ramp,
      gain: {
        setValueAtTime: (v, t) => ramp.push(['set', v, t]),
        linearRampToValueAtTime: (v, t) => ramp.push(['linear', v, t]),
        exponentialRampToValueAtTime: (v, t) => ramp.push(['exponential', v, t]),
      },
      connect: (node) => Object.assign(gain, { to: node }),
      disconnect: () => Object.assign(gain, { disconnected: true }),
    };
    return gain;
  }
}

function player() {
  const contexts = [];
  const sound = new SoundPlayer({
    createContext: () => {
      const context = new FakeAudioContext();
      contexts.push(context);
      return context;
    },
  });
  return { sound, contexts };
}

const near = (a, b) => Math.abs(a - b) < 1e-9;

describe('SoundPlayer', () => {
  const frequencies = [
    [1, 440], [2, 440 * 2 ** (1 / 24)], [13, 440 * Math.SQRT2], [25, 880], [40, 880], [0, 440],
  ];
  for (const [n, hz] of frequencies) {
    test(`repetition ${n} sounds at ${hz.toFixed(2)} Hz`, () => assert.ok(near(repFrequency(n), hz)));
  }

  test('prepare makes one context and wakes it; the repetition tone and its fifth follow the envelope', async () => {
    const { sound, contexts } = player();
    sound.prepare();
    sound.prepare();
    assert.equal(contexts.length, 1);
    assert.equal(contexts[0].resumes, 1, 'a running context is not resumed again');
    sound.rep(1);
    const [main, fifth] = contexts[0].tones;
    assert.deepEqual([main.hz, main.type, main.started, fifth.hz, fifth.started], [440, 'sine', 10, 660, 10.018]);
    assert.ok(near(main.stopped, 10 + 0.13 + 0.02));
    assert.ok(near(fifth.stopped, 10.018 + 0.09 + 0.02));
    const gain = main.to;
    assert.equal(gain.to, contexts[0].destination);
    assert.deepEqual(gain.ramp[0], ['set', 0, 10]);
    assert.equal(gain.ramp[1][0], 'linear');
    assert.equal(gain.ramp[1][1], 0.12);
    assert.ok(near(gain.ramp[1][2], 10.008));
    assert.equal(gain.ramp[2][0], 'exponential');
    assert.equal(gain.ramp[2][1], 0.0001);
    assert.ok(near(gain.ramp[2][2], 10.13));
    assert.equal(fifth.to.ramp[1][1], 0.035);
    main.onended();
    assert.equal(main.disconnected && gain.disconnected, true, 'both nodes let go when the tone ends');
  });

  test('the success chord and the nudge', () => {
    const { sound, contexts } = player();
    sound.prepare();
    sound.success();
    sound.nudge();
    const tones = contexts[0].tones.map((t) => [t.hz, Math.round((t.started - 10) * 1000)]);
    assert.deepEqual(tones, [[523.25, 120], [659.25, 215], [783.99, 310], [1046.5, 405], [392, 0], [523.25, 180]]);
    const chordLength = contexts[0].tones[0].stopped - contexts[0].tones[0].started;
    assert.ok(near(chordLength, 0.34));
  });

  test('muted: no context is made and nothing sounds', () => {
    const { sound, contexts } = player();
    sound.muted = true;
    sound.prepare();
    sound.rep(3);
    sound.success();
    assert.equal(contexts.length, 0);
    sound.muted = false;
    sound.prepare();
    sound.muted = true;
    sound.rep(3);
    sound.success();
    assert.equal(contexts[0].tones.length, 0, 'muting later silences a ready player too');
  });

  test('silent until the context runs, and silent when audio fails', () => {
    const { sound, contexts } = player();
    sound.rep(1);
    sound.prepare();
    contexts[0].state = 'suspended';
    sound.rep(1);
    assert.equal(contexts[0].tones.length, 0);
    const broken = new SoundPlayer({
      createContext: () => {
        throw new Error('no audio device');
      },
    });
    assert.doesNotThrow(() => {
      broken.prepare();
      broken.rep(1);
      broken.success();
      broken.nudge();
    });
    contexts[0].state = 'running';
    contexts[0].createOscillator = () => {
      throw new Error('audio graph failed');
    };
    assert.doesNotThrow(() => sound.rep(2));
  });
});

// --- synthetic workout feed -------------------------------------------------

describe('synthetic workout feed', () => {
  function fakeCanvas() {
    const calls = [];
    const context = new Proxy({}, {
      get: (target, name) => (name in target ? target[name] : (...args) => calls.push(name)),
      set: (target, name, value) => {
        target[name] = value;
        return true;
      },
    });
    return { width: 300, height: 150, calls, getContext: () => context };
  }

  for (const exercise of EXERCISES) {
    test(`${exercise}: one repetition per 1500 ms cycle on a 50 ms clock, drawn on 640 by 480`, () => {
      const canvas = fakeCanvas();
      const results = [];
      const tick = syntheticWorkoutTicker({ exercise, canvas, onResult: (r) => results.push(r) });
      const counted = [];
      for (let i = 0; i < 300; i++) {
        const result = tick();
        if (result.counted) counted.push(i * 50);
      }
      assert.equal(results.length, 300);
      assert.equal(results.at(-1).reps, 10);
      assert.equal(counted.length, 10);
      counted.slice(1).forEach((time, i) => assert.equal(time - counted[i], 1500, 'one per cycle'));
      assert.deepEqual([canvas.width, canvas.height], [640, 480]);
      assert.ok(canvas.calls.includes('stroke') && canvas.calls.includes('arc'), 'the skeleton is drawn');
      assert.ok(results.slice(20).every((r) => r.valid), 'every synthetic frame is usable');
    });
  }
});
