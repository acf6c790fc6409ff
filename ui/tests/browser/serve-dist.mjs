// Serves a build output folder on loopback the way the application shell
// serves its embedded files: fixed keys, "index.html" for every path that is
// no file, and the content type sniffed from the bytes before the extension.
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, relative, sep } from 'node:path';

function readTable(folder) {
  const table = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else table.set('/' + relative(folder, path).split(sep).join('/'), readFileSync(path));
    }
  };
  walk(folder);
  return table;
}

function sniff(bytes) {
  const starts = (text) => bytes.subarray(0, text.length).equals(Buffer.from(text, 'latin1'));
  if (starts('\x89PNG\r\n\x1a\n')) return 'image/png';
  if (starts('wOFF') || starts('wOF2')) return 'application/font-woff';
  if (starts('\0asm')) return 'application/wasm';
  if (/^\s*<(!doctype html|html|head|body|script|div)[\s>]/i.test(bytes.subarray(0, 512).toString('latin1'))) return 'text/html';
  return null;
}

const BY_EXTENSION = { js: 'text/javascript', mjs: 'text/javascript', css: 'text/css', html: 'text/html', svg: 'image/svg+xml' };

function typeByExtension(path) {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return (dot >= 0 && BY_EXTENSION[name.slice(dot + 1)]) || 'text/html';
}

export function resolve(table, url) {
  let path = url.split(/[?#]/, 1)[0];
  if (path.endsWith('/')) path = path.slice(0, -1);
  let decoded;
  try {
    decoded = decodeURIComponent(path);
  } catch {
    decoded = path;
  }
  const bare = decoded === '' ? 'index.html' : decoded.slice(1);
  const toKey = (candidate) => '/' + candidate.split(/[\\/]/).join('/');
  for (const candidate of [bare, `${bare}.html`, `${bare}/index.html`, 'index.html']) {
    const bytes = table.get(toKey(candidate));
    if (!bytes) continue;
    const sniffed = sniff(bytes);
    const type = sniffed && !decoded.endsWith('.svg') ? sniffed : typeByExtension(decoded);
    return { bytes, type };
  }
  return null;
}

// Starts the server on 127.0.0.1 with an ephemeral port; resolves with its origin and a close function.
export function serveDist(folder) {
  const table = readTable(folder);
  const server = createServer((request, response) => {
    const found = resolve(table, request.url);
    if (!found) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': found.type, 'Cache-Control': 'no-store' });
    response.end(found.bytes);
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      done({
        origin: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise((closed) => server.close(closed)),
      });
    });
  });
}
