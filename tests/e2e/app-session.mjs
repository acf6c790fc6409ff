// What the end-to-end tests share: an Xvfb display of their own, a desktop whose
// URL handler only writes addresses down, a copy of the application in a folder of
// its own (its library file is made beside it), and WebKitWebDriver driving it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Builder, By, Capabilities } from 'selenium-webdriver';

export const APP_ORIGIN = 'velnora://localhost';

// The Debian package of each program a session starts, named when the program is missing.
const PACKAGES = { Xvfb: 'xvfb', WebKitWebDriver: 'webkit2gtk-driver' };

// Starts `program`; `failed` is set to an Error naming what went wrong once it cannot start
// or ends, so a wait for it can give up at once. A program missing from PATH is named with
// its package, in one line.
function startProgram(program, args, options) {
  const child = spawn(program, args, options);
  child.once('error', (error) => {
    child.failed ??=
      error.code === 'ENOENT'
        ? new Error(`${program} was not found on PATH: install the Debian package ${PACKAGES[program]}`)
        : new Error(`${program} could not start: ${error.message}`);
  });
  child.once('exit', (code, signal) => {
    child.failed ??= new Error(`${program} ended with ${signal ?? `exit status ${code}`}`);
  });
  return child;
}

// Ends `child` and waits until it has ended (SIGKILL after 5 s).
export async function stop(child) {
  if (!child || child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill();
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await ended;
  clearTimeout(timer);
}

// Xvfb picks a free display itself and tells its number, so test runs side by side never
// race for one (as picking a number first and starting the server after can). Resolves to
// the display and the process; the process is ended when it rejects.
export async function startXvfb() {
  const xvfb = startProgram('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  xvfb.stdio[3]?.on('data', (chunk) => (text += chunk));
  try {
    await waitFor(async () => xvfb.failed ?? text.includes('\n'), 'Xvfb to tell its display', 20000);
    if (xvfb.failed) throw xvfb.failed;
  } catch (error) {
    await stop(xvfb);
    throw error;
  }
  return { display: `:${text.trim()}`, process: xvfb };
}

// The ids of the processes running `binary`.
export function processesOf(binary) {
  return fs.readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === binary;
    } catch {
      return false;
    }
  });
}

// Ends every process running `binary` (a window the driver could not close) and waits
// until they have ended (SIGKILL after 5 s).
export async function endProcessesOf(binary) {
  const end = Date.now() + 5000;
  for (let pids = processesOf(binary); pids.length > 0; pids = processesOf(binary)) {
    for (const pid of pids) {
      try {
        process.kill(Number(pid), Date.now() > end ? 'SIGKILL' : 'SIGTERM');
      } catch {
        // it has just ended
      }
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

export async function waitFor(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check().catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A desktop whose default handler for web, mail and telephone addresses and for folders
// only writes them down, so the URL and folder openers can be watched without starting a
// browser or a file manager.
export function fakeDesktop(root) {
  const data = path.join(root, 'data');
  const config = path.join(root, 'config');
  fs.mkdirSync(path.join(data, 'applications'), { recursive: true });
  fs.mkdirSync(config, { recursive: true });
  const openedFile = path.join(root, 'opened.txt');
  const recorder = path.join(root, 'record-url');
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(data, 'applications', 'velnora-e2e-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;' +
      'inode/directory;\n',
  );
  const handlers = ['http', 'https', 'mailto', 'tel']
    .map((s) => `x-scheme-handler/${s}`)
    .concat(['inode/directory'])
    .map((type) => `${type}=velnora-e2e-opener.desktop`)
    .join('\n');
  fs.writeFileSync(path.join(config, 'mimeapps.list'), `[Default Applications]\n${handlers}\n`);
  const opened = () =>
    fs.existsSync(openedFile) ? fs.readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : [];
  return { env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config }, opened };
}

export function invoke(driver, cmd, args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__VELNORA_BRIDGE__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ value: value === undefined ? null : value }),
       (error) => done({ error: String(error) }));`,
    cmd,
    args ?? {},
  );
}

// `text` as an XPath string literal (which has no escapes).
export const xpathLiteral = (text) =>
  text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`;

// The displayed element whose own text is exactly `text` (the page's labels, whatever
// their case on screen), the innermost first.
export async function findByText(driver, text) {
  const candidates = await driver.findElements(By.xpath(`//*[normalize-space(text())=${xpathLiteral(text)}]`));
  for (const element of candidates.reverse()) {
    if (await element.isDisplayed().catch(() => false)) return element;
  }
  return undefined;
}

// The window paints after the page changes: lets transitions end (at most 2 s; endless
// ones are left running) and two frames pass, so a screenshot shows what the page shows.
export function settled(driver) {
  return driver
    .executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const end = Date.now() + 2000;
       const settled = () => document.getAnimations().every(
         (a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);
       const wait = () => (settled() || Date.now() > end
         ? requestAnimationFrame(() => requestAnimationFrame(() => done()))
         : setTimeout(wait, 50));
       wait();`,
    )
    .catch(() => {});
}

// Starts the local maker service of the demo configuration (with-demo-build.sh names it and
// its settings) as the demo serves it, with the `extra` arguments; resolves with its process
// once it is ready.
export function startDemoService(...extra) {
  const { VELNORA_MAKER_SERVICE, VELNORA_DEMO_PORT, VELNORA_DEMO_SERVICE_DIR, VELNORA_DEMO_SITE_DIR } = process.env;
  const child = spawn(
    VELNORA_MAKER_SERVICE,
    ['--folder', VELNORA_DEMO_SERVICE_DIR, '--port', VELNORA_DEMO_PORT, '--demo', '--site', VELNORA_DEMO_SITE_DIR,
      ...extra],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the maker service ended with ${code}:\n${output}`)));
    child.stdout.on('data', () => {
      if (/^ready$/m.test(output)) resolve(child);
    });
  });
}

// Installations take seconds here; the limit only ends a run that is stuck for good.
export const STEP_MS = 120000;

// Numbered screenshots of a run's steps, written to `folder` once the window has settled;
// `driver` is asked at each shot, as a run may start the application again. A shot answers
// the file it wrote.
export function screenshotter(folder, driver) {
  let shots = 0;
  return async (name) => {
    const current = driver();
    await settled(current);
    shots += 1;
    fs.mkdirSync(folder, { recursive: true });
    const file = path.join(folder, `${String(shots).padStart(2, '0')}-${name}.png`);
    fs.writeFileSync(file, await current.takeScreenshot(), 'base64');
    return file;
  };
}

export function pageRendered(driver) {
  return driver.executeScript(
    'const root = document.getElementById("root"); return !!root && root.childElementCount > 0;',
  );
}

// Starts the application binary (copied into WORK/app, so its config.json lands
// there) under WebKitWebDriver in a fresh Xvfb display. `args` are handed to the
// application, which must ignore them. WORK is a new temporary folder, removed by
// `close`, unless `work` names a folder to use and keep. `beforeStart` is awaited with the
// display, its Xvfb process, WORK and the application's folder once the display is up,
// before the application starts. Returns the session; `close` ends it all and returns once
// it has ended. A failure to start ends what had started.
export async function launchApp(appBinary, { args = [], env: extraEnv = {}, work: keptWork, beforeStart } = {}) {
  const work = keptWork ?? fs.mkdtempSync(path.join(os.tmpdir(), 'velnora-e2e-'));
  const binary = path.join(work, 'app', 'velnora-installer');
  fs.mkdirSync(path.dirname(binary), { recursive: true });
  fs.copyFileSync(appBinary, binary);
  fs.chmodSync(binary, 0o755);
  const desktop = fakeDesktop(work);
  let xvfb;
  let driverProcess;
  let driver;
  // Ends all this session started, whatever of it is running: the window (through the
  // driver, or by its process when the driver cannot), the driver and the display.
  const close = async () => {
    if (driver) await driver.quit().catch(() => {});
    await stop(driverProcess);
    await endProcessesOf(binary);
    await stop(xvfb?.process);
    if (keptWork) return;
    // The web view's helper processes may still be writing their caches for a moment.
    try {
      fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.error(`could not remove ${work}: ${error.message}`);
    }
  };
  try {
    xvfb = await startXvfb();
    process.env.DISPLAY = xvfb.display;
    await beforeStart?.({ display: xvfb.display, xvfb: xvfb.process, work, appDir: path.dirname(binary) });
    const port = await freePort();
    const env = { ...process.env, ...desktop.env, HOME: work, XDG_CACHE_HOME: path.join(work, 'cache'), ...extraEnv };
    delete env.BROWSER;
    delete env.XDG_CURRENT_DESKTOP;
    // The window goes to this display alone: GTK would try a Wayland compositor first (the one
    // WAYLAND_DISPLAY names, or wayland-0), and wait for ever on one that does not answer.
    env.GDK_BACKEND = 'x11';
    driverProcess = startProgram('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
    const ready = async () => driverProcess.failed ?? (await fetch(`http://127.0.0.1:${port}/status`)).ok;
    await waitFor(ready, 'WebKitWebDriver');
    if (driverProcess.failed) throw driverProcess.failed;
    const capabilities = new Capabilities();
    capabilities.set('browserName', 'velnora-installer');
    capabilities.set('webkitgtk:browserOptions', { binary, args });
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
    await driver.manage().setTimeouts({ script: 20000 });
    await waitFor(() => pageRendered(driver), 'the page to render');
  } catch (error) {
    await close();
    throw error;
  }
  return { driver, work, appDir: path.dirname(binary), opened: desktop.opened, close };
}
