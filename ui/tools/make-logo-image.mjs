// Draws the logo image (the "V" mark in a gold ring on a transparent ground)
// and writes it as an RGBA PNG to src/assets/VLNLogo.png. Run by hand when
// the logo changes; the PNG is kept in the repo.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const WIDTH = 600;
const HEIGHT = 588;
const GOLD = [212, 169, 76];
const LIGHT = [240, 240, 240];

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// Distance from p to the segment a-b.
function segmentDistance(px, py, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Colour and coverage of one sample point.
function sample(x, y) {
  const cx = WIDTH / 2;
  const cy = HEIGHT / 2;
  const r = Math.hypot(x - cx, y - cy);
  const stroke = 26;
  const mark =
    segmentDistance(x, y, cx - 130, cy - 150, cx, cy + 160) < stroke ||
    segmentDistance(x, y, cx + 130, cy - 150, cx, cy + 160) < stroke;
  if (mark) return LIGHT;
  if (r > 250 && r < 284) return GOLD;
  return null;
}

function draw() {
  const rows = [];
  const grid = 4; // samples per axis for smooth edges
  for (let y = 0; y < HEIGHT; y++) {
    const row = Buffer.alloc(1 + WIDTH * 4); // filter byte 0: none
    for (let x = 0; x < WIDTH; x++) {
      const sum = [0, 0, 0];
      let hits = 0;
      for (let sy = 0; sy < grid; sy++) {
        for (let sx = 0; sx < grid; sx++) {
          const colour = sample(x + (sx + 0.5) / grid, y + (sy + 0.5) / grid);
          if (!colour) continue;
          hits++;
          for (let c = 0; c < 3; c++) sum[c] += colour[c];
        }
      }
      const at = 1 + x * 4;
      if (hits) for (let c = 0; c < 3; c++) row[at + c] = Math.round(sum[c] / hits);
      row[at + 3] = Math.round((255 * hits) / (grid * grid));
    }
    rows.push(row);
  }
  return Buffer.concat(rows);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(WIDTH, 0);
header.writeUInt32BE(HEIGHT, 4);
header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter set, not interlaced
const gamma = Buffer.alloc(4);
gamma.writeUInt32BE(45455, 0);
const density = Buffer.alloc(9);
density.writeUInt32BE(2835, 0); // 72 dpi in pixels per metre
density.writeUInt32BE(2835, 4);
density[8] = 1;

const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('sRGB', Buffer.from([0])),
  chunk('gAMA', gamma),
  chunk('pHYs', density),
  chunk('IDAT', deflateSync(draw(), { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
const target = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'assets', 'VLNLogo.png');
writeFileSync(target, png);
