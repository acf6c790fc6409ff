// One headless Chromium for a test file, the built page (dist/) and the
// harness page served from loopback, and the helpers the browser tests share.
// Timers run on Playwright's clock, so every wait is driven by the test.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { makeBridgeDouble } from '../bridge-double.js';
import { serveDist } from './serve-dist.mjs';
import { installTestCore } from './test-bridge.js';

const here = dirname(fileURLToPath(import.meta.url));
const distDir = join(here, '..', '..', '..', 'dist');
const bridgeScript = `(${installTestCore})(${makeBridgeDouble});`;
export const shotsDir = process.env.UI_SCREENSHOT_DIR || join(tmpdir(), 'velnora-ui-screenshots');

export let dist;
export let harness;
let context;
let scratch;

export async function startBrowser() {
  assert.ok(existsSync(join(distDir, 'index.html')), `no page build in ${distDir}: run npm run build`);
  scratch = mkdtempSync(join(tmpdir(), 'velnora-ui-browser-'));
  mkdirSync(shotsDir, { recursive: true });
  await build({
    configFile: false,
    root: join(here, 'harness'),
    plugins: [react()],
    logLevel: 'warn',
    build: { outDir: join(scratch, 'harness'), emptyOutDir: true, assetsInlineLimit: 0 },
  });
  dist = await serveDist(distDir);
  harness = await serveDist(join(scratch, 'harness'));
  context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1000, height: 600 },
  });
}

export async function stopBrowser() {
  await context?.close();
  await dist?.close();
  await harness?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
}

// A fresh page on the fake clock with the test bridge; `setup` runs in the
// page before its scripts to fill the test core; `beforeLoad` gets the page
// before it loads (to route requests, say).
export async function openPage(origin, path, setup = () => {}, setupArg = null, beforeLoad = async () => {}) {
  const page = await context.newPage();
  const requests = [];
  const responses = [];
  const warnings = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('response', (response) =>
    responses.push({ path: new URL(response.url()).pathname, status: response.status(), type: response.headers()['content-type'] }),
  );
  page.on('console', (message) => message.type() === 'warning' && warnings.push(message.text()));
  // The clock stands still unless a test moves it.
  await page.clock.install({ time: new Date('2026-01-01T10:00:00Z') });
  await page.clock.pauseAt(new Date('2026-01-01T10:00:01Z'));
  await page.addInitScript({ content: bridgeScript });
  await page.addInitScript(setup, setupArg);
  await beforeLoad(page);
  await page.goto(origin + path);
  return { page, requests, responses, warnings };
}

export const style = (locator, ...properties) =>
  locator.evaluate((element, names) => {
    const computed = getComputedStyle(element);
    return Object.fromEntries(names.map((name) => [name, computed.getPropertyValue(name)]));
  }, properties);


// Lets the page finish the work it has queued: a message task runs after
// React's own scheduled work; timers are on the fake clock.
export async function settle(page) {
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(0);
      }),
  );
}

// Moves the clock in small steps, letting the page render between them so
// that timers set by a render (transitions) are set before the clock passes.
export async function tick(page, ms) {
  for (let passed = 0; passed < ms; passed += 100) {
    await page.clock.runFor(100);
    await settle(page);
  }
}

export async function canvasHasPixels(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('canvas');
    if (!canvas || !canvas.width) return false;
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return true;
    return false;
  });
}
