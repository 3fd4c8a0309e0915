// Benchmarks of the camera pipeline's pose landmarker, in Debian's Chromium
// and in WebKitGTK (the app's webview), with the page's own runtime, model,
// options and PoseCamera. Prints one JSON line per measurement.
//
// usage: node tools/stage-page.mjs build/page && node tests/ui/browser/camera-bench/run.mjs
// needs: xvfb-run, python3-gi and gir1.2-webkit2-4.1 for the WebKitGTK part.

import { execFile } from 'node:child_process';
import { mkdirSync, rmSync, symlinkSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { launchBrowser } from '../browser.mjs';
import { fakeCameraArgs, fakeCameraVideo, pageDir, root } from '../harness.mjs';
import { serveStatic } from '../server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const site = join(root, 'build/camera-bench');

// The staged page plus the bench page and the photo, served as one site.
fakeCameraVideo();
rmSync(site, { recursive: true, force: true });
mkdirSync(join(site, 'camera-bench'), { recursive: true });
for (const name of ['assets', 'mediapipe', 'fonts']) symlinkSync(join(pageDir, name), join(site, name));
for (const name of ['bench.html', 'bench.js']) symlinkSync(join(here, name), join(site, 'camera-bench', name));
symlinkSync(join(root, 'build/test-data/people/messi5.jpg'), join(site, 'camera-bench/person.jpg'));

const server = await serveStatic(site);
const page = (query) => `${server.url}/camera-bench/bench.html?${query}`;
const runs = [
  ['detect', 'mode=detect&runtime=auto&frames=80'],
  ['detect', 'mode=detect&runtime=nosimd&frames=40'],
  ['live', 'mode=live&use=workout&seconds=15'],
  ['live', 'mode=live&use=posture&seconds=15'],
];

try {
  const browser = await launchBrowser({ args: fakeCameraArgs(fakeCameraVideo()) });
  try {
    for (const [, query] of runs) {
      const tab = await browser.context.newPage();
      await tab.goto(page(query));
      await tab.waitForFunction(() => document.title.startsWith('{'), null, { timeout: 180000 });
      const result = JSON.parse(await tab.title());
      delete result.agent;
      console.log(JSON.stringify({ browser: 'chromium', ...result }));
      await tab.close();
    }
  } finally {
    await browser.close();
  }

  for (const policy of ['never', 'default']) {
    for (const [, query] of runs) {
      // Asynchronously: this process serves the page meanwhile.
      const { stdout: out } = await promisify(execFile)(
        'xvfb-run',
        ['-a', '-s', '-screen 0 1280x1024x24', '/usr/bin/python3', join(here, 'webkit.py'), page(query), policy],
        { encoding: 'utf8', maxBuffer: 16 << 20 },
      );
      const line = out.trim().split('\n').filter((l) => l.startsWith('{')).at(-1);
      const result = JSON.parse(line);
      delete result.agent;
      console.log(JSON.stringify({ browser: 'webkitgtk', ...result }));
    }
  }
} finally {
  await server.close();
}
