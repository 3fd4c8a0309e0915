// Packs the hicolor PNGs of the application icon into one Windows icon file
// (PNG-compressed entries, which Windows reads since Vista): the icon of
// kinetta.exe in Explorer, the Start menu and the installer.
//
// usage: node tools/make-ico.mjs [ICONS_DIR] [OUT_FILE]
//        (default: packaging/linux/icons/ → packaging/windows/kinetta.ico)

import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const icons = resolve(process.argv[2] ?? join(root, 'packaging/linux/icons'));
const out = resolve(process.argv[3] ?? join(root, 'packaging/windows/kinetta.ico'));

const APP_ID = 'velmar.tovari.kinetta';
// The sizes Windows asks for: small and large icons at common scales, and
// the 256 px one for large views.
const SIZES = [16, 24, 32, 48, 64, 256];

const images = SIZES.map((size) => readFileSync(join(icons, `${size}x${size}`, 'apps', `${APP_ID}.png`)));

const header = Buffer.alloc(6);
header.writeUInt16LE(0, 0); // reserved
header.writeUInt16LE(1, 2); // an icon, not a cursor
header.writeUInt16LE(images.length, 4);

const entries = Buffer.alloc(16 * images.length);
let offset = header.length + entries.length;
images.forEach((png, i) => {
  const size = SIZES[i];
  const at = 16 * i;
  entries.writeUInt8(size >= 256 ? 0 : size, at); // 0 means 256
  entries.writeUInt8(size >= 256 ? 0 : size, at + 1);
  entries.writeUInt8(0, at + 2); // no palette
  entries.writeUInt8(0, at + 3);
  entries.writeUInt16LE(1, at + 4); // planes
  entries.writeUInt16LE(32, at + 6); // bits per pixel
  entries.writeUInt32LE(png.length, at + 8);
  entries.writeUInt32LE(offset, at + 12);
  offset += png.length;
});

writeFileSync(out, Buffer.concat([header, entries, ...images]));
console.log(`wrote ${out}`);
