// Draws the application artwork: /kinetta-icon.png (1024 × 1024, transparent
// corners) and /kinetta-mark.svg (the one-line mark on a 32-unit square).
// The icon is an SVG rendered by Debian's Chromium with a transparent page.
//
// With --hicolor it draws the desktop's icon theme set instead: the icon as
// a scalable SVG and as PNGs at the sizes desktops ask for, named by the
// application identifier in the hicolor theme's folder layout.
//
// usage: node tools/draw-icon.mjs [OUT_DIR]              (default: ui/)
//        node tools/draw-icon.mjs --hicolor [OUT_DIR]    (default: packaging/linux/icons/)

import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { MARK_PATH } from '../ui/assets/screens/markup.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const hicolor = process.argv[2] === '--hicolor';
const outArg = hicolor ? process.argv[3] : process.argv[2];
const out = resolve(outArg ?? join(root, hicolor ? 'packaging/linux/icons' : 'ui'));

const APP_ID = 'velmar.tovari.kinetta';
const HICOLOR_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

const CREAM = '#f7eed3';
const STAR = '#f0712f';

/** A four-pointed star centred on (x, y) with arms of length r. */
function star(x, y, r) {
  const w = r * 0.2;
  return [
    `M${x} ${y - r}`,
    `Q${x + w} ${y - w} ${x + r} ${y}`,
    `Q${x + w} ${y + w} ${x} ${y + r}`,
    `Q${x - w} ${y + w} ${x - r} ${y}`,
    `Q${x - w} ${y - w} ${x} ${y - r}Z`,
  ].join(' ');
}

// The line: a loose tangle low on the left that unwinds into a rising
// zig-zag and ends in an arrow pointing up and to the right.
const LINE = [
  'M232 736',
  'C184 650 274 566 346 606',
  'C412 644 372 760 300 744',
  'C226 728 236 606 330 566',
  'C428 524 516 600 482 680',
  'C456 740 380 724 392 664',
  'C402 614 468 598 520 632',
  'L596 684',
  'L684 540',
  'L744 598',
  'L822 386',
].join(' ');

const ARROW_HEAD = 'M720 420 L822 386 L852 490';

export function iconSvg(size = 1024) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 1024 1024">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="0.35" y2="1">
      <stop offset="0" stop-color="#2a6b4a"/>
      <stop offset="0.55" stop-color="#1f5a3d"/>
      <stop offset="1" stop-color="#154430"/>
    </linearGradient>
    <radialGradient id="glow" cx="0.3" cy="0.18" r="0.8">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.16"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </radialGradient>
  </defs>
  <rect x="72" y="72" width="880" height="880" rx="216" fill="url(#tile)"/>
  <rect x="72" y="72" width="880" height="880" rx="216" fill="url(#glow)"/>
  <rect x="73.5" y="73.5" width="877" height="877" rx="214.5" fill="none" stroke="#ffffff" stroke-opacity="0.12" stroke-width="3"/>
  <g transform="translate(-18 10)">
  <g fill="none" stroke="#0b2a1d" stroke-opacity="0.35" stroke-width="50" stroke-linecap="round" stroke-linejoin="round" transform="translate(0 14)">
    <path d="${LINE}"/><path d="${ARROW_HEAD}"/>
  </g>
  <g fill="none" stroke="${CREAM}" stroke-width="46" stroke-linecap="round" stroke-linejoin="round">
    <path d="${LINE}"/><path d="${ARROW_HEAD}"/>
  </g>
  <path d="${star(868, 282, 56)}" fill="${STAR}"/>
  </g>
</svg>`;
}

export function markFileSvg() {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32"><path d="${MARK_PATH}" fill="none" stroke="#1f5a3d" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/></svg>\n`;
}

async function renderPng(svg, file) {
  const profile = await mkdtemp(join(tmpdir(), 'kinetta-icon-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--headless'],
    headless: true,
    viewport: { width: 1024, height: 1024 },
  });
  try {
    const page = await context.newPage();
    await page.setContent(
      `<html><body style="margin:0;background:transparent">${svg}</body></html>`,
    );
    await page.locator('svg').screenshot({ path: file, omitBackground: true });
  } finally {
    await context.close();
    await rm(profile, { recursive: true, force: true });
  }
}

async function drawHicolor() {
  const scalable = join(out, 'scalable', 'apps');
  await mkdir(scalable, { recursive: true });
  await writeFile(join(scalable, `${APP_ID}.svg`), `${iconSvg(1024)}\n`);
  for (const size of HICOLOR_SIZES) {
    const folder = join(out, `${size}x${size}`, 'apps');
    await mkdir(folder, { recursive: true });
    await renderPng(iconSvg(size), join(folder, `${APP_ID}.png`));
  }
  console.log(`wrote the hicolor icons under ${out}`);
}

if (hicolor) {
  await drawHicolor();
} else {
  await writeFile(join(out, 'kinetta-mark.svg'), markFileSvg());
  await renderPng(iconSvg(), join(out, 'kinetta-icon.png'));
  console.log(`wrote ${join(out, 'kinetta-icon.png')} and ${join(out, 'kinetta-mark.svg')}`);
}
