// Shared pieces of the browser tests: the staged page served with a browser
// for a test file, opening the page and watching it for errors, waiting for
// a condition, recording the commands the page sends to the preview backend
// and the tones it plays, and the fake camera's video made from a photo of a
// real person.

import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser } from './browser.mjs';
import { serveStatic } from './server.mjs';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const pageDir = join(root, 'build/page');

/**
 * Serves the staged page for the test file and, unless `browser` is false,
 * opens a browser with `browser` as its options. The returned session's
 * `server` and `browser` are set once the file's tests begin.
 */
export function usePreview({ browser = {} } = {}) {
  const session = { server: null, browser: null };
  before(async () => {
    assert.ok(existsSync(join(pageDir, 'index.html')), 'stage the page first: node tools/stage-page.mjs build/page');
    session.server = await serveStatic(pageDir);
    if (browser) session.browser = await launchBrowser(browser);
  });
  after(async () => {
    if (session.browser) await session.browser.close();
    if (session.server) await session.server.close();
  });
  return session;
}

// Failures of the pose runtime (WebAssembly, model) are not the page's own.
const POSE_RUNTIME = /mediapipe|wasm|vision_bundle|pose_landmarker/i;
const problems = new WeakMap();

/** Opens the page with an optional query and waits for the first render. */
export async function openPage(context, baseUrl, query = '', { initScript } = {}) {
  const page = await context.newPage();
  const seen = [];
  problems.set(page, seen);
  page.on('pageerror', (error) => {
    if (!POSE_RUNTIME.test(`${error.message}\n${error.stack}`)) seen.push(`uncaught: ${error.message}`);
  });
  page.on('console', (message) => {
    if (message.type() === 'error' && /Content Security Policy/i.test(message.text())) {
      seen.push(`policy: ${message.text()}`);
    }
  });
  page.on('response', (response) => {
    if (response.status() >= 400) seen.push(`${response.status()}: ${response.url()}`);
  });
  if (initScript) await page.addInitScript(initScript);
  await page.goto(`${baseUrl}/index.html${query}`);
  // The first render, or the start-up failure shown as the global error.
  await page.waitForFunction(() => {
    const pill = document.getElementById('gate-status');
    const error = document.getElementById('global-error');
    return (pill && pill.textContent !== 'Checking gate…') || (error && !error.hidden);
  });
  return page;
}

/** Closes a page after checking that it raised no error, policy violation or missing file of its own. */
export async function finish(page) {
  const seen = problems.get(page);
  await page.close();
  assert.deepEqual(seen, [], 'the page ran cleanly');
}

/**
 * Waits until `fn(arg)` in the page gives `expected` (compared as JSON), then
 * returns what the page gives, so that a failed wait shows the real value.
 * Polls from here: the page's content policy forbids evaluating strings in it.
 */
export async function until(page, fn, arg, expected, timeout = 8000) {
  const want = JSON.stringify(expected);
  const end = Date.now() + timeout;
  for (;;) {
    const value = await page.evaluate(fn, arg);
    if (JSON.stringify(value) === want || Date.now() >= end) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export const textOf = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

/** Waits for an element's text and asserts it. */
export async function expectText(page, id, expected, timeout) {
  const actual = await until(page, (i) => document.getElementById(i).textContent, id, expected, timeout);
  assert.equal(actual, expected, `#${id}`);
}

/** Whether an element is shown (not hidden by the attribute and laid out). */
export const shown = (page, id) => page.isVisible(`#${id}`);

/**
 * Records every command the page sends from now on in `window.__commands`
 * as [name, args] pairs. `refuse` maps a command name to a message that the
 * backend answers with instead, once.
 */
export async function recordCommands(page) {
  await page.evaluate(async () => {
    const { previewBackend } = await import('/assets/shell/bridge.js');
    const backend = previewBackend();
    const invoke = backend.invoke.bind(backend);
    window.__commands = [];
    window.__refuse = {};
    backend.invoke = (command, args) => {
      window.__commands.push([command, structuredClone(args)]);
      if (Object.hasOwn(window.__refuse, command)) {
        const message = window.__refuse[command];
        delete window.__refuse[command];
        return Promise.reject(message);
      }
      return invoke(command, args);
    };
  });
}

export const commands = (page, name) =>
  page.evaluate((n) => window.__commands.filter(([c]) => c === n).map(([, a]) => a), name);

/** An init script that records the frequency of every oscillator the page starts, in `window.__tones`. */
export const TONE_RECORDER = `(() => {
  window.__tones = [];
  const original = AudioContext.prototype.createOscillator;
  AudioContext.prototype.createOscillator = function () {
    const oscillator = original.call(this);
    const set = oscillator.frequency.setValueAtTime.bind(oscillator.frequency);
    oscillator.frequency.setValueAtTime = (value, time) => {
      window.__tones.push(Math.round(value * 100) / 100);
      return set(value, time);
    };
    return oscillator;
  };
})();`;

/** Saves settings through the settings form, then returns to the workout view. */
export async function saveSettingsThroughForm(page, edit) {
  await page.click('#nav-settings');
  await edit();
  await page.click('#save-settings');
  await expectText(page, 'save-status', 'Saved for this preview.');
  await page.click('#nav-pushups');
}

// The fake camera: a photo of a person from Debian's opencv-doc package,
// letterboxed to 640 by 480 and written as a short raw video that Chromium
// plays in a loop. Both files are kept under build/ between runs.

const PEOPLE = join(root, 'build/test-data/people');
const PHOTO = 'messi5.jpg';
const FAKE_CAMERA = join(root, 'build/test-data/fake-camera');

function fetchPhoto() {
  if (existsSync(join(PEOPLE, PHOTO))) return;
  const scratch = mkdtempSync(join(tmpdir(), 'kinetta-photo-'));
  try {
    execFileSync('apt-get', ['download', 'opencv-doc'], { cwd: scratch, stdio: ['ignore', 'ignore', 'pipe'] });
    const deb = readdirSync(scratch).find((f) => f.endsWith('.deb'));
    if (!deb) throw new Error('apt-get download opencv-doc produced no package');
    const member = `./usr/share/doc/opencv-doc/examples/data/${PHOTO}`;
    execFileSync('sh', ['-c', 'dpkg-deb --fsys-tarfile "$1" | tar -x -C "$2" "$3"', 'sh', join(scratch, deb), scratch, member]);
    mkdirSync(PEOPLE, { recursive: true });
    copyFileSync(join(scratch, member), join(PEOPLE, `${PHOTO}.partial`));
    renameSync(join(PEOPLE, `${PHOTO}.partial`), join(PEOPLE, PHOTO));
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

/** The fake camera's video file (made on first use); its path is also the camera's label. */
export function fakeCameraVideo() {
  const video = join(FAKE_CAMERA, 'person.y4m');
  if (existsSync(video)) return video;
  fetchPhoto();
  mkdirSync(FAKE_CAMERA, { recursive: true });
  const partial = join(FAKE_CAMERA, 'person.partial.y4m');
  execFileSync('ffmpeg', [
    '-v', 'error', '-y', '-loop', '1', '-i', join(PEOPLE, PHOTO), '-frames:v', '10', '-r', '10',
    '-vf', 'scale=640:480:force_original_aspect_ratio=decrease,pad=640:480:(ow-iw)/2:(oh-ih)/2',
    '-pix_fmt', 'yuv420p', partial,
  ]);
  renameSync(partial, video);
  return video;
}

/** Chromium switches for a fake camera playing `video`; `deny` refuses camera permission. */
export function fakeCameraArgs(video, { deny = false } = {}) {
  return [
    '--use-fake-device-for-media-stream',
    deny ? '--use-fake-ui-for-media-stream=deny' : '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-video-capture=${video}`,
  ];
}
