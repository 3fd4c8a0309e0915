// Builds the browser extension: browser-extension/ as it is, plus what it
// takes from the page so that it never keeps copies of its own: the page's
// stylesheet (colours, components, the font faces), the two fonts from their
// npm packages, the mark, and the application icon in the sizes a browser
// asks for. Leaves the unpacked extension in OUT_DIR, loadable as it is, and
// the same files in ZIP for the browsers' stores.
//
// usage: node tools/build-extension.mjs OUT_DIR ZIP VERSION
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

import { FONT_FILES } from './page-fonts.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const [outArgument, zipArgument, version] = process.argv.slice(2);
if (!outArgument || !zipArgument || !version) {
  console.error('usage: node tools/build-extension.mjs OUT_DIR ZIP VERSION');
  process.exit(2);
}
const out = resolve(outArgument);
const zip = resolve(zipArgument);

const ICON_SIZES = [16, 32, 48, 128];

// [source under the project, path in the extension]
const fromProject = [
  ['ui/assets/style.css', 'assets/style.css'],
  ['ui/kinetta-mark.svg', 'kinetta-mark.svg'],
  ...ICON_SIZES.map((size) => [`packaging/linux/icons/${size}x${size}/apps/velmar.tovari.kinetta.png`, `icons/kinetta-${size}.png`]),
  ...FONT_FILES.map(([file, path]) => [join('node_modules', file), path]),
];

function fail(message) {
  console.error(`build-extension: ${message}`);
  process.exit(1);
}

const manifest = JSON.parse(readFileSync(join(root, 'browser-extension/manifest.json'), 'utf8'));
if (manifest.version !== version) fail(`manifest.json says version ${manifest.version}, the program is ${version}`);

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
cpSync(join(root, 'browser-extension'), out, { recursive: true });
for (const [from, to] of fromProject) {
  const source = join(root, from);
  if (!existsSync(source)) fail(`missing ${source}${from.startsWith('node_modules') ? ': run scripts/npm-deps.sh' : ''}`);
  if (existsSync(join(out, to))) fail(`${to} is built from ${from}; browser-extension/ must not hold its own copy`);
  mkdirSync(dirname(join(out, to)), { recursive: true });
  cpSync(source, join(out, to));
}

// Every file, in a fixed order, with paths relative to the extension's root
// (the stores want manifest.json at the top of the archive).
const files = [];
const walk = (folder) => {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) walk(path);
    else if (statSync(path).isFile()) files.push(relative(out, path).split(sep).join('/'));
  }
};
walk(out);
files.sort();

rmSync(zip, { force: true });
mkdirSync(dirname(zip), { recursive: true });
const zipped = spawnSync('cmake', ['-E', 'tar', 'cf', zip, '--format=zip', '--mtime=2026-01-01 00:00:00 UTC', '--', ...files], {
  cwd: out,
  encoding: 'utf8',
});
if (zipped.status !== 0) fail(`could not write ${zip}: ${zipped.stderr || zipped.error}`);
console.log(`browser extension: ${files.length} files in ${relative(process.cwd(), out) || out}, archive ${relative(process.cwd(), zip)}`);
