// Measures the pose landmarker in the browser it runs in; the result goes
// into the document title as JSON (no script evaluation needed to read it).
//
//   ?mode=detect&runtime=auto|simd|nosimd&frames=N
//       detectForVideo on a 640x480 frame holding a photo of a person, one
//       call every 65 ms as the workout loop paces it: load time, first
//       frame, median and 90th percentile of the rest.
//   ?mode=live&use=workout|posture&seconds=S
//       the page's PoseCamera on the browser's camera for S seconds: frames
//       processed and the landmarker time per frame. The title reads
//       "running" while the camera runs, so that the caller can measure CPU.

import { FilesetResolver, PoseLandmarker } from '/mediapipe/vision_bundle.mjs';
import { CameraSelection, MODEL_PATH, PoseCamera, WASM_FOLDER } from '/assets/camera/camera.js';

const params = new URLSearchParams(location.search);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const round = (v) => Math.round(v * 10) / 10;
  return { n: sorted.length, median: round(at(0.5)), p90: round(at(0.9)) };
}

function options() {
  return {
    baseOptions: { modelAssetPath: MODEL_PATH, delegate: 'CPU' },
    runningMode: 'VIDEO',
    numPoses: 1,
    minPoseDetectionConfidence: 0.5,
    minPosePresenceConfidence: 0.5,
    minTrackingConfidence: 0.5,
    canvas: document.createElement('canvas'),
  };
}

async function fileset(runtime) {
  if (runtime === 'auto') return FilesetResolver.forVisionTasks(WASM_FOLDER);
  const name = runtime === 'simd' ? 'vision_wasm_internal' : 'vision_wasm_nosimd_internal';
  return { wasmLoaderPath: `${WASM_FOLDER}/${name}.js`, wasmBinaryPath: `${WASM_FOLDER}/${name}.wasm` };
}

async function personFrame() {
  const image = new Image();
  image.src = '/camera-bench/person.jpg';
  await image.decode();
  const frame = document.createElement('canvas');
  frame.width = 640;
  frame.height = 480;
  const g = frame.getContext('2d');
  const scale = Math.min(640 / image.width, 480 / image.height);
  const w = image.width * scale;
  const h = image.height * scale;
  g.drawImage(image, (640 - w) / 2, (480 - h) / 2, w, h);
  return frame;
}

async function detect() {
  const runtime = params.get('runtime') || 'auto';
  const frames = Number(params.get('frames') || 60);
  const frame = await personFrame();
  const started = performance.now();
  const landmarker = await PoseLandmarker.createFromOptions(await fileset(runtime), options());
  const loadMs = performance.now() - started;
  const times = [];
  let found = 0;
  let clock = 0;
  for (let i = 0; i < frames; i++) {
    clock += 66;
    const t0 = performance.now();
    const result = landmarker.detectForVideo(frame, clock);
    times.push(performance.now() - t0);
    if (result.landmarks.length > 0) found += 1;
    await sleep(Math.max(1, 65 - (performance.now() - t0)));
  }
  landmarker.close();
  return { mode: 'detect', runtime, loadMs: Math.round(loadMs), firstMs: Math.round(times[0]), found, frames, ...stats(times.slice(1)) };
}

async function live() {
  const use = params.get('use') || 'workout';
  const seconds = Number(params.get('seconds') || 15);
  let processed = 0;
  const camera = new PoseCamera({
    video: document.getElementById('webcam'),
    canvas: document.getElementById('skeleton'),
    selection: new CameraSelection(),
    onResult: () => { processed += 1; },
    onPose: () => { processed += 1; },
    onError: (error) => { document.title = JSON.stringify({ error: String(error && error.message || error) }); },
  });
  const opened = performance.now();
  await camera.start(use);
  const startMs = performance.now() - opened;
  // Time spent in the landmarker, frame by frame.
  const times = [];
  const model = camera.model;
  const detectForVideo = model.detectForVideo.bind(model);
  model.detectForVideo = (...args) => {
    const t0 = performance.now();
    try {
      return detectForVideo(...args);
    } finally {
      times.push(performance.now() - t0);
    }
  };
  await sleep(2000); // let the first frames settle before measuring
  processed = 0;
  times.length = 0;
  document.title = 'running';
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const elapsed = (performance.now() - t0) / 1000;
  const fps = Math.round((processed / elapsed) * 10) / 10;
  camera.stop();
  await camera.releasing;
  return { mode: 'live', use, startMs: Math.round(startMs), fps, ...stats(times) };
}

(async () => {
  try {
    const result = params.get('mode') === 'live' ? await live() : await detect();
    result.agent = navigator.userAgent;
    document.title = JSON.stringify(result);
  } catch (error) {
    document.title = JSON.stringify({ error: String((error && error.message) || error) });
  }
})();
