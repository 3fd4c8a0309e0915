// The layer check of the page's imports, on small pages held in memory.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  EXTENSION_ENTRIES,
  EXTENSION_LAYERS,
  importGraph,
  importProblems,
  resolveSpecifier,
} from '../../tools/check-imports.mjs';

const TOOL = fileURLToPath(new URL('../../tools/check-imports.mjs', import.meta.url));

async function problemsOf(files) {
  return importProblems(await importGraph(new Map(Object.entries(files))));
}

// A page that keeps the rules: the entry wires the screens, a screen imports
// the camera and logic, the camera hands results up through a callback.
const LAYERED = {
  '/assets/main.js': "import { setupCamera } from './camera/camera.js';\nimport { onResult } from './screens/workout.js';\nsetupCamera({ onResult });",
  '/assets/screens/workout.js': "import { stopCamera } from '../camera/camera.js';\nimport { count } from '../logic/counting.js';\nexport function onResult() { stopCamera(); count(); }",
  '/assets/screens/render.js': "export const draw = () => import('/assets/logic/counting.js');",
  '/assets/camera/camera.js': "import { count } from '../logic/counting.js';\nlet hooks = {};\nexport function setupCamera(h) { hooks = h; }\nexport function stopCamera() { count(); }",
  '/assets/logic/counting.js': "import { angle } from './pose.js';\nexport const count = () => angle();",
  '/assets/logic/pose.js': 'export const angle = () => 0;',
};

describe('page import check', () => {
  test('a layered page without cycles passes', async () => {
    assert.deepEqual(await problemsOf(LAYERED), []);
  });

  const cases = [
    [
      'an upward import through a static import',
      { '/assets/camera/camera.js': "import { onResult } from '../screens/workout.js';\nexport function stopCamera() { onResult(); }" },
      [
        'upward import: camera/camera.js (camera) imports screens/workout.js (screens)',
        'import cycle: camera/camera.js -> screens/workout.js -> camera/camera.js',
      ],
    ],
    [
      'an upward dynamic import by page path',
      {
        '/assets/camera/skeleton.js': 'export const draw = () => 0;',
        '/assets/logic/pose.js': "export const angle = () => import('/assets/camera/skeleton.js');",
      },
      ['upward import: logic/pose.js (logic) imports camera/skeleton.js (camera)'],
    ],
    [
      'an upward re-export',
      {
        '/assets/camera/skeleton.js': 'export const draw = () => 0;',
        '/assets/logic/pose.js': "export { draw } from '../camera/skeleton.js';\nexport const angle = () => 0;",
      },
      ['upward import: logic/pose.js (logic) imports camera/skeleton.js (camera)'],
    ],
    [
      'a cycle inside one layer',
      { '/assets/logic/pose.js': "import { count } from './counting.js';\nexport const angle = () => count;" },
      ['import cycle: logic/counting.js -> logic/pose.js -> logic/counting.js'],
    ],
    [
      'a cycle of three, reported once',
      {
        '/assets/screens/render.js': "import './a.js';",
        '/assets/screens/a.js': "import './b.js';",
        '/assets/screens/b.js': "import './render.js';",
      },
      ['import cycle: screens/a.js -> screens/b.js -> screens/render.js -> screens/a.js'],
    ],
    [
      'a module importing itself',
      { '/assets/logic/pose.js': "import './pose.js';\nexport const angle = () => 0;" },
      ['import cycle: logic/pose.js -> logic/pose.js'],
    ],
    [
      'a lower layer importing the entry',
      { '/assets/screens/render.js': "import '../main.js';" },
      ['upward import: screens/render.js (screens) imports main.js (entry)'],
    ],
    [
      'a module in a folder that is no layer, or beside the entry',
      { '/assets/helpers/x.js': 'export const x = 1;', '/assets/util.js': 'export const y = 1;' },
      [
        '/assets/helpers/x.js: not in a layer folder (logic, shell, dom, camera, screens)',
        '/assets/util.js: not in a layer folder (logic, shell, dom, camera, screens)',
      ],
    ],
  ];
  for (const [name, changes, expected] of cases) {
    test(name, async () => {
      assert.deepEqual(await problemsOf({ ...LAYERED, ...changes }), expected);
    });
  }

  test('words that only look like imports (comments, strings, computed paths, packages) are not followed', async () => {
    const problems = await problemsOf({
      ...LAYERED,
      '/assets/logic/pose.js': [
        "// import { stopCamera } from '../camera/camera.js';",
        "const text = \"import x from '../screens/workout.js'\";",
        "const BUNDLE = '/mediapipe/vision_bundle.mjs';",
        'export const load = () => import(BUNDLE);',
        "export const other = () => import('/mediapipe/vision_bundle.mjs');",
        "import 'some-package';",
        'export const angle = () => text;',
      ].join('\n'),
    });
    assert.deepEqual(problems, []);
  });

  test('specifiers resolve to page paths; packages and URLs to nothing', () => {
    assert.equal(resolveSpecifier('/assets/screens/render.js', '../camera/camera.js?v=2'), '/assets/camera/camera.js');
    assert.equal(resolveSpecifier('/assets/main.js', './logic/pose.js#x'), '/assets/logic/pose.js');
    assert.equal(resolveSpecifier('/assets/main.js', '/assets/dom/../dom/dom.js'), '/assets/dom/dom.js');
    assert.equal(resolveSpecifier('/assets/main.js', 'es-module-lexer'), null);
    assert.equal(resolveSpecifier('/assets/main.js', 'https://example.com/x.js'), null);
  });

  test('the command exits non-zero on a page with a cycle, naming it, and zero on the real page', () => {
    const root = mkdtempSync(join(tmpdir(), 'kinetta-imports-'));
    try {
      mkdirSync(join(root, 'assets/screens'), { recursive: true });
      writeFileSync(join(root, 'assets/main.js'), "import './screens/render.js';");
      writeFileSync(join(root, 'assets/screens/render.js'), "import './workout.js';");
      writeFileSync(join(root, 'assets/screens/workout.js'), "import './render.js';");
      const failed = spawnSync(process.execPath, [TOOL, root], { encoding: 'utf8' });
      assert.equal(failed.status, 1);
      assert.match(failed.stderr, /^import cycle: screens\/render\.js -> screens\/workout\.js -> screens\/render\.js$/m);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
    const passed = spawnSync(process.execPath, [TOOL], { encoding: 'utf8' });
    assert.equal(passed.status, 0, passed.stderr);
    assert.match(passed.stdout, /^page imports: .* layered, no cycles$/m);
    assert.match(passed.stdout, /^browser extension imports: .* layered, no cycles$/m);
  });
});

describe('browser extension import check', () => {
  const EXTENSION = {
    '/assets/worker.js': "import { readStatus } from './browser/endpoint.js';\nimport { blockRules } from './logic/rules.js';",
    '/assets/locked.js': "import { readStatus } from './browser/endpoint.js';",
    '/assets/browser/endpoint.js': "import { parseStatus } from '../logic/status.js';",
    '/assets/logic/status.js': "import { isValidHostname } from './hostname.js';",
    '/assets/logic/hostname.js': 'export const isValidHostname = () => true;',
    '/assets/logic/rules.js': 'export const blockRules = () => [];',
  };
  const problemsOfExtension = async (files) =>
    importProblems(await importGraph(new Map(Object.entries(files))), { layers: EXTENSION_LAYERS, entries: EXTENSION_ENTRIES });

  const cases = [
    ['the two entries over browser glue over pure logic', {}, []],
    [
      'pure logic reaching for the browser glue',
      { '/assets/logic/rules.js': "import '../browser/endpoint.js';" },
      ['upward import: logic/rules.js (logic) imports browser/endpoint.js (browser)'],
    ],
    [
      'glue importing an entry',
      { '/assets/browser/endpoint.js': "import '../worker.js';" },
      [
        'upward import: browser/endpoint.js (browser) imports worker.js (entry)',
        'import cycle: browser/endpoint.js -> worker.js -> browser/endpoint.js',
      ],
    ],
    [
      'a module beside the entries, or a page layer',
      { '/assets/helper.js': 'export {};', '/assets/dom/dom.js': 'export {};' },
      ['/assets/dom/dom.js: not in a layer folder (logic, browser)', '/assets/helper.js: not in a layer folder (logic, browser)'],
    ],
  ];
  for (const [name, changes, expected] of cases) {
    test(name, async () => {
      assert.deepEqual(await problemsOfExtension({ ...EXTENSION, ...changes }), expected);
    });
  }
});
