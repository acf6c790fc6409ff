// Closing the real window while an installation runs: the process must end with status 0.
// The installation is the maker service's unending product (4,096 small parts, each on a
// connection of its own, the first of which never ends), so TLS sessions are still being set
// up when the window closes. The window is closed as a window manager closes it, and the
// application runs under a small launcher that writes down how it ended. Run through
// with-demo-build.sh, which names the demo's test build and service.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { endProcessesOf, launchApp, startDemoService, stop, waitFor } from './app-session.mjs';

const { VELNORA_APP, VELNORA_MAKER_SERVICE, VELNORA_DEMO_PORT } = process.env;
const closeWindow = path.join(path.dirname(fileURLToPath(import.meta.url)), 'close-window.py');
// Whether a close meets a transfer in the middle of its TLS work is a matter of timing: a few
// rounds make a crash there likelier to show.
const ROUNDS = 5;
const PARTS = 4096;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velnora-leave-'));
let service;
let session;

// A launcher in place of the application: it runs a copy of the application beside itself
// (so the library file is made in that folder) and writes its exit status to "exit-status".
function launcher() {
  const file = path.join(work, 'launcher.sh');
  fs.writeFileSync(
    file,
    `#!/bin/sh
here=$(dirname "$0")
[ -x "$here/velnora-installer.app" ] || cp '${VELNORA_APP}' "$here/velnora-installer.app"
"$here/velnora-installer.app" "$@"
echo $? > "$here/exit-status"
`,
    { mode: 0o755 },
  );
  return file;
}

const files = (folder) => (fs.existsSync(folder) ? fs.readdirSync(folder).length : 0);

before(async () => {
  for (const [name, value] of Object.entries({ VELNORA_APP, VELNORA_MAKER_SERVICE, VELNORA_DEMO_PORT })) {
    assert.ok(value, `${name} must be set (run through with-demo-build.sh)`);
  }
  service = await startDemoService('--unending-product');
});

after(async () => {
  // A round that failed may leave the application running under the launcher, where the
  // session's own clean-up does not look for it.
  if (session) await endProcessesOf(path.join(session.appDir, 'velnora-installer.app'));
  await session?.close();
  await stop(service);
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test('closing the window while an installation runs ends the process with status 0', async () => {
  const app = launcher();
  for (let round = 1; round <= ROUNDS; round += 1) {
    const products = path.join(work, `products-${round}`);
    fs.mkdirSync(products);
    session = await launchApp(app);
    const { driver, appDir } = session;
    // Not awaited: the installation never ends, and the page does not wait for it either.
    await driver.executeScript(
      `window.__VELNORA_BRIDGE__.invoke('download_product',
         { params: { downloadId: 'leave', installDir: arguments[0], productKey: 'unending' } }).catch(() => {});`,
      products,
    );
    const folder = path.join(products, 'Unending');
    await waitFor(async () => files(folder) >= 64, 'the first parts to be unpacked', 60000);

    const window = execFileSync('xdotool', ['search', '--name', '^Velnora Installer$'], { encoding: 'utf8' })
      .trim()
      .split('\n')[0];
    execFileSync('python3', [closeWindow, window]);
    const status = path.join(appDir, 'exit-status');
    await waitFor(async () => fs.existsSync(status) && fs.readFileSync(status, 'utf8').trim() !== '', 'the application to end', 60000);
    const unpacked = files(folder);
    assert.equal(fs.readFileSync(status, 'utf8').trim(), '0', `round ${round}: the exit status (128 + N: signal N)`);
    assert.ok(unpacked < PARTS - 1, `round ${round}: the window closed only once every part had arrived`);
    const library = JSON.parse(fs.readFileSync(path.join(appDir, 'config.json'), 'utf8')).product_library;
    assert.deepEqual(Object.keys(library), [], `round ${round}: the unfinished product was recorded`);
    await session.close();
    session = undefined;
  }
});
