// Drives the real application window (the automation-enabled test build) through
// WebKitWebDriver in an Xvfb display of its own. Run by CTest with VELNORA_APP naming
// the test build.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { APP_ORIGIN, invoke as invokeIn, launchApp, pageRendered as renderedIn, waitFor } from './app-session.mjs';

const appBinary = process.env.VELNORA_APP;
let session;
let driver;
let work;
let opened;
let server;
let serverOrigin;

// A site of another origin, shown in a frame of the page or as a page of its own.
function startSite() {
  server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!doctype html><html><body><p id="remote">remote</p></body></html>');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      serverOrigin = `http://127.0.0.1:${server.address().port}`;
      resolve();
    });
  });
}

const invoke = (cmd, args) => invokeIn(driver, cmd, args);
const pageRendered = () => renderedIn(driver);

before(async () => {
  assert.ok(appBinary && fs.existsSync(appBinary), 'VELNORA_APP must name the test build');
  await startSite();
  // Arguments the application must ignore.
  session = await launchApp(appBinary, { args: ['--help', 'index.html'] });
  ({ driver, work, opened } = session);
});

after(async () => {
  if (server) server.close();
  await session?.close();
});

test('the window has the configured title and size', () => {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const line = tree.split('\n').find((l) => l.includes('"Velnora Installer"'));
  assert.ok(line, `no window titled "Velnora Installer" in:\n${tree}`);
  assert.match(line, /\b1000x600\+/);
});

test('the page is served from the embedded table at the bare origin', async () => {
  assert.equal(await driver.getCurrentUrl(), `${APP_ORIGIN}/`);
  const page = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const script = document.querySelector('script[type="module"]');
    fetch(script.src).then(async (r) => done({
      script: new URL(script.src).pathname,
      type: r.headers.get('content-type'),
      csp: r.headers.get('content-security-policy'),
      secure: window.isSecureContext,
      uuid: typeof crypto.randomUUID === 'function',
    }), (e) => done({ error: String(e) }));`);
  assert.equal(page.error, undefined);
  assert.match(page.script, /^\/assets\/.+\.js$/);
  assert.equal(page.type, 'text/javascript');
  assert.equal(page.csp, null);
  assert.equal(page.secure, true);
  assert.equal(page.uuid, true);
});

test('invoke reaches the command handler and answers asynchronously', async () => {
  // The run started without config.json: it was made with an empty library.
  const library = await invoke('get_library');
  assert.equal(library.error, undefined);
  assert.equal(typeof library.value, 'string');
  assert.deepEqual(JSON.parse(library.value), {});
  assert.ok(fs.existsSync(path.join(work, 'app', 'config.json')));

  const valid = await invoke('validate_path', { path: work });
  assert.deepEqual(valid, { value: true });

  const unknown = await invoke('no_such_command');
  assert.equal(unknown.error, 'command no_such_command not found');

  const refused = await invoke('plugin:dialog|message', { message: 'hi' });
  assert.equal(refused.error, 'Command plugin:dialog|message not allowed by ACL');
});

test('alert shows nothing and confirm is refused by the permission grant', async () => {
  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const shown = window.alert('hello');
    window.confirm('sure?').then(
      (answer) => done({ shown: shown === undefined, answer }),
      (error) => done({ shown: shown === undefined, error: String(error) }));`);
  assert.deepEqual(result, {
    shown: true,
    error: 'Command plugin:dialog|confirm not allowed by ACL',
  });
  // No dialog opened: the only window larger than a toolkit's hidden 10 x 10 helpers is ours.
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const shown = tree.split('\n').filter((l) => /"[^"]+":/.test(l) && !/\b10x10\+/.test(l));
  assert.equal(shown.length, 1, tree);
});

test('an emitted event reaches every listener until it unlistens', async () => {
  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const bridge = window.__VELNORA_BRIDGE__;
    const heard = { a: [], b: [] };
    const a = bridge.transformCallback((e) => heard.a.push(e));
    const b = bridge.transformCallback((e) => heard.b.push(e));
    const listen = (handler) => bridge.invoke('plugin:event|listen',
      { event: 'e2e-event', target: { kind: 'Any' }, handler });
    (async () => {
      const idA = await listen(a);
      await listen(b);
      await bridge.invoke('plugin:event|emit', { event: 'e2e-event', payload: { n: 1 } });
      await bridge.invoke('plugin:event|unlisten', { event: 'e2e-event', eventId: idA });
      await bridge.invoke('plugin:event|emit', { event: 'e2e-event', payload: { n: 2 } });
      await new Promise((r) => setTimeout(r, 300));
      done({ heard, idA });
    })().catch((e) => done({ error: String(e) }));`);
  assert.equal(result.error, undefined);
  assert.deepEqual(result.heard.a, [{ event: 'e2e-event', payload: { n: 1 }, id: result.idA }]);
  assert.deepEqual(
    result.heard.b.map((e) => e.payload),
    [{ n: 1 }, { n: 2 }],
  );
});

test('reloading on a route path shows the page', async () => {
  await driver.get(`${APP_ORIGIN}/library`);
  await waitFor(pageRendered, 'the page on /library');
  await driver.navigate().refresh();
  await waitFor(pageRendered, 'the page after the reload');
  assert.equal(await driver.getCurrentUrl(), `${APP_ORIGIN}/library`);
  await driver.get(`${APP_ORIGIN}/`);
  await waitFor(pageRendered, 'the page at the root');
});

test('a document of another origin in a frame cannot reach any command', async () => {
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const frame = document.createElement('iframe');
    frame.id = 'remote-frame';
    frame.src = arguments[0] + '/frame.html';
    frame.onload = () => done(true);
    document.body.appendChild(frame);`, serverOrigin);
  const frame = await driver.findElement({ id: 'remote-frame' });
  await driver.switchTo().frame(frame);
  try {
    const seen = await driver.executeScript(`
      let parentBridge;
      try { parentBridge = typeof window.parent.__VELNORA_BRIDGE__; } catch (e) { parentBridge = 'blocked'; }
      let parentDocument;
      try { parentDocument = typeof window.parent.document; } catch (e) { parentDocument = 'blocked'; }
      const handlers = window.webkit && window.webkit.messageHandlers;
      return {
        origin: location.origin,
        bridge: typeof window.__VELNORA_BRIDGE__,
        parentBridge,
        parentDocument,
        handler: handlers ? typeof handlers['velnora-ipc'] : 'undefined',
      };`);
    assert.deepEqual(seen, {
      origin: serverOrigin,
      bridge: 'undefined',
      parentBridge: 'blocked',
      parentDocument: 'blocked',
      handler: 'undefined',
    });
    // Nor can it start the mail program by itself.
    await driver.executeScript('location.href = "mailto:frame@example.com";');
    await new Promise((r) => setTimeout(r, 1000));
    assert.ok(!opened().includes('mailto:frame@example.com'));
  } finally {
    await driver.switchTo().defaultContent();
  }
  // The page itself still has its bridge.
  assert.deepEqual(await invoke('validate_path', { path: work }), { value: true });
});

test('the URL opener opens allowed addresses and refuses others', async () => {
  const before = opened().length;
  assert.deepEqual(await invoke('plugin:shell|open', { path: 'mailto:someone@example.com' }), {
    value: null,
  });
  // Each opening starts the desktop's opener without waiting for it, so two at once may be
  // written down in either order: let the first arrive before the next one starts.
  await waitFor(async () => opened().length > before, 'the mail address to be opened');
  const refused = await invoke('plugin:shell|open', { path: 'https://-x' });
  assert.ok(refused.error, 'an address breaking the rule must be refused');
  // A click on a link that opens in a new window goes to the opener, not into the window.
  await driver.executeScript(`
    const link = document.createElement('a');
    link.id = 'e2e-link';
    link.href = 'https://example.com/shop';
    link.target = '_blank';
    link.textContent = 'shop';
    document.body.appendChild(link);
    link.click();`);
  await waitFor(async () => opened().length >= before + 2, 'the link to be opened');
  assert.deepEqual(opened().slice(before), ['mailto:someone@example.com', 'https://example.com/shop']);
  assert.equal(await driver.getCurrentUrl(), `${APP_ORIGIN}/`);
});

// Last: the chooser stays open, since nothing here can press its buttons.
test('the folder picker shows the system folder chooser over the window', async () => {
  const wrong = await invoke('plugin:dialog|open', { options: { multiple: true, directory: true } });
  assert.equal(wrong.error, 'Only a single folder can be chosen');
  await driver.executeScript(`
    window.__VELNORA_BRIDGE__.invoke('plugin:dialog|open',
      { options: { multiple: false, directory: true } });`);
  const chooser = await waitFor(() => {
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
    return Promise.resolve(tree.split('\n').find((l) => l.includes('"Select a folder"')));
  }, 'the folder chooser');
  assert.doesNotMatch(chooser, /\b10x10\+/);
});
