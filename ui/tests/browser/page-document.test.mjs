// The page document as the build writes it and as the page origin answers it.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { serveDist } from './serve-dist.mjs';

const distDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'dist');

// The built stylesheet (the one file of its kind).
const stylesheetName = () => readdirSync(join(distDir, 'assets')).find((name) => /^index-[\w-]{8}\.css$/.test(name));

// The document, line by line, with the names the build gave its script and stylesheet.
const expectedDocument = (script, stylesheet) =>
  [
    '<!doctype html>',
    '<html lang="en">',
    '  <head>',
    '    <meta charset="UTF-8" />',
    '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />',
    `    <script type="module" crossorigin src="/assets/${script}"></script>`,
    `    <link rel="stylesheet" crossorigin href="/assets/${stylesheet}">`,
    '  </head>',
    '  <body>',
    '    <div id="root"></div>',
    '  </body>',
    '</html>',
    '',
  ].join('\r\n');

let server;
before(async () => {
  server = await serveDist(distDir);
});
after(() => server?.close());

describe('the page document', () => {
  it('is the exact document: CR LF line ends, 377 bytes, naming the built script and stylesheet', async () => {
    const assets = readdirSync(join(distDir, 'assets'));
    const script = assets.filter((name) => /^index-[\w-]{8}\.js$/.test(name));
    const stylesheet = assets.filter((name) => /^index-[\w-]{8}\.css$/.test(name));
    assert.equal(script.length, 1, `one script bundle: ${script}`);
    assert.equal(stylesheet.length, 1, `one stylesheet: ${stylesheet}`);

    const expected = Buffer.from(expectedDocument(script[0], stylesheet[0]), 'utf8');
    assert.equal(expected.length, 377);
    const built = readFileSync(join(distDir, 'index.html'));
    assert.equal(built.toString('latin1'), expected.toString('latin1'));

    // The window's first page and a reload on a route get these same bytes.
    for (const path of ['/', '/library']) {
      const response = await fetch(server.origin + path);
      assert.equal(response.headers.get('content-type'), 'text/html');
      assert.deepEqual(Buffer.from(await response.arrayBuffer()), expected, path);
    }
  });
});

// The subsets in the order their faces stand within each weight, with the characters each
// covers; where two overlap, the later face wins.
const subsets = [
  ['cyrillic-ext', 'U+0460-052F,U+1C80-1C8A,U+20B4,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F'],
  ['cyrillic', 'U+0301,U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116'],
  [
    'vietnamese',
    'U+0102-0103,U+0110-0111,U+0128-0129,U+0168-0169,U+01A0-01A1,U+01AF-01B0,U+0300-0301,U+0303-0304,U+0308-0309,' +
      'U+0323,U+0329,U+1EA0-1EF9,U+20AB',
  ],
  [
    'latin-ext',
    'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,' +
      'U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF',
  ],
  [
    'latin',
    'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,' +
      'U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD',
  ],
];

// A unicode-range as the code point intervals it names, however it is written: with or
// without leading zeros, or with "?" standing for any digit ("U+??" is 0 to FF).
const intervals = (range) =>
  range.split(',').map((part) => {
    const [first, last = first] = part.trim().replace(/^U\+/i, '').split('-');
    return [parseInt(first.replaceAll('?', '0'), 16), parseInt(last.replaceAll('?', 'F'), 16)];
  });

// Every @font-face rule of a stylesheet, in order: its text and its declarations by name.
const fontFaces = (css) =>
  [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map(([text, body]) => ({
    text,
    at: css.indexOf(text),
    declarations: Object.fromEntries(
      body
        .split(';')
        .filter((declaration) => declaration.trim())
        .map((declaration) => {
          const colon = declaration.indexOf(':');
          return [declaration.slice(0, colon).trim(), declaration.slice(colon + 1).trim()];
        }),
    ),
  }));

// A face's file names without their content hash, in the order its src lists them, with the
// format each is named with.
const sources = (src) =>
  [...src.matchAll(/url\(\s*["']?\/assets\/([^)"']+)["']?\s*\)\s*format\(\s*["']?(\w+)["']?\s*\)/g)].map(([, file, format]) => ({
    file: file.replace(/-[\w-]{8}(\.woff2?)$/, '$1'),
    format,
    built: existsSync(join(distDir, 'assets', file)),
  }));

describe('the font faces', () => {
  it('close the stylesheet: fifteen Montserrat faces by weight, then subset, each swapping, naming its two built files', () => {
    const css = readFileSync(join(distDir, 'assets', stylesheetName()), 'latin1');
    const faces = fontFaces(css);
    assert.equal(faces.length, 15, faces.map((face) => face.text).join('\n'));
    // Nothing stands between the faces or after them.
    assert.equal(css.slice(faces[0].at).trimEnd(), faces.map((face) => face.text).join(''));

    const expected = [400, 700, 900].flatMap((weight) =>
      subsets.map(([subset, range]) => ({
        family: 'Montserrat',
        style: 'normal',
        display: 'swap',
        weight: String(weight),
        src: [
          { file: `montserrat-${subset}-${weight}-normal.woff2`, format: 'woff2', built: true },
          { file: `montserrat-${subset}-${weight}-normal.woff`, format: 'woff', built: true },
        ],
        range: intervals(range),
      })),
    );
    const found = faces.map(({ declarations: d }) => ({
      family: d['font-family']?.replace(/["']/g, ''),
      style: d['font-style'],
      display: d['font-display'],
      weight: d['font-weight'],
      src: sources(d.src ?? ''),
      range: intervals(d['unicode-range'] ?? ''),
    }));
    assert.deepEqual(found, expected);
  });
});
