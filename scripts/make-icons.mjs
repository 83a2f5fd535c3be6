#!/usr/bin/env node
// Writes the application icons into icons/: every one a solid, opaque #0E756E
// square. Same bytes on every run; no dependencies beyond Node itself.
//
//   node scripts/make-icons.mjs
//
// icons/32x32.png, 128x128.png, 128x128@2x.png   the installer set
// icons/icon.icns, icons/icon.ico                 (ICO: 16, 24, 32, 48, 64, 256)
// icons/hicolor/NxN/apps/com.quorlin.zelvane.png  the Linux icon theme sizes
// icons/com.quorlin.zelvane.desktop               the Linux launcher entry

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const COLOUR = [0x0e, 0x75, 0x6e, 0xff];
const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const ICONS = path.join(ROOT, 'icons');
// The name and id are typed once, in cmake/identity.cmake.
const IDENTITY = readFileSync(path.join(ROOT, 'cmake', 'identity.cmake'), 'utf8');
function identity(name) {
  const found = IDENTITY.match(new RegExp(`^set\\(${name} (\\S+)\\)$`, 'm'));
  if (!found) throw new Error(`cmake/identity.cmake does not set ${name}`);
  return found[1];
}
const APP_ID = identity('ZELVANE_APPLICATION_ID');
const PRODUCT_NAME = identity('ZELVANE_PRODUCT_NAME');

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** A size × size PNG, 8-bit RGBA, every pixel COLOUR. */
function solidPng(size) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // depth 8, RGBA, deflate, no filter, no interlace
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(size).fill(COLOUR).flat())]);
  const pixels = Buffer.concat(Array(size).fill(row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** An ICO holding one PNG image per size (sizes up to 256). */
function ico(sizes) {
  const images = sizes.map(solidPng);
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2); // icon
  header.writeUInt16LE(sizes.length, 4);
  let offset = 6 + 16 * sizes.length;
  const entries = sizes.map((size, i) => {
    const entry = Buffer.alloc(16);
    entry.writeUInt8(size >= 256 ? 0 : size, 0); // 0 means 256
    entry.writeUInt8(size >= 256 ? 0 : size, 1);
    entry.writeUInt16LE(1, 4); // colour planes
    entry.writeUInt16LE(32, 6); // bits per pixel
    entry.writeUInt32LE(images[i].length, 8);
    entry.writeUInt32LE(offset, 12);
    offset += images[i].length;
    return entry;
  });
  return Buffer.concat([header, ...entries, ...images]);
}

/** An ICNS holding PNG images under their element types. */
function icns(elements) {
  const parts = elements.map(([type, size]) => {
    const image = solidPng(size);
    const head = Buffer.alloc(8);
    head.write(type, 0, 'latin1');
    head.writeUInt32BE(8 + image.length, 4);
    return Buffer.concat([head, image]);
  });
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'latin1');
  head.writeUInt32BE(8 + parts.reduce((sum, part) => sum + part.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

const DESKTOP_ENTRY = `[Desktop Entry]
Type=Application
Name=${PRODUCT_NAME}
Comment=Share a folder of this computer with your paired browser session
Exec=zelvane
Icon=${APP_ID}
Terminal=false
Categories=Network;FileTransfer;
Keywords=pair;share;folder;browser;agent;
StartupWMClass=${APP_ID}
`;

function write(relative, bytes) {
  const file = path.join(ICONS, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, bytes);
}

write('32x32.png', solidPng(32));
write('128x128.png', solidPng(128));
write('128x128@2x.png', solidPng(256));
write('icon.ico', ico([16, 24, 32, 48, 64, 256]));
write('icon.icns', icns([['icp4', 16], ['icp5', 32], ['icp6', 64], ['ic07', 128], ['ic08', 256], ['ic09', 512]]));
for (const size of [16, 24, 32, 48, 64, 128, 256]) {
  write(`hicolor/${size}x${size}/apps/${APP_ID}.png`, solidPng(size));
}
write(`${APP_ID}.desktop`, DESKTOP_ENTRY);
