// The camera pipeline without a browser: the camera choice and its notices
// against stand-in device lists and storage, and the pose camera's start,
// loop and stop against stand-in media, video, canvas, landmarker and timers.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

import {
  CAMERA_KEY,
  CameraSelection,
  FRAME_RATES,
  LEGACY_CAMERA_KEY,
  PoseCamera,
  cameraScore,
  chooseCamera,
  isConstraintFailure,
  pickerOptions,
  readSavedCamera,
} from '../../ui/assets/camera/camera.js';
import { drawSkeleton, SKELETON_COLORS } from '../../ui/assets/camera/skeleton.js';
import { syntheticPose } from '../../ui/assets/logic/synthetic.js';
import { uprightPosturePose } from '../../ui/assets/logic/synthetic-posture.js';
import { deferred, settle } from './promises.js';

const NO_INTERFACE =
  'This webview cannot access a camera. Check OS camera permission or use emergency unlock in Settings.';

const camera = (deviceId, label = '') => ({ kind: 'videoinput', deviceId, label, groupId: '' });


// --- stand-ins -------------------------------------------------------------

function fakeStorage(initial = {}, { failWrites = false, failReads = false } = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem(key) {
      if (failReads) throw new DOMException('denied', 'SecurityError');
      return data.has(key) ? data.get(key) : null;
    },
    setItem(key, value) {
      if (failWrites) throw new DOMException('full', 'QuotaExceededError');
      data.set(key, String(value));
    },
  };
}

// `deviceId`: the track says which camera it comes from, as webviews do.
function fakeTrack(log = [], deviceId = null) {
  const track = {
    readyState: 'live',
    ...(deviceId ? { getSettings: () => ({ deviceId }) } : {}),
    constraints: [],
    stop() {
      track.readyState = 'ended';
      log.push('stop tracks');
    },
    applyConstraints(constraints) {
      track.constraints.push(constraints);
      return Promise.resolve();
    },
  };
  return track;
}

function fakeStream(log, deviceId = null) {
  const track = fakeTrack(log, deviceId);
  return { track, getTracks: () => [track], getVideoTracks: () => [track] };
}

/**
 * Media devices as a webview shows them: before permission every camera is
 * listed without id and label; a granted stream request makes both appear.
 * `listing` may be replaced to plug cameras in or out.
 */
function fakeMedia(cameras, { failWith = null, granted = false, idsBeforeGrant = false } = {}) {
  const media = {
    cameras,
    granted,
    requests: [],
    streams: [],
    enumerations: 0,
    async enumerateDevices() {
      media.enumerations += 1;
      const audio = { kind: 'audioinput', deviceId: media.granted ? 'mic' : '', label: '' };
      const video = media.cameras.map((c) =>
        media.granted ? camera(c.deviceId, c.label) : camera(idsBeforeGrant ? c.deviceId : '', ''),
      );
      return [audio, ...video];
    },
    async getUserMedia(constraints) {
      media.requests.push(constraints);
      if (failWith) throw failWith;
      media.granted = true;
      const stream = fakeStream();
      media.streams.push(stream);
      return stream;
    },
  };
  return media;
}

function selectionWith(media, storage = fakeStorage()) {
  let changes = 0;
  const selection = new CameraSelection({
    onChange: () => {
      changes += 1;
    },
    mediaDevices: () => media,
    storage: () => storage,
  });
  return { selection, storage, changes: () => changes };
}

const stored = (storage) => JSON.parse(storage.data.get(CAMERA_KEY));

// --- choosing a camera -----------------------------------------------------

describe('camera scores', () => {
  const cases = [
    ['OBS Virtual Camera', 0],
    ['iPhone Camera', 0],
    ['Continuity Camera', 0],
    ['Desk View Camera', 0],
    ['DeskView', 0],
    ['Camo', 0],
    ['iPad Camera', 0],
    ['Integrated Virtual Camera', 0],
    ['FaceTime HD Camera (Built-in)', 2],
    ['Integrated Camera', 2],
    ['Built in webcam', 2],
    ['BuiltIn Camera', 2],
    ['MacBook Air Camera', 2],
    ['HD Pro Webcam C920', 1],
    ['USB2.0 HD UVC WebCam', 1],
    ['', 1],
  ];
  for (const [label, score] of cases) {
    test(`"${label}" scores ${score}`, () => assert.equal(cameraScore(label), score));
  }
});

describe('chooseCamera', () => {
  const usb = camera('usb', 'HD Pro Webcam C920');
  const builtIn = camera('int', 'Integrated Camera');
  const virtual = camera('obs', 'OBS Virtual Camera');
  const phone = camera('phone', 'iPhone Camera');
  const cases = [
    ['no cameras', [], null, null, false],
    ['the built-in camera beats an unmarked and a virtual one', [virtual, usb, builtIn], null, builtIn, false],
    ['the first of equally good cameras', [usb, camera('usb2', 'USB Camera')], null, usb, false],
    ['a virtual camera that says "integrated" scores below any unmarked one',
      [camera('v', 'Integrated Virtual Camera'), usb], null, usb, false],
    ['only phones: the first', [phone, virtual], null, phone, false],
    ['the remembered id wins over a better score', [builtIn, usb], { deviceId: 'usb', label: 'Old name' }, usb, false],
    ['the remembered label, trimmed and in any case, when the id changed',
      [builtIn, usb], { deviceId: 'gone', label: '  hd PRO webcam c920 ' }, usb, false],
    ['a remembered camera that is unplugged', [virtual, builtIn], { deviceId: 'usb', label: 'HD Pro Webcam C920' }, builtIn, true],
    ['a remembered camera with no id and a blank label matches nothing', [usb], { deviceId: '', label: '  ' }, usb, true],
    ['a remembered camera and no cameras', [], { deviceId: 'usb', label: 'x' }, null, true],
    ['devices without an id and other kinds are not cameras',
      [camera('', 'Integrated Camera'), { kind: 'audioinput', deviceId: 'mic', label: 'Integrated Microphone' }, usb],
      null, usb, false],
  ];
  for (const [name, devices, saved, device, savedMissing] of cases) {
    test(name, () => assert.deepEqual(chooseCamera(devices, saved), { device, savedMissing }));
  }
});

describe('the remembered camera in local storage', () => {
  const good = JSON.stringify({ deviceId: 'cam-1', label: 'Integrated Camera' });
  const legacy = JSON.stringify({ deviceId: 'cam-old', label: 'USB Camera' });
  const cases = [
    ['read from the current key', { [CAMERA_KEY]: good, [LEGACY_CAMERA_KEY]: legacy }, { deviceId: 'cam-1', label: 'Integrated Camera' }],
    ['read from the former key when the current one is absent', { [LEGACY_CAMERA_KEY]: legacy }, { deviceId: 'cam-old', label: 'USB Camera' }],
    ['a damaged current value is ignored, not replaced by the former key', { [CAMERA_KEY]: '{oops', [LEGACY_CAMERA_KEY]: legacy }, null],
    ['a value without a label is ignored', { [CAMERA_KEY]: JSON.stringify({ deviceId: 'cam-1' }) }, null],
    ['a value with a numeric id is ignored', { [CAMERA_KEY]: JSON.stringify({ deviceId: 7, label: 'x' }) }, null],
    ['JSON null is ignored', { [CAMERA_KEY]: 'null' }, null],
    ['nothing stored', {}, null],
  ];
  for (const [name, initial, saved] of cases) {
    test(name, () => assert.deepEqual(readSavedCamera(fakeStorage(initial)), saved));
  }

  test('a storage that cannot be read counts as nothing remembered', () => {
    assert.equal(readSavedCamera(fakeStorage({ [CAMERA_KEY]: good }, { failReads: true })), null);
    assert.equal(readSavedCamera(null), null);
  });
});

// --- the selection -----------------------------------------------------------

describe('CameraSelection', () => {
  const cameras = [
    { deviceId: 'obs', label: 'OBS Virtual Camera' },
    { deviceId: 'int', label: 'Integrated Camera' },
  ];

  test('before permission: nothing selected, no notice, and the picker asks to choose', async () => {
    const storage = fakeStorage({ [CAMERA_KEY]: JSON.stringify({ deviceId: 'int', label: 'Integrated Camera' }) });
    const { selection, changes } = selectionWith(fakeMedia(cameras), storage);
    await selection.refresh();
    assert.equal(selection.selected, null);
    assert.equal(selection.notice, '');
    assert.deepEqual(selection.devices, []);
    assert.deepEqual(pickerOptions(selection), [['', 'Allow camera to choose']]);
    assert.equal(changes(), 1);
  });

  test('no camera at all while one is remembered asks to connect one', async () => {
    const storage = fakeStorage({ [CAMERA_KEY]: JSON.stringify({ deviceId: 'int', label: 'Integrated Camera' }) });
    const { selection } = selectionWith(fakeMedia([]), storage);
    await selection.refresh();
    assert.equal(selection.notice, 'Saved camera unavailable. Connect a camera and try again.');
    const fresh = selectionWith(fakeMedia([])).selection;
    await fresh.refresh();
    assert.equal(fresh.notice, '', 'nothing remembered, nothing to say');
  });

  test('the remembered camera unplugged: the built-in one is chosen, named and remembered', async () => {
    const storage = fakeStorage({ [CAMERA_KEY]: JSON.stringify({ deviceId: 'usb', label: 'HD Pro Webcam C920' }) });
    const { selection, changes } = selectionWith(fakeMedia(cameras, { granted: true }), storage);
    await selection.refresh();
    assert.equal(selection.selected.deviceId, 'int');
    assert.equal(selection.notice, 'Saved camera unavailable. Using Integrated Camera.');
    assert.deepEqual(stored(storage), { deviceId: 'int', label: 'Integrated Camera' });
    assert.deepEqual(pickerOptions(selection), [['obs', 'OBS Virtual Camera'], ['int', 'Integrated Camera']]);
    assert.equal(changes(), 1);
    // The notice stays until the user picks a camera.
    await selection.refresh();
    assert.equal(selection.notice, 'Saved camera unavailable. Using Integrated Camera.');
  });

  test('a chosen camera without a label is announced as "another camera"', async () => {
    const media = fakeMedia([{ deviceId: 'b', label: '' }, { deviceId: 'c', label: 'Studio camera' }], { granted: true });
    const { selection } = selectionWith(media, fakeStorage({ [CAMERA_KEY]: JSON.stringify({ deviceId: 'gone', label: '' }) }));
    await selection.refresh();
    assert.equal(selection.selected.deviceId, 'b', 'the first of equally scored cameras');
    assert.equal(selection.notice, 'Saved camera unavailable. Using another camera.');
    assert.deepEqual(pickerOptions(selection), [['b', 'Camera 1'], ['c', 'Studio camera']]);
  });

  test('a camera remembered by the former product is found by its label and stored under the new key', async () => {
    const storage = fakeStorage({ [LEGACY_CAMERA_KEY]: JSON.stringify({ deviceId: 'old-id', label: 'OBS Virtual Camera' }) });
    const { selection } = selectionWith(fakeMedia(cameras, { granted: true }), storage);
    await selection.refresh();
    assert.equal(selection.selected.deviceId, 'obs', 'the remembered camera wins over a better score');
    assert.equal(selection.notice, '');
    assert.deepEqual(stored(storage), { deviceId: 'obs', label: 'OBS Virtual Camera' });
    assert.equal(storage.data.get(LEGACY_CAMERA_KEY), JSON.stringify({ deviceId: 'old-id', label: 'OBS Virtual Camera' }),
      'the former key is never written');
  });

  test('discover asks for the camera once, closes that stream at once and selects', async () => {
    const media = fakeMedia(cameras);
    const storage = fakeStorage();
    const { selection, changes } = selectionWith(media, storage);
    const [first, second] = [selection.discover(), selection.discover()];
    assert.equal(first, second, 'a second call joins the running discovery');
    await first;
    assert.equal(media.requests.length, 1);
    assert.deepEqual(media.requests[0], { audio: false, video: true });
    assert.equal(media.streams[0].track.readyState, 'ended');
    assert.equal(selection.selected.deviceId, 'int');
    assert.deepEqual(stored(storage), { deviceId: 'int', label: 'Integrated Camera' });
    assert.ok(changes() >= 2);
    assert.equal(selection.discovery, null);
    await selection.discover();
    assert.equal(media.requests.length, 1, 'with a camera selected, no new request');
  });

  test('cameras are listed again only when no labelled listing holds: a camera came or went, or opening one failed', async () => {
    const media = fakeMedia(cameras);
    const { selection } = selectionWith(media);
    await selection.discover();
    assert.equal(media.enumerations, 2, 'unlabelled before the permission, labelled after it');
    const steps = [
      ['another discovery', () => selection.discover(), 0],
      ['a start that makes sure of the listing', () => selection.ensureListed(), 0],
      ['after a change of devices or a failed start', async () => {
        selection.markStale();
        await selection.ensureListed();
      }, 1],
      ['once listed again', () => selection.ensureListed(), 0],
      ['a listing asked for outright', () => selection.refresh(), 1],
    ];
    for (const [what, step, listings] of steps) {
      const before = media.enumerations;
      await step();
      assert.equal(media.enumerations - before, listings, what);
    }
    assert.equal(media.requests.length, 1, 'the camera was asked for once');
    const unlabelled = selectionWith(fakeMedia(cameras)).selection;
    await unlabelled.refresh();
    await unlabelled.ensureListed();
    assert.equal(unlabelled.mediaDevices().enumerations, 2, 'a listing without labels does not hold');
  });

  test('a keeping discovery leaves its stream open for the one caller that takes it', async () => {
    const media = fakeMedia(cameras);
    const { selection } = selectionWith(media);
    await selection.discover({ keep: true });
    assert.equal(media.requests.length, 1);
    const kept = selection.takeKept();
    assert.equal(kept, media.streams[0]);
    assert.equal(kept.track.readyState, 'live');
    assert.equal(selection.takeKept(), null, 'taken once');
    assert.equal(selection.selected.deviceId, 'int');
  });

  test('discover opens the remembered camera when it is listed', async () => {
    const media = fakeMedia(cameras, { idsBeforeGrant: true });
    const storage = fakeStorage({ [CAMERA_KEY]: JSON.stringify({ deviceId: 'obs', label: '' }) });
    const { selection } = selectionWith(media, storage);
    await selection.discover();
    assert.deepEqual(media.requests[0], { audio: false, video: { deviceId: { exact: 'obs' } } });
    assert.equal(selection.selected.deviceId, 'obs');
  });

  test('a refused discovery reaches the caller and can be tried again', async () => {
    const media = fakeMedia(cameras, { failWith: new DOMException('Permission denied', 'NotAllowedError') });
    const { selection } = selectionWith(media);
    await assert.rejects(selection.discover(), { name: 'NotAllowedError' });
    assert.equal(selection.selected, null);
    assert.equal(selection.discovery, null);
    await assert.rejects(selection.discover(), { name: 'NotAllowedError' });
    assert.equal(media.requests.length, 2);
  });

  test('choose selects a listed camera, clears the notice and remembers it; an unknown id changes nothing', async () => {
    const storage = fakeStorage({ [CAMERA_KEY]: JSON.stringify({ deviceId: 'usb', label: 'USB' }) });
    const { selection, changes } = selectionWith(fakeMedia(cameras, { granted: true }), storage);
    await selection.refresh();
    assert.notEqual(selection.notice, '');
    const before = changes();
    assert.equal(selection.choose('nope'), false);
    assert.equal(selection.selected.deviceId, 'int');
    assert.equal(changes(), before);
    assert.equal(selection.choose('obs'), true);
    assert.equal(selection.selected.deviceId, 'obs');
    assert.equal(selection.notice, '');
    assert.deepEqual(stored(storage), { deviceId: 'obs', label: 'OBS Virtual Camera' });
    assert.equal(changes(), before + 1);
  });

  test('remember keeps the old label for the same camera listed without one', () => {
    const storage = fakeStorage({ [CAMERA_KEY]: JSON.stringify({ deviceId: 'int', label: 'Integrated Camera' }) });
    const { selection } = selectionWith(fakeMedia([]), storage);
    selection.remember(camera('int', ''));
    assert.deepEqual(stored(storage), { deviceId: 'int', label: 'Integrated Camera' });
    selection.remember(camera('other', ''));
    assert.deepEqual(stored(storage), { deviceId: 'other', label: '' });
  });

  test('without local storage the choice holds for the session, with a notice', async () => {
    const storage = fakeStorage({}, { failWrites: true });
    const { selection } = selectionWith(fakeMedia(cameras, { granted: true }), storage);
    await selection.refresh();
    assert.equal(selection.selected.deviceId, 'int');
    assert.equal(selection.notice, 'Camera selected for this session. Local storage is unavailable.');
    assert.deepEqual(selection.saved, { deviceId: 'int', label: 'Integrated Camera' });
    assert.equal(storage.data.size, 0);
  });

  test('a webview without media devices fails with the camera interface text', async () => {
    const { selection } = selectionWith(undefined);
    await assert.rejects(selection.refresh(), { message: NO_INTERFACE });
  });
});

// --- the pose camera ---------------------------------------------------------

function fakeCanvas() {
  const calls = [];
  const context = {
    calls,
    clearRect: (...a) => calls.push(['clear', ...a]),
    drawImage: (image, ...a) => calls.push(['image', image, ...a]),
    beginPath: () => {},
    moveTo: (x, y) => calls.push(['move', x, y]),
    lineTo: (x, y) => calls.push(['line', x, y]),
    stroke() {
      calls.push(['stroke', context.strokeStyle, context.lineWidth]);
    },
    arc: (x, y, r) => calls.push(['arc', x, y, r]),
    fill() {
      calls.push(['fill', context.fillStyle]);
    },
  };
  return { width: 300, height: 150, context, getContext: () => context };
}

function fakeVideo(log) {
  let hidden = false;
  let source = null;
  const classes = new Set();
  return {
    readyState: 0,
    currentTime: 0,
    videoWidth: 640,
    videoHeight: 480,
    paused: true,
    plays: 0,
    // Pictures taken from the stream; null: the webview does not count them.
    frames: null,
    playFailure: null,
    classList: {
      toggle: (name, on) => (on ? classes.add(name) : classes.delete(name)),
      contains: (name) => classes.has(name),
    },
    getVideoPlaybackQuality() {
      if (this.frames === null) throw new TypeError('not supported');
      return { totalVideoFrames: this.frames, droppedVideoFrames: 0 };
    },
    get hidden() {
      return hidden;
    },
    set hidden(value) {
      if (value) log.push('hide video');
      hidden = value;
    },
    get srcObject() {
      return source;
    },
    set srcObject(value) {
      log.push(value ? 'attach' : 'detach');
      source = value;
    },
    play() {
      this.plays += 1;
      if (this.playFailure) return Promise.reject(this.playFailure);
      this.readyState = 4;
      this.paused = false;
      return Promise.resolve();
    },
    pause() {
      log.push('pause');
      this.paused = true;
    },
  };
}

function fakeLandmarker(pose, log = []) {
  const model = {
    times: [],
    closed: false,
    detectForVideo(video, time) {
      model.times.push(time);
      return { landmarks: pose ? [pose] : [] };
    },
    close() {
      model.closed = true;
      log.push('close landmarker');
    },
  };
  return model;
}

/** Timers on a clock that only moves when the test says so. */
function manualTimers() {
  let now = 1000;
  let next = 1;
  const pending = new Map();
  return {
    pending,
    now: () => now,
    setTimeout(fn, ms) {
      const id = next++;
      pending.set(id, { fn, at: now + ms });
      return id;
    },
    clearTimeout(id) {
      pending.delete(id);
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...pending].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
  };
}

/** A pose camera on stand-ins; returns it with everything it talks to. */
function rig({
  pose = syntheticPose('pushups', 0), media, createLandmarker, selected = camera('cam-1', 'Integrated Camera'), slowWaits = false,
  hidden = () => false,
} = {}) {
  const log = [];
  const timers = manualTimers();
  const video = fakeVideo(log);
  const canvas = fakeCanvas();
  const results = [];
  const poses = [];
  const errors = [];
  const streamMedia = media || {
    streams: [],
    requests: [],
    async getUserMedia(constraints) {
      this.requests.push(constraints);
      const stream = fakeStream(log);
      this.streams.push(stream);
      return stream;
    },
  };
  const models = [];
  const selection = {
    selected,
    refreshes: 0,
    stale: 0,
    async discover() {},
    takeKept: () => null,
    async ensureListed() {
      this.refreshes += 1;
    },
    markStale() {
      this.stale += 1;
    },
  };
  const cam = new PoseCamera({
    video,
    canvas,
    selection,
    onResult: (r) => results.push(r),
    onPose: (...a) => poses.push(a),
    onError: (e) => errors.push(e),
    env: {
      mediaDevices: () => streamMedia,
      createLandmarker: createLandmarker || (async () => {
        const model = fakeLandmarker(pose, log);
        models.push(model);
        return model;
      }),
      now: timers.now,
      setTimeout: timers.setTimeout,
      clearTimeout: timers.clearTimeout,
      nextFrame: async () => log.push('next frame'),
      hidden,
      delay: async (ms) => {
        log.push(`wait ${ms}`);
        // Real waits let other work run meanwhile; a few macrotasks stand in.
        if (slowWaits) await settle(3);
      },
    },
  });
  return { cam, log, timers, video, canvas, results, poses, errors, media: streamMedia, models, selection };
}

describe('PoseCamera start', () => {
  test('workout: the exact device at 640 by 480 and 20 (at most 30) frames a second, then the first frame', async () => {
    const r = rig();
    assert.equal(await r.cam.start('workout', 'pushups'), true);
    assert.deepEqual(r.media.requests, [{
      audio: false,
      video: { deviceId: { exact: 'cam-1' }, width: { ideal: 640 }, height: { ideal: 480 }, frameRate: { ideal: 20, max: 30 } },
    }]);
    assert.equal(r.cam.deviceId, 'cam-1');
    assert.equal(r.video.srcObject, r.media.streams[0]);
    assert.equal(r.selection.refreshes, 1, 'labels are listed again once the stream is open');
    assert.deepEqual(r.models[0].times, [1000], 'the first loop step runs at once');
    assert.equal(r.results.length, 1);
    assert.equal(r.results[0].valid, true);
    assert.deepEqual([r.canvas.width, r.canvas.height], [640, 480]);
    assert.equal(r.timers.pending.size, 1);
  });

  test('posture: 2 frames a second', async () => {
    const r = rig({ pose: uprightPosturePose() });
    await r.cam.start('posture');
    assert.deepEqual(r.media.requests[0].video.frameRate, { ideal: 2, max: 2 });
    assert.equal(r.poses.length, 1);
    assert.equal(r.results.length, 0, 'no counter in posture mode');
  });

  const fallbacks = [
    ['OverconstrainedError', new DOMException('', 'OverconstrainedError')],
    ['ConstraintNotSatisfiedError', Object.assign(new Error('x'), { name: 'ConstraintNotSatisfiedError' })],
    ['a message about an invalid constraint', new TypeError('Invalid constraint: frameRate')],
  ];
  for (const [name, failure] of fallbacks) {
    test(`a camera refusing the size and rate (${name}) opens with the device id alone`, async () => {
      const log = [];
      const media = {
        requests: [],
        streams: [],
        async getUserMedia(constraints) {
          this.requests.push(constraints);
          if (this.requests.length === 1) throw failure;
          const stream = fakeStream(log);
          this.streams.push(stream);
          return stream;
        },
      };
      const r = rig({ media });
      assert.equal(await r.cam.start('workout'), true);
      assert.deepEqual(media.requests[1], { audio: false, video: { deviceId: { exact: 'cam-1' } } });
    });
  }

  test('any other stream failure is passed on and leaves the camera stopped', async () => {
    const media = {
      requests: [],
      async getUserMedia(constraints) {
        this.requests.push(constraints);
        throw new DOMException('Device in use', 'NotReadableError');
      },
    };
    const r = rig({ media });
    await assert.rejects(r.cam.start('workout'), { name: 'NotReadableError' });
    assert.equal(media.requests.length, 1);
    assert.equal(r.cam.active, false);
    assert.equal(r.cam.deviceId, null);
    assert.equal(r.selection.stale, 1, 'the next start lists the cameras again');
  });

  test('no camera interface and no camera fail with their own errors', async () => {
    const none = rig({ media: {} });
    await assert.rejects(none.cam.start('workout'), { message: NO_INTERFACE });
    assert.equal(none.cam.active, false);
    const empty = rig({ selected: null });
    await assert.rejects(empty.cam.start('workout'), (error) =>
      error instanceof DOMException && error.name === 'NotFoundError' && error.message === 'No camera found');
    assert.equal(empty.media.requests.length, 0);
  });

  test('a posture start during a workout start that is loading the model leaves only the posture camera open, on that model', async () => {
    const loading = deferred();
    let calls = 0;
    const r = rig({
      createLandmarker: () => {
        calls += 1;
        return loading.promise;
      },
    });
    const workout = r.cam.start('workout', 'squats');
    await settle();
    assert.equal(calls, 1, 'the workout start waits for its model');
    const posture = r.cam.start('posture');
    await settle();
    const model = fakeLandmarker(uprightPosturePose());
    loading.resolve(model);
    assert.equal(await workout, false, 'the overtaken start gives up quietly');
    assert.equal(await posture, true);
    assert.equal(calls, 1, 'the build under way serves the posture start: never closed, never built twice');
    assert.equal(model.closed, false);
    const [first, second] = r.media.streams;
    assert.equal(first.track.readyState, 'ended');
    assert.equal(second.track.readyState, 'live');
    assert.equal(r.video.srcObject, second);
    assert.equal(r.cam.mode, 'posture');
    assert.equal(r.cam.model, model);
    assert.equal(r.poses.length, 1);
  });

  test('a failed landmarker build is tried once more while its start stands', async (t) => {
    const trap = () => new Error('Out of bounds memory access');
    const cases = [
      { name: 'the second build works', outcomes: [trap(), 'model'], started: true, builds: 2 },
      { name: 'both builds fail', outcomes: [trap(), new Error('Unreachable code should not be executed')], started: /Unreachable/, builds: 2 },
      { name: 'stopped while the first build fails', outcomes: [trap(), 'model'], stopFirst: true, started: false, builds: 1 },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const pending = [];
        const r = rig({
          createLandmarker: () => {
            const build = deferred();
            pending.push(build);
            return build.promise;
          },
        });
        const start = r.cam.start('workout').then((value) => ({ value }), (error) => ({ error }));
        await settle();
        if (c.stopFirst) r.cam.stop();
        for (let i = 0; i < c.outcomes.length && i < pending.length; i++) {
          const outcome = c.outcomes[i];
          if (outcome instanceof Error) pending[i].reject(outcome);
          else pending[i].resolve(fakeLandmarker(syntheticPose('pushups', 0)));
          await settle();
        }
        const result = await start;
        if (c.started instanceof RegExp) assert.match(String(result.error?.message), c.started);
        else assert.deepEqual(result, { value: c.started });
        assert.equal(pending.length, c.builds);
        assert.equal(r.cam.model !== null, c.started === true, 'a landmarker only for a running camera');
        const track = r.media.streams[0].track;
        await settle();
        assert.equal(track.readyState, c.started === true ? 'live' : 'ended');
      });
    }
  });

  test('a start takes over the stream its discovery opened on the chosen camera instead of asking again', async (t) => {
    const cases = [
      { name: 'the chosen camera', from: 'cam-1', adopted: true },
      { name: 'another camera', from: 'cam-2', adopted: false },
      { name: 'a webview that does not say which', from: null, adopted: false },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const r = rig();
        const found = fakeStream(r.log, c.from);
        let kept = found;
        r.selection.takeKept = () => {
          const stream = kept;
          kept = null;
          return stream;
        };
        assert.equal(await r.cam.start('posture'), true);
        assert.equal(r.media.requests.length, c.adopted ? 0 : 1);
        assert.equal(r.video.srcObject, c.adopted ? found : r.media.streams[0]);
        assert.equal(found.track.readyState, c.adopted ? 'live' : 'ended');
        if (c.adopted) {
          assert.deepEqual(found.track.constraints, [
            { width: { ideal: 640 }, height: { ideal: 480 }, frameRate: { ideal: 2, max: 2 } },
          ]);
        }
      });
    }
  });

  test('a start overtaken while it discovers stops the stream its discovery kept', async () => {
    const r = rig();
    const found = fakeStream(r.log, 'cam-1');
    const discovering = deferred();
    r.selection.discover = () => discovering.promise;
    r.selection.takeKept = () => found;
    const start = r.cam.start('workout');
    await settle();
    r.cam.stop();
    discovering.resolve();
    assert.equal(await start, false);
    assert.equal(found.track.readyState, 'ended');
    assert.equal(r.video.srcObject, null);
  });

  test('a stop while the stream is being opened releases that stream at once', async () => {
    const opening = deferred();
    const log = [];
    const media = {
      requests: [],
      getUserMedia(constraints) {
        this.requests.push(constraints);
        return opening.promise;
      },
    };
    const r = rig({ media });
    const start = r.cam.start('workout');
    await settle();
    r.cam.stop();
    const stream = fakeStream(log);
    opening.resolve(stream);
    assert.equal(await start, false);
    assert.equal(stream.track.readyState, 'ended');
    assert.equal(r.video.srcObject, null, 'never shown');
    assert.equal(r.timers.pending.size, 0);
  });
});

describe('PoseCamera loop', () => {
  test('workout: a frame at most every 65 ms, only when the video shows a new one', async () => {
    const r = rig();
    await r.cam.start('workout');
    const model = r.models[0];
    // The loop wakes every 30 ms; each row is the media time at a wake-up and
    // whether that wake-up processes a frame (the first frame was at 1000 ms).
    const wakes = [
      [0, false], // 1030: too soon, same picture
      [0.06, false], // 1060: new picture but only 60 ms later
      [0.06, true], // 1090
      [0.06, false], // 1120
      [0.06, false], // 1150
      [0.06, false], // 1180: late enough, but still the same picture
      [0.12, true], // 1210
    ];
    for (const [media, processed] of wakes) {
      r.video.currentTime = media;
      const before = model.times.length;
      r.timers.advance(30);
      assert.equal(model.times.length - before, processed ? 1 : 0, `at ${r.timers.now()} ms`);
    }
    assert.deepEqual(model.times, [1000, 1090, 1210]);
    assert.equal(r.results.length, 3);
  });

  test('posture: a sample at most every 500 ms, handed on with the time and the frame aspect', async () => {
    const r = rig({ pose: uprightPosturePose() });
    r.video.videoWidth = 1280;
    r.video.videoHeight = 720;
    await r.cam.start('posture');
    for (let i = 1; i <= 4; i++) {
      r.video.currentTime = i * 0.5;
      r.timers.advance(500);
    }
    assert.deepEqual(r.poses.map(([, time]) => time), [1000, 1500, 2000, 2500, 3000]);
    for (const [pose, , aspect] of r.poses) {
      assert.equal(pose.length, 33);
      assert.equal(aspect, 16 / 9);
    }
    assert.deepEqual([r.canvas.width, r.canvas.height], [1280, 720]);
    assert.deepEqual(
      [...r.timers.pending.values()].map((t) => t.at - r.timers.now()),
      [460],
      'the video plays again 40 ms before the next sample is due',
    );
  });

  test('posture: the video is paused between samples and plays again 40 ms before each', async () => {
    const r = rig({ pose: uprightPosturePose() });
    await r.cam.start('posture');
    assert.equal(r.video.paused, true, 'paused right after the first sample');
    const plays = r.video.plays;
    r.video.currentTime = 0.5;
    r.timers.advance(459);
    assert.equal(r.video.paused, true, 'still paused 459 ms later');
    r.timers.advance(1);
    assert.equal(r.video.paused, false, 'playing again from 460 ms');
    assert.equal(r.video.plays, plays + 1);
    assert.equal(r.poses.length, 1, 'no sample before 500 ms');
    r.timers.advance(40);
    assert.deepEqual(r.poses.map(([, time]) => time), [1000, 1500]);
    assert.equal(r.video.paused, true, 'paused again after the sample');
  });

  test('posture: a sample waits for a new picture, not just a new media time', async () => {
    const r = rig({ pose: uprightPosturePose() });
    r.video.frames = 30;
    await r.cam.start('posture');
    // WebKit moves the media time on as soon as the video plays again; the
    // picture it shows is still the one it was paused on.
    r.video.currentTime = 0.5;
    r.timers.advance(500);
    assert.equal(r.poses.length, 1, 'the old picture is not sampled again');
    assert.equal(r.video.paused, false, 'the video keeps playing until a picture comes');
    r.timers.advance(40);
    assert.equal(r.poses.length, 1);
    r.video.frames = 1;
    r.timers.advance(40);
    assert.deepEqual(r.poses.map(([, time]) => time), [1000, 1580]);
    assert.equal(r.video.paused, true);
  });

  test('posture: the sampled frame is drawn under the skeleton; out of sight nothing is drawn', async () => {
    let hidden = false;
    const r = rig({ pose: uprightPosturePose(), hidden: () => hidden });
    await r.cam.start('posture');
    // The calls that drew the newest sample, from its clearing on.
    const lastDrawing = () => {
      const ops = r.canvas.context.calls.map(([op, image]) => (op === 'image' ? ['image', image === r.video] : [op]));
      return ops.slice(ops.map(([op]) => op).lastIndexOf('clear'));
    };
    const first = lastDrawing();
    assert.deepEqual(first.slice(0, 2), [['clear'], ['image', true]], 'the picture first, then the skeleton');
    assert.ok(first.some(([op]) => op === 'stroke') && first.some(([op]) => op === 'fill'));
    assert.deepEqual(
      r.canvas.context.calls.find(([op]) => op === 'image').slice(2),
      [0, 0, 640, 480],
      'the whole frame over the whole overlay',
    );

    hidden = true;
    r.canvas.context.calls.length = 0;
    for (let i = 1; i <= 3; i++) {
      r.video.currentTime = i * 0.5;
      r.timers.advance(500);
    }
    assert.equal(r.poses.length, 4, 'sampling goes on out of sight');
    assert.deepEqual(r.canvas.context.calls, [], 'nothing drawn out of sight');

    hidden = false;
    r.video.currentTime = 2;
    r.timers.advance(500);
    assert.deepEqual(lastDrawing().slice(0, 2), [['clear'], ['image', true]], 'drawn again once in sight');
  });

  test('the live video is out of the render tree in posture mode and shown in a workout', async () => {
    const r = rig({ pose: uprightPosturePose() });
    await r.cam.start('posture');
    assert.equal(r.video.classList.contains('sampled'), true);
    r.canvas.context.calls.length = 0;
    await r.cam.start('workout');
    assert.equal(r.video.classList.contains('sampled'), false);
    assert.equal(r.video.paused, false, 'a workout plays the video throughout');
    for (let i = 1; i <= 5; i++) {
      r.video.currentTime = i * 0.1;
      r.timers.advance(90);
    }
    assert.equal(r.video.paused, false);
    assert.ok(!r.canvas.context.calls.some(([op]) => op === 'image'), 'the workout overlay holds the skeleton only');
  });

  test('posture: a video that will not play again stops the camera and reports why', async () => {
    const r = rig({ pose: uprightPosturePose() });
    await r.cam.start('posture');
    const failure = new DOMException('The operation is not supported.', 'NotSupportedError');
    r.video.playFailure = failure;
    r.timers.advance(460);
    await settle();
    assert.deepEqual(r.errors, [failure]);
    assert.equal(r.cam.active, false);
    assert.equal(r.timers.pending.size, 0, 'no further step');
  });

  test('posture: a stop from inside the sample callback leaves nothing resting to wake later', async () => {
    const r = rig({ pose: uprightPosturePose() });
    r.cam.onPose = () => r.cam.stop();
    await r.cam.start('posture');
    assert.equal(r.cam.resting, false);
    await r.cam.releasing;
    const plays = r.video.plays;
    r.timers.advance(2000);
    assert.equal(r.video.plays, plays);
    assert.equal(r.timers.pending.size, 0);
  });

  test('posture: a stop while the video rests releases it in the safe order and never plays it again', async () => {
    const r = rig({ pose: uprightPosturePose() });
    await r.cam.start('posture');
    const plays = r.video.plays;
    r.log.length = 0;
    r.cam.stop();
    await r.cam.releasing;
    assert.deepEqual(r.log, [
      'hide video', 'next frame', 'wait 50', 'pause', 'detach', 'wait 100', 'stop tracks',
    ]);
    r.timers.advance(2000);
    assert.equal(r.video.plays, plays);
  });

  test('no pose found: an empty pose reaches the counter and nothing is drawn', async () => {
    const r = rig({ pose: null });
    await r.cam.start('workout');
    assert.equal(r.results[0].valid, false);
    assert.ok(!r.canvas.context.calls.some(([op]) => op === 'stroke' || op === 'fill'));
  });

  test('setMode switches the counter and asks the open camera for the new rate', async () => {
    const r = rig();
    await r.cam.start('workout', 'pushups');
    const counter = r.cam.counter;
    r.cam.setMode('posture');
    assert.notEqual(r.cam.counter, counter);
    r.cam.setMode('workout', 'jacks');
    assert.equal(r.cam.counter.exercise, 'jacks');
    assert.deepEqual(r.media.streams[0].track.constraints, [
      { frameRate: { ...FRAME_RATES.posture } },
      { frameRate: { ...FRAME_RATES.workout } },
    ]);
  });

  test('a failing frame stops the camera and reports the failure', async () => {
    const r = rig();
    await r.cam.start('workout');
    const failure = new Error('GLctx is undefined');
    r.models[0].detectForVideo = () => {
      throw failure;
    };
    r.video.currentTime = 1;
    r.timers.advance(90);
    assert.deepEqual(r.errors, [failure]);
    assert.equal(r.cam.active, false);
    assert.equal(r.models[0].closed, true);
    assert.equal(r.timers.pending.size, 0, 'no further step');
  });
});

describe('PoseCamera stop', () => {
  test('releases in the safe order: hide, a frame and 50 ms, pause and detach, 100 ms, then stop the tracks', async () => {
    const r = rig();
    await r.cam.start('workout');
    r.log.length = 0;
    const generation = r.cam.generation;
    r.cam.stop();
    assert.equal(r.cam.generation, generation + 1);
    assert.equal(r.cam.active, false);
    assert.equal(r.cam.model, null);
    assert.equal(r.timers.pending.size, 0, 'the pending step is cancelled');
    assert.ok(r.canvas.context.calls.at(-1)[0] === 'clear', 'the overlay is cleared');
    await r.cam.releasing;
    assert.deepEqual(r.log, [
      'hide video', 'next frame', 'wait 50', 'pause', 'detach', 'wait 100', 'stop tracks',
    ]);
    assert.equal(r.models[0].closed, false, 'the landmarker is kept for the next start');
  });

  test('a new start waits for the previous stream to be released', async () => {
    const r = rig({ slowWaits: true });
    await r.cam.start('workout');
    r.log.length = 0;
    await r.cam.start('posture');
    const attach = r.log.indexOf('attach');
    assert.deepEqual(r.log.slice(0, attach + 1), [
      'hide video', 'next frame', 'wait 50', 'pause', 'detach', 'wait 100', 'stop tracks', 'attach',
    ]);
    assert.equal(r.video.hidden, false, 'the video is shown again');
  });
});

describe('PoseCamera landmarker', () => {
  test('one landmarker serves every start and stop, workout and posture, each start with a fresh counter and times', async () => {
    const r = rig();
    await r.cam.start('workout', 'pushups');
    r.timers.advance(200);
    const reps = r.cam.counter;
    for (const mode of ['posture', 'workout', 'posture', 'workout']) {
      r.cam.stop();
      await r.cam.releasing;
      assert.equal(await r.cam.start(mode, 'squats'), true);
      assert.notEqual(r.cam.counter, reps, 'a fresh counter');
      assert.equal(r.cam.lastVideoTime, r.video.currentTime, 'the first frame of this start was processed');
    }
    assert.equal(r.models.length, 1);
    assert.equal(r.models[0].closed, false);
    const times = r.models[0].times;
    assert.ok(times.every((time, i) => i === 0 || time > times[i - 1]), `strictly increasing: ${times}`);
  });

  test('a landmarker that fails on a frame is closed, and the next start builds a new one', async () => {
    const r = rig();
    await r.cam.start('workout');
    r.models[0].detectForVideo = () => {
      throw new Error('Out of bounds memory access');
    };
    r.video.currentTime = 1;
    r.timers.advance(100);
    assert.equal(r.errors.length, 1);
    assert.equal(r.models[0].closed, true);
    assert.equal(r.cam.landmarker, null);
    await r.cam.releasing;
    assert.equal(await r.cam.start('workout'), true);
    assert.equal(r.models.length, 2);
    assert.equal(r.cam.model, r.models[1]);
  });
});

describe('PoseCamera hand-over', () => {
  // Streams that say which camera they come from, as webviews' do; their
  // tracks write into `log` (the rig's, set once it exists).
  function namedMedia() {
    return {
      log: [],
      streams: [],
      requests: [],
      async getUserMedia(constraints) {
        this.requests.push(constraints);
        const stream = fakeStream(this.log, constraints.video.deviceId.exact);
        this.streams.push(stream);
        return stream;
      },
    };
  }

  test('a start waiting for the release of the same camera takes its stream over, released in the safe order', async () => {
    const r = rig({ media: namedMedia(), slowWaits: true });
    r.media.log = r.log;
    await r.cam.start('workout');
    const log = r.log;
    log.length = 0;
    assert.equal(await r.cam.start('posture'), true);
    assert.equal(r.media.requests.length, 1, 'the camera is not asked for again');
    const [stream] = r.media.streams;
    assert.equal(stream.track.readyState, 'live');
    assert.equal(r.video.srcObject, stream);
    const camera = log.filter((entry) => entry !== 'close landmarker');
    assert.deepEqual(camera.slice(0, camera.indexOf('attach') + 1), [
      'hide video', 'next frame', 'wait 50', 'pause', 'detach', 'wait 100', 'attach',
    ]);
    assert.deepEqual(stream.track.constraints.at(-1), {
      width: { ideal: 640 }, height: { ideal: 480 }, frameRate: { ideal: 2, max: 2 },
    });
  });

  test('without a start waiting, or with the start overtaken, the released tracks are stopped', async (t) => {
    for (const overtaken of [false, true]) {
      await t.test(overtaken ? 'start overtaken' : 'plain stop', async () => {
        const r = rig({ media: namedMedia(), slowWaits: true });
        await r.cam.start('workout');
        r.cam.stop();
        if (overtaken) {
          const start = r.cam.start('posture');
          r.cam.stop();
          assert.equal(await start, false);
        }
        await r.cam.releasing;
        await settle();
        assert.equal(r.media.streams[0].track.readyState, 'ended');
        assert.equal(r.cam.spare, null);
        assert.equal(r.media.requests.length, 1);
      });
    }
  });
});

describe('skeleton overlay', () => {
  test('bones and joints of a valid frame in green, scaled to the canvas', () => {
    const canvas = fakeCanvas();
    canvas.width = 640;
    canvas.height = 480;
    const pose = syntheticPose('jacks', 0);
    drawSkeleton(canvas, pose, true);
    const calls = canvas.context.calls;
    assert.deepEqual(calls[0], ['clear', 0, 0, 640, 480]);
    const strokes = calls.filter(([op]) => op === 'stroke');
    const fills = calls.filter(([op]) => op === 'fill');
    assert.equal(strokes.length, 14);
    assert.equal(fills.length, 15);
    assert.ok(strokes.every(([, color, width]) => color === SKELETON_COLORS.valid && width === 4));
    const firstMove = calls.find(([op]) => op === 'move');
    assert.deepEqual(firstMove, ['move', pose[7].x * 640, pose[7].y * 480]);
    assert.ok(calls.filter(([op]) => op === 'arc').every(([, , , r]) => r === 6));
  });

  test('invalid landmarks are left out and an unusable frame is yellow', () => {
    const canvas = fakeCanvas();
    const pose = syntheticPose('jacks', 0).map((p) => ({ ...p }));
    pose[13] = { ...pose[13], visibility: 0.2 };
    pose[27] = { ...pose[27], x: 1.2 };
    drawSkeleton(canvas, pose, false);
    const calls = canvas.context.calls;
    // 11-13, 13-15 and 25-27 drop out; joints 13 and 27 drop out.
    assert.equal(calls.filter(([op]) => op === 'stroke').length, 11);
    assert.equal(calls.filter(([op]) => op === 'fill').length, 13);
    assert.ok(calls.filter(([op]) => op === 'fill').every(([, color]) => color === SKELETON_COLORS.invalid));
    assert.equal(SKELETON_COLORS.invalid, '#fde9a0');
    assert.equal(SKELETON_COLORS.valid, '#b8ed93');
  });

  test('an empty pose only clears', () => {
    const canvas = fakeCanvas();
    drawSkeleton(canvas, [], true);
    assert.deepEqual(canvas.context.calls, [['clear', 0, 0, 300, 150]]);
  });
});

test('which stream failures ask for a plainer request', () => {
  const cases = [
    [new DOMException('', 'OverconstrainedError'), true],
    [{ name: 'ConstraintNotSatisfiedError' }, true],
    [new Error('INVALID CONSTRAINT'), true],
    [new DOMException('', 'NotAllowedError'), false],
    [new Error('Could not start video source'), false],
    [null, false],
  ];
  for (const [error, expected] of cases) assert.equal(isConstraintFailure(error), expected, String(error && (error.name || error.message)));
});
