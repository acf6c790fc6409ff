// The page document as the build writes it and as the page origin answers it.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { serveDist } from './serve-dist.mjs';

const distDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'dist');

// The document, line by line, with the names the build gave its script, stylesheet and the
// font files it asks for itself. Its own style paints the page's dark background before
// either file has arrived.
const expectedDocument = (script, stylesheet, fonts) =>
  [
    '<!doctype html>',
    '<html lang="en" style="background: #111; color-scheme: dark">',
    '  <head>',
    '    <meta charset="UTF-8" />',
    '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />',
    `    <script type="module" crossorigin src="/assets/${script}"></script>`,
    `    <link rel="stylesheet" crossorigin href="/assets/${stylesheet}">`,
    ...fonts.map((font) => `    <link rel="preload" href="/assets/${font}" as="font" type="font/woff2" crossorigin>`),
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
  it('is the exact document: CR LF line ends, naming the built script, stylesheet and Latin faces', async () => {
    const assets = readdirSync(join(distDir, 'assets'));
    const script = assets.filter((name) => /^index-[\w-]{8}\.js$/.test(name));
    const stylesheet = assets.filter((name) => /^index-[\w-]{8}\.css$/.test(name));
    assert.equal(script.length, 1, `one script bundle: ${script}`);
    assert.equal(stylesheet.length, 1, `one stylesheet: ${stylesheet}`);
    const fonts = ['400', '700', '900'].map((weight) =>
      assets.find((name) => new RegExp(`^montserrat-latin-${weight}-normal-[\\w-]{8}\\.woff2$`).test(name)),
    );
    assert.ok(fonts.every(Boolean), `the Latin faces: ${fonts}`);

    const expected = Buffer.from(expectedDocument(script[0], stylesheet[0], fonts), 'utf8');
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
