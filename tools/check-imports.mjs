// Keeps the page's modules layered, and the browser extension's the same way. Each folder under ui/assets/ is a layer;
// a module may import from its own layer or one below it, never from one
// above, and no module may reach itself through its imports. A lower layer
// that must make something above it happen calls a function it was handed
// when the entry wired the page together.
//
// Static imports, re-exports and dynamic import() calls with a literal path
// count; a dynamic import of a computed path (the pose runtime's bundle) is
// not followed, and neither is anything outside the page's own modules.
//
// The browser extension (browser-extension/) has two layers, `logic/` (pure)
// below `browser/` (the browser's extension API), and two entries on top:
// the background worker and the locked page's script.
//
// usage: node tools/check-imports.mjs [PAGE_ROOT [EXTENSION_ROOT]]
//   (default: ui/ and browser-extension/; a page root alone checks that page only)
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { init, parse } from 'es-module-lexer';

/**
 * The layers, lowest first. '' is assets/ itself, where the entry module
 * (main.js) sits above everything it wires together.
 */
export const LAYERS = Object.freeze(['logic', 'shell', 'dom', 'camera', 'screens', '']);

/** Where the page's modules live, as the page requests them. */
export const MODULE_FOLDER = '/assets/';

/** The one module that sits in assets/ itself. */
export const ENTRY = '/assets/main.js';

/** The browser extension's layers, lowest first, and its entries in assets/ itself. */
export const EXTENSION_LAYERS = Object.freeze(['logic', 'browser', '']);
export const EXTENSION_ENTRIES = Object.freeze(['/assets/worker.js', '/assets/locked.js']);

const MODULE_FILE = /\.m?js$/;

/** The layer a module belongs to ('' for a module directly in assets/), or null outside assets/. */
export function layerOf(path) {
  if (!path.startsWith(MODULE_FOLDER)) return null;
  const rest = path.slice(MODULE_FOLDER.length);
  const slash = rest.indexOf('/');
  return slash < 0 ? '' : rest.slice(0, slash);
}

/** The page path an import specifier names, or null for one that is no page path (a package, a URL). */
export function resolveSpecifier(from, specifier) {
  const path = specifier.replace(/[?#].*$/, '');
  if (path.startsWith('./') || path.startsWith('../')) return posix.resolve(posix.dirname(from), path);
  if (path.startsWith('/')) return posix.normalize(path);
  return null;
}

/**
 * The import graph of the given modules: page path -> page paths it imports,
 * each once, in source order. `sources` maps page paths ("/assets/main.js")
 * to module text; imports of anything not among them are left out.
 */
export async function importGraph(sources) {
  await init;
  const graph = new Map();
  for (const [path, text] of sources) {
    const [imports] = parse(text, path);
    const targets = [];
    for (const entry of imports) {
      if (typeof entry.specifier !== 'string') continue;
      const target = resolveSpecifier(path, entry.specifier);
      if (target !== null && sources.has(target) && !targets.includes(target)) targets.push(target);
    }
    graph.set(path, targets);
  }
  return graph;
}

/**
 * Every cycle that a depth-first walk meets, each as the list of modules
 * around it, starting and ending with the same module. One cycle is listed
 * once whichever module the walk entered it by.
 */
export function findCycles(graph) {
  const cycles = [];
  const seen = new Set();
  const state = new Map();
  const stack = [];
  const visit = (node) => {
    state.set(node, 'open');
    stack.push(node);
    for (const next of graph.get(node) || []) {
      if (state.get(next) === 'open') {
        const loop = stack.slice(stack.indexOf(next));
        const key = [...loop].sort().join('\n');
        if (!seen.has(key)) {
          seen.add(key);
          cycles.push([...loop, next]);
        }
      } else if (!state.has(next)) {
        visit(next);
      }
    }
    stack.pop();
    state.set(node, 'done');
  };
  for (const node of [...graph.keys()].sort()) {
    if (!state.has(node)) visit(node);
  }
  return cycles;
}

const shown = (path) => path.slice(MODULE_FOLDER.length);

/**
 * The problems of a graph against the layers: modules outside them (assets/
 * itself holds the entries alone), upward imports and cycles.
 */
export function importProblems(graph, { layers = LAYERS, entry = ENTRY, entries = [entry] } = {}) {
  const problems = [];
  const rank = (path) => {
    const layer = layerOf(path);
    return layer === '' && !entries.includes(path) ? -1 : layers.indexOf(layer);
  };
  for (const path of [...graph.keys()].sort()) {
    if (rank(path) < 0) {
      problems.push(`${path}: not in a layer folder (${layers.filter(Boolean).join(', ')})`);
    }
  }
  for (const [path, targets] of graph) {
    for (const target of targets) {
      if (rank(path) < 0 || rank(target) < 0 || rank(target) <= rank(path)) continue;
      problems.push(
        `upward import: ${shown(path)} (${layerOf(path) || 'entry'}) imports ${shown(target)} ` +
          `(${layerOf(target) || 'entry'})`,
      );
    }
  }
  for (const cycle of findCycles(graph)) {
    problems.push(`import cycle: ${cycle.map((path) => (path.startsWith(MODULE_FOLDER) ? shown(path) : path)).join(' -> ')}`);
  }
  return problems;
}

/** The page's module files under `root`, keyed by the path the page requests them by. */
export function readPageModules(root) {
  const sources = new Map();
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const file = join(folder, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.isFile() && MODULE_FILE.test(entry.name)) {
        sources.set(`/${relative(root, file).split(sep).join('/')}`, readFileSync(file, 'utf8'));
      }
    }
  };
  walk(root);
  return sources;
}

/** Checks one tree of modules; prints its problems and returns their number. */
async function checkTree(name, root, options) {
  const graph = await importGraph(readPageModules(root));
  const problems = importProblems(graph, options);
  if (problems.length > 0) {
    for (const problem of problems) console.error(problem);
    console.error(`${name} imports: ${problems.length} problem(s); layers from the bottom: ${options.layers.filter(Boolean).join(' < ')} < the entry`);
    return problems.length;
  }
  const imports = [...graph.values()].reduce((sum, targets) => sum + targets.length, 0);
  console.log(`${name} imports: ${graph.size} modules, ${imports} imports, layered, no cycles`);
  return 0;
}

async function main() {
  const here = dirname(fileURLToPath(import.meta.url));
  const [pageRoot, extensionRoot] = process.argv.length > 2
    ? [process.argv[2], process.argv[3]]
    : [join(here, '../ui'), join(here, '../browser-extension')];
  let problems = await checkTree('page', resolve(pageRoot), { layers: LAYERS, entries: [ENTRY] });
  if (extensionRoot !== undefined) {
    problems += await checkTree('browser extension', resolve(extensionRoot), {
      layers: EXTENSION_LAYERS,
      entries: EXTENSION_ENTRIES,
    });
  }
  if (problems > 0) process.exit(1);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
