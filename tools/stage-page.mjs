// Stages the page exactly as the app serves it: ui/ as it is, plus the files
// that come from npm packages (fonts, the pose runtime) and the pose model
// assembled from packaged models. The native build embeds the staged folder.
//
// usage: node tools/stage-page.mjs OUT_DIR
import { cpSync, existsSync, mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { FONT_FILES } from './page-fonts.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = resolve(process.argv[2] ?? join(root, 'build/page'));
const modules = join(root, 'node_modules');

// Files taken from npm packages: [package file, path under the page root].
const packaged = [
  ...FONT_FILES,
  ['@mediapipe/tasks-vision/vision_bundle.mjs', 'mediapipe/vision_bundle.mjs'],
  ['@mediapipe/tasks-vision/wasm/vision_wasm_internal.js', 'mediapipe/wasm/vision_wasm_internal.js'],
  ['@mediapipe/tasks-vision/wasm/vision_wasm_internal.wasm', 'mediapipe/wasm/vision_wasm_internal.wasm'],
  ['@mediapipe/tasks-vision/wasm/vision_wasm_nosimd_internal.js', 'mediapipe/wasm/vision_wasm_nosimd_internal.js'],
  ['@mediapipe/tasks-vision/wasm/vision_wasm_nosimd_internal.wasm', 'mediapipe/wasm/vision_wasm_nosimd_internal.wasm'],
];

function copyIfNewer(from, to) {
  if (existsSync(to) && statSync(to).mtimeMs >= statSync(from).mtimeMs) return;
  mkdirSync(dirname(to), { recursive: true });
  cpSync(from, to);
}

rmSync(join(out, 'assets'), { recursive: true, force: true });
mkdirSync(out, { recursive: true });
cpSync(join(root, 'ui'), out, { recursive: true });

for (const [from, to] of packaged) {
  const source = join(modules, from);
  if (!existsSync(source)) {
    console.error(`missing ${source}: run scripts/npm-deps.sh`);
    process.exit(1);
  }
  copyIfNewer(source, join(out, to));
}

const modelTool = join(root, 'tools/build-pose-model.mjs');
if (existsSync(modelTool)) {
  const { buildPoseModel } = await import(pathToFileURL(modelTool).href);
  await buildPoseModel(join(out, 'mediapipe/pose_landmarker_lite.task'));
}

// The native build re-embeds the page when this stamp changes.
writeFileSync(join(out, '.staged'), new Date().toISOString());
