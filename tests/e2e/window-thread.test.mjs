// The window's thread in the real application window: what a command throws there is answered
// and the window goes on, and cover images are read beside it, never on it. Run by CTest with
// VELNORA_APP naming the automation-enabled test build, which makes the commands named in
// VELNORA_TEST_THROWING_COMMANDS throw on the window's thread.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { invoke as invokeIn, launchApp, pageRendered } from './app-session.mjs';

const appBinary = process.env.VELNORA_APP;
// The largest cover read_image_file reads.
const IMAGE_LIMIT = 4 * 1024 * 1024;
const THROWING = ['open_folder', 'plugin:shell|open'];

let session;
let driver;
let work;
const invoke = (cmd, args) => invokeIn(driver, cmd, args);

// A file of `size` bytes that are not all alike, so that a wrong encoding shows.
function writeImage(file, size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 131) ^ (i >> 9);
  fs.writeFileSync(file, bytes);
  return bytes;
}

before(async () => {
  assert.ok(appBinary && fs.existsSync(appBinary), 'VELNORA_APP must name the test build');
  session = await launchApp(appBinary, { env: { VELNORA_TEST_THROWING_COMMANDS: THROWING.join(',') } });
  ({ driver, work } = session);
});

after(async () => {
  await session?.close();
});

test('a command that throws on the window thread is answered and the window goes on', async () => {
  const calls = [
    ['open_folder', { path: work }],
    ['plugin:shell|open', { path: 'https://example.com/shop' }],
  ];
  for (const [cmd, args] of calls) {
    assert.deepEqual(await invoke(cmd, args), {
      error: 'the command stopped abnormally: Resource temporarily unavailable',
    }, cmd);
  }
  // The same process answers on: its commands, on the window's thread and in tasks, and the page.
  assert.deepEqual(await invoke('validate_path', { path: work }), { value: true });
  assert.deepEqual(JSON.parse((await invoke('get_library')).value), {});
  assert.equal(await pageRendered(driver), true);
});

test('read_image_file answers a cover just under the limit and refuses one above it', async () => {
  const under = path.join(work, 'under.jpg');
  const bytes = writeImage(under, IMAGE_LIMIT - 1);
  const read = await invoke('read_image_file', { path: under });
  assert.equal(read.error, undefined);
  assert.ok(read.value === bytes.toString('base64'), 'the answer is the file in Base64');

  const over = path.join(work, 'over.jpg');
  writeImage(over, IMAGE_LIMIT + 1);
  const refused = await invoke('read_image_file', { path: over });
  assert.ok(!('value' in refused), 'a cover above the limit is refused');
  assert.equal(
    refused.error,
    `The file is too large to be an image: ${IMAGE_LIMIT + 1} bytes (at most ${IMAGE_LIMIT})`,
  );
});

// Were the covers read on the window's thread, the later call could not even start before
// every read had been answered.
test('a call made while covers are read is answered before the reads end', async () => {
  const cover = path.join(work, 'cover.jpg');
  writeImage(cover, IMAGE_LIMIT - 1);
  const order = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const bridge = window.__VELNORA_BRIDGE__;
     const order = [];
     const reads = [1, 2, 3, 4, 5, 6, 7, 8].map(() =>
       bridge.invoke('read_image_file', { path: arguments[0] }).then(
         (text) => order.push(text.length > 0 ? 'read' : 'empty read'),
         (error) => order.push(String(error))));
     const check = bridge.invoke('validate_path', { path: arguments[1] }).then(
       (valid) => order.push('validate ' + valid));
     Promise.all([...reads, check]).then(() => done(order));`,
    cover,
    work,
  );
  assert.deepEqual([...order].sort(), [...Array(8).fill('read'), 'validate true']);
  assert.notEqual(order.at(-1), 'validate true', `answers in the order ${order.join(', ')}`);
});
