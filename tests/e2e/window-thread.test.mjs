// The window's thread in the real application window: what a command throws there is answered
// and the window goes on. Run by CTest with
// VELNORA_APP naming the automation-enabled test build, which makes the commands named in
// VELNORA_TEST_THROWING_COMMANDS throw on the window's thread.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { invoke as invokeIn, launchApp, pageRendered } from './app-session.mjs';

const appBinary = process.env.VELNORA_APP;
const THROWING = ['open_folder', 'plugin:shell|open'];

let session;
let driver;
let work;
const invoke = (cmd, args) => invokeIn(driver, cmd, args);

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
