// The built page in headless Chromium, served from loopback like the shell
// serves it, with a test bridge in place of the native side.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { product } from '../fixtures.js';
import {
  canvasHasPixels,
  dist,
  harness,
  openPage,
  shotsDir,
  startBrowser,
  stopBrowser,
  style,
  tick,
} from './browser-session.mjs';

before(startBrowser);
after(stopBrowser);

describe('the built page', () => {
  it('starts on the home page in Montserrat and the theme colours, all from its own origin', async () => {
    const { page, requests, responses } = await openPage(dist.origin, '/');
    await page.locator('canvas').waitFor();

    // The runtime fetches its module and the file, compiles the module (real
    // time, however long the machine takes), then draws on animation frames.
    const served = (path) => responses.find((response) => response.path === path);
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline && !(await canvasHasPixels(page))) {
      await page.clock.runFor(100);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.ok(await canvasHasPixels(page), 'the logo animation draws');
    assert.deepEqual(served('/rive.wasm'), { path: '/rive.wasm', status: 200, type: 'application/wasm' });
    assert.equal(served('/Velnora_Logo_Anim_1.0.riv')?.status, 200);

    // Past the intro, the tiles take clicks.
    await tick(page, 2300);
    const button = page.getByRole('button', { name: 'Library' });
    assert.deepEqual(await style(button, 'background-color', 'color', 'text-transform', 'font-family'), {
      'background-color': 'rgb(240, 240, 240)',
      color: 'rgb(13, 13, 13)',
      'text-transform': 'uppercase',
      'font-family': 'Montserrat, sans-serif',
    });
    await button.hover();
    assert.equal((await style(button, 'background-color'))['background-color'], 'rgb(240, 240, 240)');
    assert.equal((await style(page.locator('body'), 'margin'))['margin'], '0px');

    await page.evaluate(() => document.fonts.ready);
    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((face) => face.status === 'loaded').map((face) => face.weight),
    );
    assert.ok(loaded.includes('500') || loaded.includes('900'), `Montserrat faces loaded: ${loaded}`);
    const fontFiles = requests.filter((url) => url.includes('/assets/montserrat-'));
    assert.ok(fontFiles.length > 0 && fontFiles.every((url) => /montserrat-latin-(ext-)?\d00-normal-[\w-]{8}\.woff2$/.test(url)), fontFiles.join());

    // The update check, a GET of the latest-version endpoint's root, is the one request off the origin.
    assert.deepEqual(
      requests.filter((url) => !url.startsWith(dist.origin + '/')).map((url) => new URL(url).pathname),
      ['/'],
      'no other request leaves the page origin',
    );
    // The tiles' fades run on the real clock: let it run until they have ended.
    await page.mouse.move(0, 0);
    await page.clock.resume();
    await page.waitForFunction(() => document.getAnimations().length === 0);
    await page.screenshot({ path: join(shotsDir, 'home.png') });
    await page.close();
  });

  it('chooses the page by path, ignoring letter case and trailing slashes', async () => {
    for (const [path, expected] of [
      ['/LIBRARY//', 'library'],
      ['/free-audio-bundles/', 'Free-audio-bundles'],
      ['/library/extra', null],
      ['/index.html', null],
    ]) {
      const { page, warnings } = await openPage(dist.origin, path);
      await page.waitForLoadState('networkidle');
      if (expected === 'library') await page.getByTestId('library-list').waitFor({ state: 'attached' });
      else if (expected) await page.getByText(expected).waitFor();
      else {
        assert.equal(await page.locator('#root').textContent(), '', `${path} draws nothing`);
        assert.ok(warnings.some((text) => text.includes(path)), `a console warning names ${path}`);
      }
      await page.close();
    }
  });

  it('keeps the library model across pages and follows downloads through events', async () => {
    const { page } = await openPage(
      dist.origin,
      '/',
      (library) => {
        window.__testCore.library = library;
      },
      { a: product('a', '/audio/a'), b: { ...product('b', '/audio/b'), description: 'Drums recorded in a hall.' } },
    );
    // Past the home page's intro; the validity poll has been running meanwhile.
    await tick(page, 2300);
    await page.getByRole('button', { name: 'Library' }).click();
    assert.equal(new URL(page.url()).pathname, '/library');
    const list = page.getByTestId('library-list');
    const itemA = list.getByText('Product a', { exact: true });
    await itemA.click();
    await page.getByRole('heading', { name: 'Product a' }).waitFor();
    // No validity answer yet: the folder is offered for searching until the poll finds it.
    await page.getByRole('button', { name: 'Search' }).waitFor();
    await page.evaluate(() => {
      window.__testCore.folders = { '/audio/a': true };
    });
    await page.clock.runFor(2000);
    await page.getByRole('button', { name: 'Open' }).waitFor();
    await list.getByText('Product b', { exact: true }).click();
    await page.getByRole('heading', { name: 'Product b' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Search' }).count(), 1);

    const progress = { id: 'd1', product_name: 'Drum Kit', tag: 'sdk', status: 200, statusMessage: 'Installing...' };
    await page.evaluate((p) => window.__testCore.emit('download-progress', { ...p, progress: 50 }), progress);
    const card = page.locator('.pulse-bg');
    await card.getByText('50%').waitFor();
    assert.equal(await card.getByText('Installing...').count(), 1);
    // body2 (the description) is bold, body1 (the download's name) regular.
    const entry = card.getByText('Drum Kit');
    assert.equal((await style(page.getByText('Drums recorded in a hall.'), 'font-weight'))['font-weight'], '700');
    assert.equal((await style(entry, 'font-weight'))['font-weight'], '400');
    await page.evaluate(() => {
      window.__testCore.library.c = { ...window.__testCore.library.a, product_key: 'c', product_name: 'Drum Kit' };
      window.__testCore.emit('done_adding_product', { downloadId: 'd1', status: 200, message: 'Downloaded Drum Kit' });
    });
    await page.locator('.p-toast-message-success', { hasText: 'Downloaded Drum Kit' }).waitFor();
    await list.getByText('Drum Kit').waitFor();
    assert.equal(await card.count(), 0);
    assert.equal(await list.getByText('DOWNLOADING').count(), 0);
    await tick(page, 300);
    await page.screenshot({ path: join(shotsDir, 'library.png') });

    // Back to the start page and forward again: no new load, the data is there at once.
    const loads = await page.evaluate(() => window.__testCore.count('get_library'));
    await page.goBack();
    await page.getByRole('button', { name: 'Library' }).waitFor();
    await page.goForward();
    await list.getByText('Product a').waitFor();
    assert.equal(await page.evaluate(() => window.__testCore.count('get_library')), loads);
    await page.close();
  });

  it('shows notifications over an open dialog, in Montserrat at weight 900', async () => {
    const { page } = await openPage(harness.origin, '/');
    await page.getByRole('button', { name: 'Open dialog' }).click();
    await page.clock.runFor(300);
    const title = page.getByRole('heading', { name: 'Remove installation' });
    assert.deepEqual(await style(title, 'color', 'font-family'), {
      color: 'rgb(240, 240, 240)',
      'font-family': 'Montserrat, sans-serif',
    });
    const surface = page.locator('.MuiDialog-paper');
    assert.deepEqual(await style(surface, 'background-color', 'border-top-left-radius'), {
      'background-color': 'rgb(34, 34, 34)',
      'border-top-left-radius': '10px',
    });

    await page.getByRole('button', { name: 'Notify' }).click();
    await tick(page, 100);
    await page.getByRole('button', { name: 'Warn' }).click();
    await tick(page, 400);
    const notices = page.locator('.p-toast-message');
    assert.equal(await notices.count(), 2);
    const first = await notices.nth(0).boundingBox();
    const second = await notices.nth(1).boundingBox();
    assert.ok(second.y > first.y + first.height - 1, 'the second notice stands below the first');
    const onTop = await page.evaluate(({ x, y }) => !!document.elementFromPoint(x, y).closest('.p-toast-message'), {
      x: first.x + first.width / 2,
      y: first.y + first.height / 2,
    });
    assert.ok(onTop, 'the notice is drawn over the dialog');
    assert.deepEqual(await style(notices.nth(0).locator('.p-toast-detail'), 'font-family', 'font-weight'), {
      'font-family': 'Montserrat, sans-serif',
      'font-weight': '900',
    });
    assert.equal((await style(notices.nth(0), 'background-color'))['background-color'], 'rgb(200, 230, 201)');
    await page.screenshot({ path: join(shotsDir, 'dialog-notice.png') });

    // Each leaves 3,000 ms after its own appearance, then takes 300 ms to go.
    await tick(page, 2400);
    assert.equal(await notices.count(), 2);
    await tick(page, 400);
    assert.deepEqual(await notices.allTextContents(), ['Select a path before installing']);
    await tick(page, 200);
    assert.equal(await notices.count(), 0);
    await page.close();
  });
});
