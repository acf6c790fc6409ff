// The window against hostile pages: arguments nested too deep are refused, the main frame never
// leaves the application's page, addresses it refuses reach the URL opener only after a user's
// click, framed sites browse inside their frame only, and the mouse's back and forward buttons
// step through the page's history. Run by CTest with VELNORA_APP naming the test build.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { APP_ORIGIN, invoke as invokeIn, launchApp, pageRendered as renderedIn, waitFor } from './app-session.mjs';

const appBinary = process.env.VELNORA_APP;
// The running application (with its driver, work folder and opened addresses) and the site.
let session, driver, work, opened;
let server, siteOrigin;
const requested = [];

// A site of another origin, framed by the page the way the free audio bundles site is: links
// that ask for the whole window, for a new one, and for another page inside the frame.
function startSite() {
  const pages = {
    '/links.html':
      '<!doctype html><html><body>' +
      '<a id="top" href="/top-target.html" target="_top">whole window</a> ' +
      '<a id="blank" href="/new-window.html" target="_blank">new window</a> ' +
      '<a id="inside" href="/inside.html">inside</a>' +
      '</body></html>',
    '/inside.html': '<!doctype html><html><body><p id="inside-page">inside</p></body></html>',
  };
  server = http.createServer((request, response) => {
    requested.push(request.url);
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(pages[request.url] ?? '<!doctype html><html><body><p>elsewhere</p></body></html>');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      siteOrigin = `http://127.0.0.1:${server.address().port}`;
      resolve();
    });
  });
}

// A host of the reserved ".example" domain never resolves; a slow resolver may take a while to say so.
const kLookup = 60000;

const invoke = (cmd, args) => invokeIn(driver, cmd, args);
const pageRendered = () => renderedIn(driver);

// A mark left on the application's document: it survives only while that document stays.
const markDocument = () => driver.executeScript('window.__e2eMark = "still here";');
const stillTheApplication = async () => {
  assert.equal(await driver.getCurrentUrl(), `${APP_ORIGIN}/`);
  assert.equal(await driver.executeScript('return window.__e2eMark;'), 'still here');
  assert.equal(await pageRendered(), true);
  assert.deepEqual(await invoke('validate_path', { path: work }), { value: true });
};

// A link on the application's page, above everything else so that a real click lands on it.
async function clickLinkOnPage(href) {
  await driver.executeScript(
    `const link = document.createElement('a');
     link.id = 'e2e-nav-link';
     link.href = arguments[0];
     link.textContent = 'go';
     link.style.cssText = 'position:fixed;left:10px;top:10px;z-index:100000;font-size:24px;background:#fff';
     document.getElementById('e2e-nav-link')?.remove();
     document.body.appendChild(link);`,
    href,
  );
  await driver.findElement({ id: 'e2e-nav-link' }).click();
}

before(async () => {
  assert.ok(appBinary && fs.existsSync(appBinary), 'VELNORA_APP must name the test build');
  await startSite();
  session = await launchApp(appBinary);
  ({ driver, work, opened } = session);
});

after(async () => {
  if (server) server.close();
  await session?.close();
});

test('arguments nested too deep are refused and later calls are answered', async () => {
  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const bridge = window.__VELNORA_BRIDGE__;
    // As deep as the page's JSON writer goes (it stops near 45,000 levels).
    let deep = [];
    for (let i = 0; i < 40000; i++) deep = [deep];
    // Deeper text reaches the shell only as a message of the page's own making; without the
    // bridge's key it is dropped, but it is read first.
    const nested = '['.repeat(200000) + ']'.repeat(200000);
    document.dispatchEvent(new CustomEvent('velnora-bridge-call', {
      detail: '{"cmd":"plugin:event|emit","callback":1,"error":2,"payload":' + nested + '}',
    }));
    const heard = [];
    const handler = bridge.transformCallback((event) => heard.push(event.payload));
    const outcome = (call) => call.then(() => 'answered', (error) => String(error));
    (async () => {
      await bridge.invoke('plugin:event|listen', { event: 'deep', target: { kind: 'Any' }, handler });
      const refused = [
        await outcome(bridge.invoke('plugin:event|emit', { event: 'deep', payload: deep })),
        await outcome(bridge.invoke('plugin:shell|open', { path: deep })),
        await outcome(bridge.invoke('download_product', { params: deep })),
      ];
      await bridge.invoke('plugin:event|emit', { event: 'deep', payload: 'shallow' });
      const library = await outcome(bridge.invoke('get_library'));
      done({ refused, heard, library });
    })().catch((error) => done({ error: String(error) }));`);
  assert.equal(result.error, undefined);
  const commands = ['plugin:event|emit', 'plugin:shell|open', 'download_product'];
  commands.forEach((command, i) =>
    assert.ok(
      result.refused[i].startsWith(`invalid args for command \`${command}\`: recursion limit exceeded at line 1 column `),
      result.refused[i],
    ),
  );
  assert.deepEqual(result.heard, ['shallow']);
  assert.equal(result.library, 'answered');
});

test('a failed load of the window away from the application keeps the application', async () => {
  await markDocument();
  // A user's click: the address goes to the opener once the load has failed.
  await clickLinkOnPage('https://unreachable.example/clicked');
  await waitFor(async () => opened().includes('https://unreachable.example/clicked'), 'the URL opener', kLookup);
  await stillTheApplication();
  assert.equal(opened().filter((a) => a === 'https://unreachable.example/clicked').length, 1);
});

test('a script cannot send the window elsewhere, nor reach the opener', async () => {
  await markDocument();
  const targets = [
    'https://unreachable.example/',
    `${siteOrigin}/script-target.html`,
    'about:blank',
    'data:text/html,<p>elsewhere</p>',
    'velnora://other/',
  ];
  for (const target of targets) {
    // Later than WebKit carries a user action through a timer: this is the page's own doing.
    await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       setTimeout(() => { location.href = arguments[0]; done(); }, 1500);`,
      target,
    );
    // A site that answers is asked before the window refuses its page.
    if (target.startsWith(siteOrigin))
      await waitFor(async () => requested.includes('/script-target.html'), 'the site to be asked');
    // A click after it: once its address has reached the opener, the window has dealt with
    // the script's navigation too.
    const marker = `https://unreachable.example/after-${requested.length}-${opened().length}`;
    await clickLinkOnPage(marker);
    await waitFor(async () => opened().includes(marker), 'the click after the script', kLookup);
    await stillTheApplication();
    assert.ok(!opened().includes(target), `${target} must not be opened: ${opened()}`);
  }
});

test('a framed site browses in its frame but cannot move the window', async () => {
  await markDocument();
  await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const frame = document.createElement('iframe');
     frame.id = 'bundles-frame';
     frame.src = arguments[0] + '/links.html';
     frame.style.cssText = 'position:fixed;left:0;top:60px;width:900px;height:400px;z-index:100000;background:#fff';
     frame.onload = () => done(true);
     document.body.appendChild(frame);`,
    siteOrigin,
  );
  const enterFrame = async () =>
    driver.switchTo().frame(await driver.findElement({ id: 'bundles-frame' }));
  await enterFrame();
  try {
    // A link asking for the whole window: the window stays, the address goes to the opener.
    await driver.findElement({ id: 'top' }).click();
    await waitFor(async () => opened().includes(`${siteOrigin}/top-target.html`), 'the top link at the opener');
    // The driver forgets the frame once the whole window was asked for; the frame is unchanged.
    await driver.switchTo().defaultContent();
    await enterFrame();
    assert.equal(await driver.executeScript('return location.pathname;'), '/links.html');
    // A link asking for a new window: no window opens, the address goes to the opener.
    await driver.findElement({ id: 'blank' }).click();
    await waitFor(async () => opened().includes(`${siteOrigin}/new-window.html`), 'the new-window link at the opener');
    // A link inside the site still opens in the frame.
    await driver.findElement({ id: 'inside' }).click();
    await waitFor(
      async () => (await driver.executeScript('return location.pathname;')) === '/inside.html',
      'the frame to show the inside page',
    );
  } finally {
    await driver.switchTo().defaultContent();
  }
  await stillTheApplication();
  assert.ok(!opened().includes(`${siteOrigin}/inside.html`));
  await driver.executeScript('document.getElementById("bundles-frame").remove();');
});

test("the mouse's back and forward buttons step through the page's history", async () => {
  await driver.executeScript('history.pushState({}, "", "/library");');
  assert.equal(await driver.getCurrentUrl(), `${APP_ORIGIN}/library`);
  const window = execFileSync('xdotool', ['search', '--name', '^Velnora Installer$'], { encoding: 'utf8' })
    .trim()
    .split('\n')[0];
  const press = (button) =>
    execFileSync('xdotool', ['mousemove', '--window', window, '500', '300', 'click', String(button)]);

  press(8);
  await waitFor(async () => (await driver.getCurrentUrl()) === `${APP_ORIGIN}/`, 'the back button to go back');
  press(9);
  await waitFor(
    async () => (await driver.getCurrentUrl()) === `${APP_ORIGIN}/library`,
    'the forward button to go forward',
  );
  assert.equal(await pageRendered(), true);
});
