// The camera pipeline: which camera to use (remembered on this device), the
// pose camera that opens the stream, runs the pose landmarker on its frames
// and draws the skeleton, and the page's camera controls (stop, failure,
// change of camera, both pickers, device changes).
//
// One PoseCamera serves both uses. In workout mode each processed frame goes
// through the exercise counter to `onResult`; in posture mode the raw pose
// goes to `onPose`. Every stop releases the stream, so the camera light is
// on only while in use; the landmarker is built once and kept for the next
// start (see `landmarkerFor`).
//
// Used by the rest of the page:
//   setupCamera(screens), watchCameraDevices()   start-up
//   poseCamera                               the page's PoseCamera (live binding)
//   startCamera(mode, exercise)              open the camera for "workout" or "posture"
//   stopCamera(), onCameraError(error), cameraChanged()
//   showCameraRunning(label, synthetic)      the stage's "running" look
//
// The camera sits below the workout and the posture monitor: what it tells
// them (a result, a sample, a stop, a change of camera) goes through the
// functions they hand to `setupCamera`, never through an import.

import { byId, describeError, setClass, setHidden, setStatus, setText, showGlobalError } from '../dom/dom.js';
import { createCounter } from '../logic/counting.js';
import { aspectFactor, landmarkValid, LANDMARK } from '../logic/pose.js';
import { state } from '../logic/state.js';
import { invokeCommand, syntheticMode } from '../shell/bridge.js';
import { drawSkeleton } from './skeleton.js';
import { stopSyntheticFeed } from './synthetic-feed.js';

/** Local storage key of the remembered camera, and the former product's key. */
export const CAMERA_KEY = 'kinetta.camera';
export const LEGACY_CAMERA_KEY = 'tallylock.camera';

export const CAMERA_TEXTS = Object.freeze({
  noInterface:
    'This webview cannot access a camera. Check OS camera permission or use emergency unlock in Settings.',
  savedGoneUsing: 'Saved camera unavailable. Using ',
  anotherCamera: 'another camera',
  savedGoneConnect: 'Saved camera unavailable. Connect a camera and try again.',
  storageUnavailable: 'Camera selected for this session. Local storage is unavailable.',
  letChoose: 'Allow camera to choose',
  cameraChanged: 'Camera changed. Recalibrate upright posture for this camera.',
  off: 'CAMERA OFF',
});

/** Pose runtime and model, packaged with the page. */
export const VISION_BUNDLE = '/mediapipe/vision_bundle.mjs';
export const WASM_FOLDER = '/mediapipe/wasm';
export const MODEL_PATH = '/mediapipe/pose_landmarker_lite.task';

/**
 * Loop timing per mode: shortest spacing of processed frames and loop
 * wake-up. Posture mode pauses the video between samples; `settle` is how
 * long before a sample it lets the picture run again, and how often it then
 * looks for the first new frame.
 */
export const LOOP = Object.freeze({
  workout: Object.freeze({ interval: 65, wake: 30 }),
  posture: Object.freeze({ interval: 500, wake: 500, settle: 40 }),
});

/** Class of the video element while posture mode shows its sampled frames instead. */
export const SAMPLED_CLASS = 'sampled';

/** Frame rate asked of the camera per mode. */
export const FRAME_RATES = Object.freeze({
  workout: Object.freeze({ ideal: 20, max: 30 }),
  posture: Object.freeze({ ideal: 2, max: 2 }),
});

/** Requested picture size. */
export const IDEAL_WIDTH = 640;
export const IDEAL_HEIGHT = 480;

// Labels that name a phone, a desk view or a virtual camera score lowest;
// built-in cameras score highest; anything else sits between.
const UNLIKELY_CAMERA = /iphone|continuity|desk\s*view|virtual|obs|camo|ipad/i;
const BUILT_IN_CAMERA = /facetime|built[ -]?in|macbook|integrated/i;

/** How likely a camera is the one in front of the user: 0, 1 or 2. */
export function cameraScore(label) {
  const text = String(label || '');
  if (UNLIKELY_CAMERA.test(text)) return 0;
  if (BUILT_IN_CAMERA.test(text)) return 2;
  return 1;
}

function isVideoInput(device) {
  return Boolean(device) && device.kind === 'videoinput';
}

/** Video inputs the page can name: those with a device id, in the listed order. */
export function usableCameras(list) {
  return (list || []).filter((device) => isVideoInput(device) && Boolean(device.deviceId));
}

const sameLabel = (label) => String(label || '').trim().toLowerCase();

/**
 * Picks the camera to use from the listed devices and the remembered camera:
 * the remembered one when it is listed (by id, else by label), otherwise the
 * best scoring one (the first of equals), otherwise none. `savedMissing` tells
 * that a camera was remembered and is not listed.
 */
export function chooseCamera(devices, saved) {
  const list = usableCameras(devices);
  let match = null;
  if (saved) {
    if (saved.deviceId) match = list.find((device) => device.deviceId === saved.deviceId) || null;
    const label = sameLabel(saved.label);
    if (!match && label) match = list.find((device) => sameLabel(device.label) === label) || null;
  }
  let best = null;
  let bestScore = -1;
  for (const device of list) {
    const score = cameraScore(device.label);
    if (score > bestScore) {
      best = device;
      bestScore = score;
    }
  }
  return { device: match || best || null, savedMissing: Boolean(saved) && !match };
}

/** Reads the remembered camera; anything unreadable counts as none. */
export function readSavedCamera(storage) {
  try {
    if (!storage) return null;
    let text = storage.getItem(CAMERA_KEY);
    if (text === null || text === undefined) text = storage.getItem(LEGACY_CAMERA_KEY);
    if (text === null || text === undefined) return null;
    const value = JSON.parse(text);
    if (!value || typeof value.deviceId !== 'string' || typeof value.label !== 'string') return null;
    return { deviceId: value.deviceId, label: value.label };
  } catch {
    return null;
  }
}

function browserMediaDevices() {
  return typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
}

function browserStorage() {
  return typeof localStorage !== 'undefined' ? localStorage : null;
}

function stopTracks(stream) {
  if (!stream || typeof stream.getTracks !== 'function') return;
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch {
      // A track that cannot be stopped is already gone.
    }
  }
}

/**
 * The camera choice: the listed cameras, the selected one, the remembered one
 * and the notice that explains a change. `mediaDevices` and `storage` are
 * functions returning the webview's objects (tests pass their own).
 */
export class CameraSelection {
  constructor({ onChange = () => {}, mediaDevices = browserMediaDevices, storage = browserStorage } = {}) {
    this.onChange = onChange;
    this.mediaDevices = mediaDevices;
    this.storage = storage;
    this.devices = [];
    this.selected = null;
    this.notice = '';
    this.discovery = null;
    this.kept = null;
    // Whether the listing is labelled and no camera came or went since.
    this.listed = false;
    let store = null;
    try {
      store = storage();
    } catch {
      store = null;
    }
    this.saved = readSavedCamera(store);
  }

  media() {
    const media = this.mediaDevices();
    if (!media || typeof media.enumerateDevices !== 'function') {
      throw new Error(CAMERA_TEXTS.noInterface);
    }
    return media;
  }

  /** Lists the cameras again and selects one when their labels are known. */
  async refresh() {
    this.listed = false;
    const listed = await this.media().enumerateDevices();
    this.devices = usableCameras(listed);
    if (this.devices.some((device) => device.label)) {
      this.listed = true;
      const { device, savedMissing } = chooseCamera(this.devices, this.saved);
      this.selected = device;
      if (savedMissing) {
        this.notice = `${CAMERA_TEXTS.savedGoneUsing}${(device && device.label) || CAMERA_TEXTS.anotherCamera}.`;
      }
      if (device) this.remember(device);
    } else {
      this.selected = null;
      // Before permission is granted, cameras are listed without ids; only
      // a listing without any camera at all means the saved one is gone.
      const anyCamera = (listed || []).some(isVideoInput);
      if (!anyCamera && this.saved) this.notice = CAMERA_TEXTS.savedGoneConnect;
    }
    this.onChange();
  }

  /**
   * Lists the cameras unless the last listing was labelled and still holds.
   * WebKitGTK leaks a few file descriptors and some memory with every
   * listing, so a camera start does not list the cameras again for nothing.
   */
  async ensureListed() {
    if (!this.listed) await this.refresh();
  }

  /** The next start lists the cameras again (one came or went, or opening one failed). */
  markStale() {
    this.listed = false;
  }

  /**
   * Makes the camera labels known by asking for the camera once, then
   * selects a camera. Calls while one runs share it; failures reach the caller.
   * With `keep`, the stream opened for it (if any) is not closed but kept for
   * `takeKept`, whose caller owns it from then on.
   */
  discover({ keep = false } = {}) {
    if (!this.discovery) {
      this.discovery = this.runDiscovery(keep).finally(() => {
        this.discovery = null;
      });
    }
    return this.discovery;
  }

  /** The stream a keeping discovery opened, once; null when there is none. */
  takeKept() {
    const stream = this.kept;
    this.kept = null;
    return stream || null;
  }

  async runDiscovery(keep = false) {
    await this.ensureListed();
    if (this.selected) return;
    const media = this.media();
    if (typeof media.getUserMedia !== 'function') throw new Error(CAMERA_TEXTS.noInterface);
    const saved = this.saved;
    const savedListed = Boolean(saved && saved.deviceId) &&
      this.devices.some((device) => device.deviceId === saved.deviceId);
    const stream = await media.getUserMedia({
      audio: false,
      video: savedListed ? { deviceId: { exact: saved.deviceId } } : true,
    });
    if (keep) {
      stopTracks(this.kept);
      this.kept = stream;
    } else {
      stopTracks(stream);
    }
    try {
      await this.refresh();
    } catch (error) {
      stopTracks(this.takeKept());
      throw error;
    }
    if (!this.selected) {
      const { device } = chooseCamera(this.devices, this.saved);
      this.selected = device;
      if (device) this.remember(device);
      this.onChange();
    }
  }

  /** Selects a listed camera by id and remembers it. */
  choose(deviceId) {
    const device = this.devices.find((item) => item.deviceId === deviceId);
    if (!device) return false;
    this.selected = device;
    this.notice = '';
    this.remember(device);
    this.onChange();
    return true;
  }

  /** Remembers a camera on this device (the label survives an unlabelled listing of the same id). */
  remember(device) {
    let label = device.label || '';
    if (!label && this.saved && device.deviceId === this.saved.deviceId) label = this.saved.label;
    this.saved = { deviceId: device.deviceId, label };
    try {
      const storage = this.storage();
      if (!storage) throw new Error('no local storage');
      storage.setItem(CAMERA_KEY, JSON.stringify(this.saved));
    } catch {
      this.notice = CAMERA_TEXTS.storageUnavailable;
    }
  }
}

/** The device a stream's live video comes from, or null where the webview does not say. */
export function streamDevice(stream) {
  const track = stream && typeof stream.getVideoTracks === 'function' ? stream.getVideoTracks()[0] : null;
  if (!track || track.readyState !== 'live' || typeof track.getSettings !== 'function') return null;
  try {
    return track.getSettings().deviceId || null;
  } catch {
    return null;
  }
}

function clearCanvas(canvas) {
  const context = canvas && typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
  if (context) context.clearRect(0, 0, canvas.width, canvas.height);
}

/** A posture frame is drawn as valid when the nose and both shoulders are. */
export function postureFrameValid(pose) {
  return Array.isArray(pose) &&
    landmarkValid(pose[LANDMARK.NOSE]) &&
    landmarkValid(pose[LANDMARK.LEFT_SHOULDER]) &&
    landmarkValid(pose[LANDMARK.RIGHT_SHOULDER]);
}

/** Whether a failed stream request asked for more than the camera offers. */
export function isConstraintFailure(error) {
  if (!error) return false;
  if (error.name === 'OverconstrainedError' || error.name === 'ConstraintNotSatisfiedError') return true;
  const text = `${error.message || ''} ${typeof error === 'string' ? error : ''}`;
  return /invalid constraint/i.test(text);
}

/** The pose landmarker, created with the options the page uses. */
export async function createPoseLandmarker() {
  const { FilesetResolver, PoseLandmarker } = await import(VISION_BUNDLE);
  const fileset = await FilesetResolver.forVisionTasks(WASM_FOLDER);
  return PoseLandmarker.createFromOptions(fileset, {
    baseOptions: { modelAssetPath: MODEL_PATH, delegate: 'CPU' },
    runningMode: 'VIDEO',
    numPoses: 1,
    minPoseDetectionConfidence: 0.5,
    minPosePresenceConfidence: 0.5,
    minTrackingConfidence: 0.5,
    // The runtime reads frames through WebGL. Some webviews have no WebGL on
    // OffscreenCanvas, which the runtime would use by default; a document
    // canvas works everywhere.
    canvas: document.createElement('canvas'),
  });
}

function browserNextFrame() {
  return new Promise((resolve) => {
    // Animation frames stop while the window is hidden; the timer stands in.
    const fallback = setTimeout(resolve, 100);
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame(() => {
        clearTimeout(fallback);
        resolve();
      });
    }
  });
}

const pageClock = () => performance.now();

const pageHidden = () => typeof document !== 'undefined' && document.hidden === true;

/**
 * How many frames the video element has taken from its stream, or null where
 * the webview does not say. WebKit moves `currentTime` on as soon as a paused
 * stream plays again, before any new picture has come in; this count only
 * moves with a picture.
 */
export function videoFrameCount(video) {
  if (!video || typeof video.getVideoPlaybackQuality !== 'function') return null;
  try {
    const count = video.getVideoPlaybackQuality().totalVideoFrames;
    return Number.isFinite(count) ? count : null;
  } catch {
    return null;
  }
}

/** Puts the live video out of the render tree while its sampled frames stand in for it. */
function showSampledFrames(video, on) {
  if (video && video.classList) video.classList.toggle(SAMPLED_CLASS, on);
}

/**
 * The camera and the pose landmarker. `env` replaces the webview's facilities
 * (tests pass their own): `mediaDevices()`, `createLandmarker()`, `now()`,
 * `setTimeout`, `clearTimeout`, `nextFrame()`, `delay(ms)` and `hidden()`
 * (whether the page is out of sight).
 *
 * A workout shows the live video. Posture mode, which runs all day, shows
 * only the frames it samples: each is drawn under the skeleton on the
 * overlay, the video element stays out of the render tree, and between
 * samples the video is paused so that the frames the sampler does not take
 * are not decoded into the page at all. With the page out of sight nothing
 * is drawn.
 */
export class PoseCamera {
  constructor({ video, canvas, onResult = () => {}, onPose = () => {}, onError = () => {}, selection, env = {} }) {
    this.video = video;
    this.canvas = canvas;
    this.onResult = onResult;
    this.onPose = onPose;
    this.onError = onError;
    this.selection = selection;
    this.env = {
      mediaDevices: browserMediaDevices,
      createLandmarker: createPoseLandmarker,
      now: pageClock,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (id) => clearTimeout(id),
      nextFrame: browserNextFrame,
      hidden: pageHidden,
      ...env,
    };
    if (!this.env.delay) this.env.delay = (ms) => new Promise((resolve) => this.env.setTimeout(resolve, ms));
    this.stream = null;
    // The landmarker of the running loop, and the one kept for the page.
    this.model = null;
    this.landmarker = null;
    this.building = null;
    // The last time handed to a landmarker.
    this.stamp = 0;
    this.frame = null;
    this.generation = 0;
    this.exercise = 'pushups';
    this.counter = createCounter(this.exercise);
    this.mode = 'workout';
    this.lastInference = 0;
    this.lastVideoTime = -1;
    this.active = false;
    this.deviceId = null;
    // Posture mode: the video is paused until shortly before the next sample.
    this.resting = false;
    // The video's frame count when it last played again, or null.
    this.resumeFrames = null;
    // Release of the previous stream, still under way after a stop.
    this.releasing = Promise.resolve();
    // The generation of a start waiting for that release, and the stream the
    // release handed to it instead of stopping it.
    this.waiting = -1;
    this.spare = null;
  }

  /** Switches between workout and posture, with a fresh counter for the exercise. */
  setMode(mode, exercise = 'pushups') {
    this.mode = mode === 'posture' ? 'posture' : 'workout';
    this.exercise = exercise;
    this.counter = createCounter(exercise);
    showSampledFrames(this.video, this.mode === 'posture');
    if (this.mode === 'workout' && this.resting) this.resume(this.generation);
    const track = this.stream && typeof this.stream.getVideoTracks === 'function'
      ? this.stream.getVideoTracks()[0]
      : null;
    if (track && typeof track.applyConstraints === 'function') {
      try {
        Promise.resolve(track.applyConstraints({ frameRate: { ...FRAME_RATES[this.mode] } })).catch(() => {});
      } catch {
        // A camera that refuses the rate keeps its own.
      }
    }
  }

  /**
   * Opens the selected camera and starts the loop. Resolves with true once
   * running, with false when a later stop or start overtook it (everything it
   * opened is released), and rejects with the failure otherwise.
   */
  async start(mode = 'workout', exercise = 'pushups') {
    this.stop();
    this.setMode(mode, exercise);
    const generation = this.generation;
    const current = () => generation === this.generation;
    // A stream this start was handed and has not used yet.
    let spare = null;
    try {
      const media = this.env.mediaDevices();
      if (!media || typeof media.getUserMedia !== 'function') throw new Error(CAMERA_TEXTS.noInterface);
      this.active = true;

      this.waiting = generation;
      await this.releasing;
      spare = this.spare;
      this.spare = null;
      if (!current()) return false;
      await this.selection.discover({ keep: true });
      const found = this.selection.takeKept();
      if (found) {
        stopTracks(spare);
        spare = found;
      }
      if (!current()) return false;
      const device = this.selection.selected;
      if (!device) throw new DOMException('No camera found', 'NotFoundError');
      this.deviceId = device.deviceId;

      const handed = this.adopt(spare, device.deviceId);
      spare = null;
      const stream = handed || (await this.openStream(media, device.deviceId));
      if (!current()) {
        stopTracks(stream);
        return false;
      }
      this.stream = stream;

      await this.selection.ensureListed();
      if (!current()) return false;
      const video = this.video;
      video.hidden = false;
      video.srcObject = stream;
      try {
        await video.play();
      } catch (error) {
        if (!current()) return false;
        throw error;
      }
      if (!current()) return false;

      const model = await this.landmarkerFor(current);
      if (!current()) return false;
      this.model = model;
      this.counter = createCounter(this.exercise);
      this.lastInference = 0;
      this.lastVideoTime = -1;
      this.step(generation);
      return true;
    } catch (error) {
      // A camera that failed to open may have gone: the next start looks again.
      this.selection.markStale();
      if (!current()) return false;
      this.stop();
      throw error;
    } finally {
      stopTracks(spare);
    }
  }

  /**
   * Takes over a stream that is already open on the chosen camera, asking it
   * for the mode's size and rate (a refusal keeps the camera's own), or
   * stops it and returns null. Once a page has had the camera, WebKit holds
   * its further camera requests while the page is out of sight (until it is
   * shown again), so a posture start in the tray must not ask again for a
   * camera that is still open.
   */
  adopt(stream, deviceId) {
    if (!stream) return null;
    if (streamDevice(stream) !== deviceId) {
      stopTracks(stream);
      return null;
    }
    const track = stream.getVideoTracks()[0];
    if (typeof track.applyConstraints === 'function') {
      const wanted = { width: { ideal: IDEAL_WIDTH }, height: { ideal: IDEAL_HEIGHT }, frameRate: { ...FRAME_RATES[this.mode] } };
      try {
        Promise.resolve(track.applyConstraints(wanted)).catch(() => {});
      } catch {
        // A camera that refuses keeps its own size and rate.
      }
    }
    return stream;
  }

  async openStream(media, deviceId) {
    const size = { width: { ideal: IDEAL_WIDTH }, height: { ideal: IDEAL_HEIGHT } };
    try {
      return await media.getUserMedia({
        audio: false,
        video: { deviceId: { exact: deviceId }, ...size, frameRate: { ...FRAME_RATES[this.mode] } },
      });
    } catch (error) {
      if (!isConstraintFailure(error)) throw error;
      return media.getUserMedia({ audio: false, video: { deviceId: { exact: deviceId } } });
    }
  }

  /**
   * One pass of the frame loop; reschedules itself while the start is
   * current. In posture mode a pass either lets the paused video run again
   * shortly before a sample is due, or takes the sample once a new frame has
   * come in and pauses the video until the next one.
   */
  step(generation) {
    this.frame = null;
    if (generation !== this.generation || !this.active || !this.model) return;
    const timing = LOOP[this.mode];
    try {
      if (this.resting) {
        this.resume(generation);
        this.schedule(generation, timing.settle);
        return;
      }
      const video = this.video;
      const now = this.env.now();
      let next = timing.wake;
      if (now - this.lastInference >= timing.interval && video.readyState >= 2 && this.hasNewFrame(video)) {
        this.process(video, now);
        // The page may have stopped the camera from inside its callback.
        if (this.mode === 'posture' && generation === this.generation) {
          this.rest();
          next = timing.wake - timing.settle;
        }
      } else if (this.mode === 'posture') {
        // Awake for a sample: look again soon rather than a whole period later.
        next = timing.settle;
      }
      this.schedule(generation, next);
    } catch (error) {
      this.fail(error);
    }
  }

  schedule(generation, ms) {
    if (generation === this.generation && this.active) {
      this.frame = this.env.setTimeout(() => this.step(generation), ms);
    }
  }

  /** Whether the video shows a picture the loop has not processed yet. */
  hasNewFrame(video) {
    if (video.currentTime === this.lastVideoTime) return false;
    if (this.resumeFrames === null) return true;
    const frames = videoFrameCount(video);
    return frames === null || frames !== this.resumeFrames;
  }

  /** Runs the landmarker on the current frame and hands the pose on. */
  process(video, now) {
    this.lastInference = now;
    this.lastVideoTime = video.currentTime;
    // The landmarker outlives a start and wants strictly increasing times
    // over its whole life; the page clock can repeat a millisecond.
    const stamp = now > this.stamp ? now : this.stamp + 1;
    this.stamp = stamp;
    let found;
    try {
      found = this.model.detectForVideo(video, stamp);
    } catch (error) {
      // A landmarker that failed once is not trusted again: the next start builds a new one.
      this.discardLandmarker();
      throw error;
    }
    const pose = (found && found.landmarks && found.landmarks[0]) || [];
    const width = video.videoWidth;
    const height = video.videoHeight;
    if (this.canvas.width !== width) this.canvas.width = width;
    if (this.canvas.height !== height) this.canvas.height = height;
    const aspect = aspectFactor(width, height);
    if (this.mode === 'posture') {
      // The sampled frame is the preview; out of sight there is nothing to draw.
      if (!this.env.hidden()) drawSkeleton(this.canvas, pose, postureFrameValid(pose), video);
      this.onPose(pose, now, aspect);
      return;
    }
    const result = this.counter.update(pose, now, aspect);
    drawSkeleton(this.canvas, pose, result.valid);
    this.onResult(result);
  }

  /** Posture mode: pauses the video until shortly before the next sample. */
  rest() {
    this.resting = true;
    this.resumeFrames = null;
    this.video.pause();
  }

  /** Lets the paused video run again; a failure to play is a camera failure. */
  resume(generation) {
    this.resting = false;
    const video = this.video;
    this.resumeFrames = videoFrameCount(video);
    Promise.resolve(video.play()).catch((error) => {
      // A stop pausing the video before it played again is no failure.
      if (generation === this.generation && this.active) this.fail(error);
    });
  }

  fail(error) {
    this.stop();
    this.onError(error);
  }

  /**
   * The page's landmarker: built at the first camera start and kept for the
   * starts after it, workout and posture alike, until it fails. Building
   * one means a new WebAssembly runtime; in WebKit now and then the build
   * traps while the runtime sets up its graph ("Out of bounds memory
   * access"), and the memory of every runtime a page builds stays taken
   * until the engine's collector gets to it, a minute or much longer after
   * its close (figures in BENCHMARKS.md, "Camera starts and stops"); the
   * kept one holds its memory for the page's life instead. A start that
   * comes while a build runs waits for that build instead of closing it or
   * starting another; a build that fails is tried once more while the start
   * that waits for it stands.
   */
  async landmarkerFor(current) {
    if (this.landmarker) return this.landmarker;
    try {
      return await this.buildLandmarker();
    } catch (error) {
      if (!current()) throw error;
      return this.buildLandmarker();
    }
  }

  /** The build under way, or a new one; its landmarker is kept when it works. */
  buildLandmarker() {
    if (!this.building) {
      this.building = Promise.resolve()
        .then(() => this.env.createLandmarker())
        .then((model) => {
          this.landmarker = model;
          return model;
        })
        .finally(() => {
          this.building = null;
        });
    }
    return this.building;
  }

  /** Closes the kept landmarker and forgets it. */
  discardLandmarker() {
    const model = this.landmarker;
    this.landmarker = null;
    if (this.model === model) this.model = null;
    if (!model) return;
    try {
      model.close();
    } catch {
      // The landmarker is gone either way.
    }
  }

  /** Ends the loop, clears the overlay and releases the stream; the landmarker is kept. */
  stop() {
    this.generation += 1;
    this.active = false;
    this.deviceId = null;
    this.resting = false;
    this.resumeFrames = null;
    if (this.frame !== null) {
      this.env.clearTimeout(this.frame);
      this.frame = null;
    }
    const stream = this.stream;
    this.stream = null;
    stopTracks(this.spare);
    this.spare = null;
    // The landmarker stays for the next start; only the loop lets go of it.
    this.model = null;
    clearCanvas(this.canvas);
    if (stream) {
      this.releasing = this.releasing.then(() => this.release(stream)).catch(() => {});
    }
  }

  /**
   * Lets go of a stream shown in the video element in an order that keeps
   * the web process safe: hide the video, let a frame pass, pause and detach
   * it, give the pipeline a moment, and only then stop the camera tracks.
   * When a start is already waiting for this release (a workout's end hands
   * the camera to posture monitoring), the tracks are handed to it instead.
   */
  async release(stream) {
    const video = this.video;
    if (video.srcObject === stream) {
      video.hidden = true;
      await this.env.nextFrame();
      await this.env.delay(50);
      if (video.srcObject === stream) {
        video.pause();
        video.srcObject = null;
      }
      await this.env.delay(100);
    }
    if (this.active && this.waiting === this.generation) {
      stopTracks(this.spare);
      this.spare = stream;
      return;
    }
    stopTracks(stream);
  }
}

// The page's camera: one selection and one pose camera, made at start-up.

// The screens' side of the camera, handed over by `setupCamera`; until then
// each does nothing.
const screens = {
  /** A counter result of a workout frame (or of the synthetic feed). */
  onWorkoutResult() {},
  /** A posture sample: the pose, its page-clock time and the frame's aspect factor. */
  onPostureFrame() {},
  /** The camera stopped: the posture monitor forgets its streak and its synthetic feed. */
  resetPostureTracker() {},
  /** The header indicator, the posture switch and buttons follow the camera. */
  refreshPostureDisplay() {},
  /** A change of camera restarts a running workout on the new one... */
  startWorkout() {},
  /** ...and otherwise lets the posture monitor start again if it should. */
  ensurePosture() {},
};

/** The page's PoseCamera, once `setupCamera` has run. */
export let poseCamera = null;
/** The page's CameraSelection, once `setupCamera` has run. */
export let cameraSelection = null;

const PICKERS = Object.freeze([
  ['camera-picker', 'camera-notice'],
  ['settings-camera-picker', 'settings-camera-notice'],
]);

/** The options a picker shows for a selection: [value, text] pairs. */
export function pickerOptions(selection) {
  const options = selection.devices.map((device, index) => [
    device.deviceId,
    device.label || `Camera ${index + 1}`,
  ]);
  if (!selection.selected) options.unshift(['', CAMERA_TEXTS.letChoose]);
  return options;
}

/** Brings both pickers and both notices in line with the selection. */
export function updatePickers(selection = cameraSelection) {
  if (!selection) return;
  const options = pickerOptions(selection);
  const signature = JSON.stringify(options);
  const value = selection.selected ? selection.selected.deviceId : '';
  for (const [pickerId, noticeId] of PICKERS) {
    const picker = byId(pickerId);
    if (picker) {
      if (picker.dataset.signature !== signature) {
        picker.dataset.signature = signature;
        picker.replaceChildren(
          ...options.map(([optionValue, text]) => {
            const option = document.createElement('option');
            option.value = optionValue;
            option.textContent = text;
            return option;
          }),
        );
      }
      if (picker.value !== value) picker.value = value;
      picker.disabled = !selection.selected;
    }
    setText(noticeId, selection.notice);
    setHidden(noticeId, !selection.notice);
  }
}

function showSelectionFailure(error) {
  if (!cameraSelection) return;
  cameraSelection.notice = describeError(error);
  updatePickers();
}

async function findCameras(button) {
  button.disabled = true;
  try {
    // The synthetic preview never opens a camera: the list is only read
    // again, which asks the browser for nothing.
    cameraSelection.markStale();
    await (syntheticMode ? cameraSelection.refresh() : cameraSelection.discover());
  } catch (error) {
    showSelectionFailure(error);
  } finally {
    button.disabled = false;
  }
}

/**
 * Creates the selection (reading the remembered camera) and the pose camera;
 * wires the controls. `hooks` are the screens' functions named in `screens`.
 */
export function setupCamera(hooks = {}) {
  for (const name of Object.keys(screens)) {
    if (typeof hooks[name] === 'function') screens[name] = hooks[name];
  }
  cameraSelection = new CameraSelection({ onChange: () => updatePickers() });
  poseCamera = new PoseCamera({
    video: byId('webcam'),
    canvas: byId('skeleton'),
    onResult: (result) => screens.onWorkoutResult(result),
    onPose: (pose, time, aspect) => screens.onPostureFrame(pose, time, aspect),
    onError: (error) => onCameraError(error),
    selection: cameraSelection,
  });
  for (const [pickerId] of PICKERS) {
    byId(pickerId).addEventListener('change', (event) => {
      cameraSelection.choose(event.target.value);
      cameraChanged();
    });
  }
  for (const id of ['find-preview-cameras', 'find-settings-cameras']) {
    const button = byId(id);
    button.addEventListener('click', () => findCameras(button));
  }
  updatePickers();
}

let deviceChanges = Promise.resolve();

async function handleDeviceChange() {
  try {
    await cameraSelection.refresh();
    const inUse = poseCamera && poseCamera.deviceId;
    if (inUse && !cameraSelection.devices.some((device) => device.deviceId === inUse)) cameraChanged();
  } catch (error) {
    showSelectionFailure(error);
  }
}

/** Follows cameras coming and going, one change at a time, and lists the cameras once now. */
export function watchCameraDevices() {
  const media = browserMediaDevices();
  if (!media || !cameraSelection) return;
  const queue = () => {
    deviceChanges = deviceChanges.then(handleDeviceChange);
    return deviceChanges;
  };
  if (typeof media.addEventListener === 'function') media.addEventListener('devicechange', queue);
  cameraSelection.refresh().catch(showSelectionFailure);
}

/**
 * Opens the camera for a use: "workout" counting the exercise, or "posture"
 * handing every sample to the posture monitor. Resolves with true once
 * running, false when a stop or another start overtook it; rejects with the
 * failure (the camera is then stopped).
 */
export function startCamera(mode, exercise = state.currentExercise) {
  return poseCamera.start(mode, exercise);
}

/** Puts the stage in its running look with the camera-state label. */
export function showCameraRunning(label, synthetic = false) {
  setClass('camera-stage', 'running', true);
  setClass('camera-stage', 'demo', synthetic);
  setHidden('live-chip', synthetic);
  setHidden('demo-label', !synthetic);
  setText('camera-state', label);
}

/** Stops whatever the camera does, reports "off" and shows the camera window's off state. */
export function stopCamera() {
  state.cameraSession += 1;
  if (poseCamera) poseCamera.stop();
  state.cameraMode = 'off';
  invokeCommand('camera_state', { mode: 'off' }).catch(showGlobalError);
  screens.resetPostureTracker();
  state.lastPostureFeatures = null;
  stopSyntheticFeed();
  state.cameraStarting = false;
  setHidden('placeholder', false);
  setHidden('live-chip', true);
  setHidden('demo-label', true);
  setText('camera-state', CAMERA_TEXTS.off);
  setClass('camera-stage', 'running', false);
  setClass('camera-stage', 'demo', false);
  setHidden('stop-camera', true);
  setHidden('start-camera', !(state.snapshot && state.snapshot.gate.locked));
  setText('angle', '—');
  setClass('feedback-dot', 'valid', false);
  if (state.snapshot) screens.refreshPostureDisplay();
}

/** Shows a camera failure beside the camera; a posture failure also holds off automatic restarts. */
export function onCameraError(error) {
  const text = describeError(error);
  if (state.cameraMode === 'posture') {
    state.postureFailed = true;
    setText('posture-state', text);
    setHidden('retry-posture', false);
  }
  stopCamera();
  setText('camera-error', text);
  setHidden('camera-error', false);
}

/** Restarts what the camera was doing, on the newly selected camera. */
export function cameraChanged() {
  const previous = state.cameraMode;
  stopCamera();
  state.postureFailed = false;
  setHidden('camera-error', true);
  setStatus('calibration-status', CAMERA_TEXTS.cameraChanged);
  if (previous === 'workout') screens.startWorkout();
  else screens.ensurePosture();
}
