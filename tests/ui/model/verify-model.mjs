// Checks the assembled pose landmarker task in headless Chromium with the
// pose runtime the page ships:
//
// - the Lite task built by tools/build-pose-model.mjs loads and finds one
//   plausible full-body pose on a real photo, close to the official Full
//   model's pose on the same photo, and nothing on a blank picture;
// - a Full task assembled the same way from the legacy Full landmark model
//   gives the official Full task's landmarks to 4 decimals, which shows that
//   the attached metadata and the untouched detector behave like the originals;
// - the Lite model without the attached metadata is refused, so the check
//   above depends on the metadata.
//
// The photos come from the Debian package opencv-doc, fetched once with
// `apt-get download` and cached under build/test-data/people.
//
// usage: node tests/ui/model/verify-model.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, statSync, writeFileSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  assemblePoseTask, readStoredZip, sources, writeStoredZip, DETECTOR_ENTRY, LANDMARKS_ENTRY,
} from '../../../tools/build-pose-model.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const work = join(root, 'build/model-check');
const people = join(root, 'build/test-data/people');
const runtime = join(root, 'node_modules/@mediapipe/tasks-vision');
const PHOTOS = ['messi5.jpg', 'basketball1.png'];

// Landmark indices used below.
const NOSE = 0;
const SHOULDERS = [11, 12];
const HIPS = [23, 24];
const KNEES = [25, 26];
const ANKLES = [27, 28];

function fetchPhotos() {
  if (PHOTOS.every((f) => existsSync(join(people, f)))) return;
  const scratch = mkdtempSync(join(tmpdir(), 'kinetta-photos-'));
  try {
    execFileSync('apt-get', ['download', 'opencv-doc'], { cwd: scratch, stdio: ['ignore', 'ignore', 'pipe'] });
    const deb = readdirSync(scratch).find((f) => f.endsWith('.deb'));
    if (!deb) throw new Error('apt-get download opencv-doc produced no package');
    const members = PHOTOS.map((f) => `./usr/share/doc/opencv-doc/examples/data/${f}`);
    execFileSync('sh', ['-c', 'dpkg-deb --fsys-tarfile "$1" | tar -x -C "$2" "$3" "$4"', 'sh', join(scratch, deb), scratch, ...members]);
    mkdirSync(people, { recursive: true });
    for (const member of members) {
      const name = member.split('/').pop();
      copyFileSync(join(scratch, member), join(people, `${name}.partial`));
      renameSync(join(people, `${name}.partial`), join(people, name));
    }
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

const types = {
  '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.jpg': 'image/jpeg', '.png': 'image/png', '.task': 'application/octet-stream',
};

// A static server for the runtime, the tasks and the photos.
function serve() {
  const mounts = [['/mediapipe/', runtime], ['/models/', work], ['/photos/', people]];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><meta charset="utf-8"><title>model check</title>');
      return;
    }
    for (const [prefix, dir] of mounts) {
      if (!path.startsWith(prefix)) continue;
      const file = resolve(dir, `.${path.slice(prefix.length - 1)}`);
      if (!file.startsWith(dir + sep) || !existsSync(file) || !statSync(file).isFile()) break;
      res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// Runs in the page: every task on every photo (plus a blank picture), IMAGE mode.
async function detectAll({ tasks, photos }) {
  const { FilesetResolver, PoseLandmarker } = await import('/mediapipe/vision_bundle.mjs');
  const fileset = await FilesetResolver.forVisionTasks('/mediapipe/wasm');
  const images = {};
  for (const name of photos) {
    const img = new Image();
    img.src = `/photos/${name}`;
    await img.decode();
    images[name] = img;
  }
  const blank = document.createElement('canvas');
  blank.width = 640;
  blank.height = 480;
  const g = blank.getContext('2d');
  g.fillStyle = '#808080';
  g.fillRect(0, 0, 640, 480);
  images.blank = blank;

  const results = {};
  for (const task of tasks) {
    const started = performance.now();
    let landmarker;
    try {
      landmarker = await PoseLandmarker.createFromOptions(fileset, {
        baseOptions: { modelAssetPath: `/models/${task}`, delegate: 'CPU' },
        runningMode: 'IMAGE',
        numPoses: 1,
        minPoseDetectionConfidence: 0.5,
        minPosePresenceConfidence: 0.5,
        minTrackingConfidence: 0.5,
      });
    } catch (error) {
      results[task] = { error: String(error?.message ?? error) };
      continue;
    }
    const loadMs = performance.now() - started;
    const poses = {};
    for (const [name, image] of Object.entries(images)) {
      const found = landmarker.detect(image);
      poses[name] = found.landmarks.map((pose) => pose.map((p) => ({ x: p.x, y: p.y, z: p.z, visibility: p.visibility })));
    }
    landmarker.close();
    results[task] = { loadMs, poses };
  }

  // The options the page uses: VIDEO mode, frames with increasing timestamps.
  const video = await PoseLandmarker.createFromOptions(fileset, {
    baseOptions: { modelAssetPath: `/models/${tasks[0]}`, delegate: 'CPU' },
    runningMode: 'VIDEO',
    numPoses: 1,
    minPoseDetectionConfidence: 0.5,
    minPosePresenceConfidence: 0.5,
    minTrackingConfidence: 0.5,
  });
  results.video = [];
  for (let frame = 1; frame <= 5; frame++) {
    const found = video.detectForVideo(images[photos[0]], frame * 66);
    results.video.push(found.landmarks.map((pose) => pose.map((p) => ({ x: p.x, y: p.y, visibility: p.visibility }))));
  }
  video.close();
  return results;
}

let results;
let server;
let context;
let profile;

before(async () => {
  fetchPhotos();
  mkdirSync(work, { recursive: true });

  // The Lite task through the tool's command line, as the build runs it.
  execFileSync(process.execPath, [join(root, 'tools/build-pose-model.mjs'), join(work, 'lite.task')], { stdio: 'pipe' });
  const official = readFileSync(sources.fullTask);
  writeFileSync(join(work, 'official-full.task'), official);
  writeFileSync(join(work, 'assembled-full.task'),
    assemblePoseTask({ referenceTask: official, landmarkModel: readFileSync(sources.fullLandmarks) }));
  const detector = readStoredZip(official).get(DETECTOR_ENTRY);
  writeFileSync(join(work, 'lite-without-metadata.task'),
    writeStoredZip([[DETECTOR_ENTRY, detector], [LANDMARKS_ENTRY, readFileSync(sources.liteLandmarks)]]));

  server = await serve();
  profile = mkdtempSync(join(tmpdir(), 'kinetta-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  results = await page.evaluate(detectAll, {
    tasks: ['lite.task', 'official-full.task', 'assembled-full.task', 'lite-without-metadata.task'],
    photos: PHOTOS,
  });
});

after(async () => {
  await context?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

function onlyPose(task, photo) {
  const r = results[task];
  assert.ok(!r.error, `${task} failed to load: ${r.error}`);
  assert.equal(r.poses[photo].length, 1, `${task} on ${photo}: expected one pose`);
  const pose = r.poses[photo][0];
  assert.equal(pose.length, 33);
  for (const p of pose) assert.ok([p.x, p.y, p.z, p.visibility].every(Number.isFinite));
  return pose;
}

const meanY = (pose, pair) => (pose[pair[0]].y + pose[pair[1]].y) / 2;

test('the Lite task finds an upright full-body pose on a photo of a person', () => {
  const pose = onlyPose('lite.task', 'messi5.jpg');
  console.log(`lite task loaded in ${results['lite.task'].loadMs.toFixed(0)} ms`);
  for (const i of [NOSE, ...SHOULDERS, ...HIPS, ...KNEES]) {
    assert.ok(pose[i].visibility >= 0.5, `landmark ${i} visibility ${pose[i].visibility}`);
    assert.ok(pose[i].x >= 0 && pose[i].x <= 1 && pose[i].y >= 0 && pose[i].y <= 1, `landmark ${i} outside the frame`);
  }
  // Head above shoulders above hips above knees above ankles (y grows downward).
  const chain = [pose[NOSE].y, meanY(pose, SHOULDERS), meanY(pose, HIPS), meanY(pose, KNEES), meanY(pose, ANKLES)];
  for (let k = 1; k < chain.length; k++) assert.ok(chain[k] > chain[k - 1], `body order broken: ${chain.join(', ')}`);
});

test('the Lite pose lies close to the official Full pose on every photo', () => {
  for (const photo of PHOTOS) {
    const lite = onlyPose('lite.task', photo);
    const full = onlyPose('official-full.task', photo);
    const body = [NOSE, ...SHOULDERS, ...HIPS, ...KNEES];
    const mean = body.reduce((s, i) => s + Math.hypot(lite[i].x - full[i].x, lite[i].y - full[i].y), 0) / body.length;
    console.log(`${photo}: mean distance Lite to Full over ${body.length} body points = ${mean.toFixed(4)}`);
    assert.ok(mean < 0.05, `${photo}: Lite and Full disagree by ${mean}`);
  }
});

test('a Full task assembled from the legacy model matches the official Full task to 4 decimals', () => {
  for (const photo of PHOTOS) {
    const ours = onlyPose('assembled-full.task', photo);
    const theirs = onlyPose('official-full.task', photo);
    let worst = 0;
    for (let i = 0; i < 33; i++) {
      for (const k of ['x', 'y', 'z', 'visibility']) worst = Math.max(worst, Math.abs(ours[i][k] - theirs[i][k]));
    }
    console.log(`${photo}: largest difference assembled vs official Full = ${worst.toExponential(2)}`);
    assert.ok(worst < 5e-5, `${photo}: assembled Full differs by ${worst}`);
  }
});

test('in VIDEO mode, as the page runs it, the Lite task tracks the person frame after frame', () => {
  const still = onlyPose('lite.task', PHOTOS[0]);
  assert.equal(results.video.length, 5);
  results.video.forEach((poses, frame) => {
    assert.equal(poses.length, 1, `frame ${frame}`);
    const body = [NOSE, ...SHOULDERS, ...HIPS, ...KNEES];
    const mean = body.reduce((s, i) => s + Math.hypot(poses[0][i].x - still[i].x, poses[0][i].y - still[i].y), 0) / body.length;
    assert.ok(mean < 0.03, `frame ${frame}: ${mean} from the still result`);
  });
});

test('no pose is found on a blank picture', () => {
  for (const task of ['lite.task', 'official-full.task']) {
    assert.ok(!results[task].error, results[task].error);
    assert.equal(results[task].poses.blank.length, 0, `${task} found a pose on a blank picture`);
  }
});

test('the Lite model without metadata is refused', () => {
  const { error } = results['lite-without-metadata.task'];
  assert.ok(error, 'a landmark model without metadata loaded');
  assert.match(error, /NormalizationOptions/);
});
