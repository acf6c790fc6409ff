// The library page of the built page in headless Chromium, with the test
// bridge standing in for the installer core and the catalogue answered by the
// test itself. The clock stands still unless a test moves it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { product } from '../fixtures.js';
import { dist, openPage, shotsDir, startBrowser, stopBrowser, style, tick } from './browser-session.mjs';

before(async () => {
  await startBrowser();
  await startCatalogueService();
});
after(async () => {
  await stopBrowser();
  await catalogueService.close?.();
});

const root = fileURLToPath(new URL('../../../', import.meta.url));
const LOGO = readFileSync(join(root, 'ui/src/assets/VLNLogo.png')).toString('base64');
const ICON = readFileSync(join(root, 'config/icons/128x128.png')).toString('base64');
// The page's default settings, as dist/ is built.
const CATALOGUE_URL = 'https://catalogue.velnora.example/products';
const SECOND_SITE = 'https://audio.velnora.example';

// Runs in the page after the test core is in place. The library the core
// holds survives a reload (as config.json would), and every native call is
// recorded, also across reloads; the page itself stores nothing.
function coreSetup(start) {
  const core = window.__testCore;
  const saved = sessionStorage.getItem('test-library');
  core.library = saved ? JSON.parse(saved) : start.library;
  core.folders = start.folders ?? {};
  core.images = start.images ?? {};
  const inner = window.__VELNORA_BRIDGE__;
  window.__VELNORA_BRIDGE__ = Object.freeze({
    invoke(command, args, options) {
      const answer = inner.invoke(command, args, options);
      if (!command.startsWith('plugin:event')) {
        const calls = JSON.parse(sessionStorage.getItem('test-calls') ?? '[]');
        calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
        sessionStorage.setItem('test-calls', JSON.stringify(calls));
      }
      sessionStorage.setItem('test-library', JSON.stringify(core.library));
      return answer;
    },
    transformCallback: inner.transformCallback,
  });
}

async function openLibrary(start) {
  const opened = await openPage(dist.origin, '/library', coreSetup, start);
  await opened.page.getByTestId('library-list').waitFor();
  await tick(opened.page, 100);
  return opened.page;
}

const callsOf = async (page, command) =>
  (await page.evaluate(() => JSON.parse(sessionStorage.getItem('test-calls') ?? '[]'))).filter((call) => call.command === command);

const listedNames = (page) => page.getByTestId('library-list').locator('.MuiCard-root > div > div > p').allTextContents();

const shot = (page, name) => page.screenshot({ path: join(shotsDir, `library-${name}.png`) });

const box = (locator) => locator.boundingBox();

async function chooseFilter(page, name) {
  await page.getByRole('combobox').click();
  await tick(page, 300);
  await page.getByRole('option', { name }).click();
  await tick(page, 300);
}

const progress = (id, value, name = 'Drum Kit', tag = 'sdk') => ({
  id,
  product_name: name,
  tag,
  progress: value,
  status: 200,
  statusMessage: 'Installing...',
});

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__testCore.emit(e, p), [event, payload]);

// The maker's catalogue service, on loopback: each test's page is sent to its
// own path by a redirect from the catalogue's address, so the page's request
// crosses origins for real and the answer passes the browser's CORS check.
const catalogueService = { answers: new Map(), requests: [] };

async function startCatalogueService() {
  const server = createServer(async (request, response) => {
    catalogueService.requests.push({ method: request.method, path: request.url, headers: request.headers });
    const entry = catalogueService.answers.get(request.url);
    if (!entry) return response.writeHead(404).end();
    await entry.held;
    const { status = 200, body, cors = true } = entry.answer;
    response.writeHead(status, { 'Content-Type': 'application/json', ...(cors && { 'Access-Control-Allow-Origin': '*' }) });
    response.end(typeof body === 'string' ? body : JSON.stringify(body));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  catalogueService.origin = `http://127.0.0.1:${server.address().port}`;
  catalogueService.close = () => new Promise((resolve) => server.close(resolve));
  // A port that nobody listens on any more.
  const closed = createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  catalogueService.unreachable = `http://127.0.0.1:${closed.address().port}/products`;
  await new Promise((resolve) => closed.close(resolve));
}

let nextCatalogue = 0;

// Points the page's catalogue address at an answer; the answer waits for `release`.
async function serveCatalogue(page, answer) {
  const path = `/products/${++nextCatalogue}`;
  let release;
  const held = new Promise((resolve) => (release = resolve));
  catalogueService.answers.set(path, { answer, held });
  const location = answer === 'unreachable' ? catalogueService.unreachable : catalogueService.origin + path;
  await page.route(CATALOGUE_URL, (route) =>
    route.fulfill({ status: 307, headers: { Location: location, 'Access-Control-Allow-Origin': '*' } }),
  );
  return { requests: () => catalogueService.requests.filter((request) => request.path === path), release };
}

const toasts = (page) => page.locator('.p-toast-message');

// Where "Select Path" and the path beside it stand in the open dialog: the button's size
// and the number of lines its label takes, the path's box, whether anything of the path is
// cut off or reaches past the dialog's content, and the height of a one-line button there.
const pickerGeometry = (dialog) =>
  dialog.evaluate((surface) => {
    const button = [...surface.querySelectorAll('button')].find((b) => b.textContent === 'Select Path');
    const label = document.createRange();
    label.selectNodeContents([...button.childNodes].find((node) => node.nodeType === Node.TEXT_NODE));
    const lines = new Set([...label.getClientRects()].map((rect) => Math.round(rect.top))).size;
    const path = button.nextElementSibling;
    const content = path.closest('.MuiDialogContent-root');
    const inner = content.getBoundingClientRect().right - parseFloat(getComputedStyle(content).paddingRight);
    const buttonBox = button.getBoundingClientRect();
    const pathBox = path.getBoundingClientRect();
    const lineHeight = parseFloat(getComputedStyle(path).lineHeight);
    return {
      button: { width: buttonBox.width, height: buttonBox.height, lines },
      oneLineButton: [...surface.querySelectorAll('button')].find((b) => b.textContent === 'Abort').getBoundingClientRect().height,
      path: {
        text: path.textContent,
        gap: Math.round(pathBox.left - buttonBox.right),
        lines: Math.round(pathBox.height / lineHeight),
        cut: path.scrollWidth > path.clientWidth || pathBox.right > inner + 0.5,
      },
    };
  });

// Every line the tag filter draws around itself: borders and outlines that are not
// transparent, on the filter and everything inside it.
const filterLines = (page) =>
  page.getByRole('combobox').evaluate((combobox) => {
    const control = combobox.closest('.MuiFormControl-root');
    const visible = (width, style, color) => parseFloat(width) > 0 && style !== 'none' && !/rgba\(.*, 0\)$|transparent/.test(color);
    const lines = [];
    for (const element of [control, ...control.querySelectorAll('*')]) {
      if (!element.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      const computed = getComputedStyle(element);
      for (const side of ['top', 'right', 'bottom', 'left']) {
        const [width, style, color] = ['width', 'style', 'color'].map((part) => computed.getPropertyValue(`border-${side}-${part}`));
        if (visible(width, style, color)) lines.push(`${element.tagName} border-${side} ${width} ${color}`);
      }
      if (visible(computed.outlineWidth, computed.outlineStyle, computed.outlineColor))
        lines.push(`${element.tagName} outline ${computed.outlineWidth} ${computed.outlineColor}`);
    }
    return lines;
  });

describe('the library page', () => {
  it('lays out both columns at 1000 x 600, only the list box scrolls, and a narrow window scrolls sideways', async () => {
    const library = {};
    for (const key of ['a', 'b', 'c', 'd', 'e', 'f', 'g']) library[key] = { ...product(key, `/audio/${key}`), image_path: `/tmp/${key}.jpg` };
    const page = await openLibrary({ library, images: { '/tmp/a.jpg': LOGO, '/tmp/b.jpg': ICON } });
    await emit(page, 'download-progress', progress('d1', 50));
    await page.getByText('DOWNLOADING').waitFor();
    await tick(page, 300);

    const left = await box(page.getByTestId('library-list').locator('..'));
    const card = page.locator('.MuiCard-root').first();
    assert.deepEqual(await box(card), { x: 0, y: 0, width: 1000, height: 600 });
    assert.equal(left.width, 400);
    const details = page.locator('img[alt=""]').locator('../../..');
    assert.equal((await box(details)).width, 600);

    // The list box takes what is left above its 16 px margin and the column's padding.
    const list = page.getByTestId('library-list');
    const listBox = await box(list);
    assert.ok(listBox.height < 480, `the list box gives way: ${listBox.height}`);
    assert.equal(Math.round(listBox.y + listBox.height + 16 + 16), 600);
    assert.equal(listBox.width, 400 - 32);
    assert.deepEqual(await style(list, 'overflow-y', 'overflow-x', 'border-top'), {
      'overflow-y': 'scroll',
      'overflow-x': 'hidden',
      'border-top': '2px solid rgb(0, 0, 0)',
    });
    const scrolls = await page.evaluate(() => ({
      document: document.scrollingElement.scrollHeight,
      list: (({ scrollHeight, clientHeight }) => scrollHeight > clientHeight)(document.querySelector('[data-testid="library-list"]')),
    }));
    assert.deepEqual(scrolls, { document: 600, list: true });

    // Every card keeps its full height: nothing of it is cut off.
    const cards = await list.locator('.MuiCard-root').evaluateAll((elements) =>
      elements.map((element) => ({ cut: element.scrollHeight > element.clientHeight, height: element.offsetHeight, width: element.offsetWidth })),
    );
    assert.equal(cards.length, 8);
    const inner = await list.evaluate((element) => element.clientWidth);
    for (const measured of cards) assert.deepEqual(measured, { cut: false, height: measured.height, width: inner - 16 });
    const itemImage = list.locator('img').first();
    assert.equal((await box(itemImage)).width, 70);
    assert.equal(await itemImage.getAttribute('src'), `data:image/png;base64,${LOGO}`);
    // The list box scrolls to the download card, which is whole.
    await list.evaluate((element) => (element.scrollTop = element.scrollHeight));
    const downloadCard = await box(page.locator('.pulse-bg'));
    assert.ok(downloadCard.y + downloadCard.height <= listBox.y + listBox.height, 'the download card is reached by scrolling');

    // The logo: 10 % of the window high, at the right edge of the column's content.
    const logo = await box(page.locator('img[alt=""]'));
    assert.equal(Math.round(logo.height), 60);
    assert.equal(Math.round(logo.x + logo.width), 1000 - 32);
    const link = page.locator('a[target="_blank"]');
    assert.deepEqual(
      [await link.getAttribute('href'), await link.getAttribute('rel')],
      [`${SECOND_SITE}/shop`, 'noopener noreferrer'],
    );
    await shot(page, 'layout');

    await page.setViewportSize({ width: 700, height: 600 });
    await tick(page, 100);
    assert.equal((await box(card)).width, 900);
    const sideways = await page.evaluate(() => {
      window.scrollTo(150, 0);
      return { width: document.scrollingElement.scrollWidth, x: window.scrollX };
    });
    assert.deepEqual(sideways, { width: 900, x: 150 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await shot(page, 'narrow');
    await page.setViewportSize({ width: 1000, height: 600 });
    await page.close();
  });

  it('filters the list by tag and keeps the selected product on screen', async () => {
    const tagged = (key, tag, image) => ({ ...product(key, `/audio/${key}`), tag, image_path: image ?? '' });
    const library = {
      a: tagged('a', 'sdk', '/tmp/a.jpg'),
      b: tagged('b', 'plugin', '/tmp/b.jpg'),
      c: tagged('c', 'SDK'),
      d: tagged('d', 'xsdkx'),
      e: tagged('e', ''),
      f: tagged('f', 'all'),
    };
    const page = await openLibrary({ library, images: { '/tmp/a.jpg': LOGO, '/tmp/b.jpg': ICON } });
    const every = ['Product a', 'Product b', 'Product c', 'Product d', 'Product e', 'Product f'];
    assert.deepEqual(await listedNames(page), every);
    assert.equal(await page.getByText('Loading image...').count(), 0, 'nothing is selected yet');

    const chip = (name) => page.getByTestId('library-list').getByText(name, { exact: true }).locator('..').locator('.MuiChip-root');
    assert.deepEqual(
      await style(chip('Product a'), 'background-color', 'color', 'font-size'),
      { 'background-color': 'rgb(83, 182, 197)', color: 'rgb(255, 255, 255)', 'font-size': '11.2px' },
    );
    assert.equal(await chip('Product f').textContent(), 'All');
    assert.equal((await style(chip('Product f'), 'background-color'))['background-color'], 'rgb(45, 45, 45)');
    assert.equal(await chip('Product e').textContent(), '');
    assert.equal(await chip('Product c').textContent(), '');
    // The closed filter shows the chip of its value.
    assert.equal(await page.getByRole('combobox').textContent(), 'All');

    const readsAtStart = (await callsOf(page, 'read_image_file')).length;
    assert.equal(readsAtStart, 6);
    await page.getByRole('combobox').click();
    await tick(page, 300);
    assert.deepEqual(await page.getByRole('option').allTextContents(), ['All', 'Sound Design Kit', 'Audio Plugin', 'Sound Booster']);
    await shot(page, 'filter-menu');
    await page.getByRole('option', { name: 'Sound Design Kit' }).click();
    await tick(page, 300);
    assert.deepEqual(await listedNames(page), ['Product a', 'Product d']);
    await chooseFilter(page, 'Audio Plugin');
    assert.deepEqual(await listedNames(page), ['Product b']);
    await chooseFilter(page, 'All');
    assert.deepEqual(await listedNames(page), every);

    // Each item shows its own product's cover after the filter changes; one read per showing.
    const src = (name) => page.getByTestId('library-list').getByText(name, { exact: true }).locator('../..').locator('img').getAttribute('src');
    assert.equal(await src('Product a'), `data:image/png;base64,${LOGO}`);
    assert.equal(await src('Product b'), `data:image/png;base64,${ICON}`);
    assert.equal(await src('Product c'), null);
    assert.equal(await page.getByTestId('library-list').getByAltText('Loaded from filesystem').count(), 6);
    const readsAfterFilters = (await callsOf(page, 'read_image_file')).length;
    // Items that stay shown keep their image; each one shown again reads anew.
    assert.equal(readsAfterFilters, 6 + 1 + 5);
    // Renders of the validity poll read nothing again.
    await tick(page, 4500);
    assert.equal((await callsOf(page, 'read_image_file')).length, readsAfterFilters);

    await page.getByText('Product a', { exact: true }).click();
    const heading = page.getByRole('heading', { name: 'Product a' });
    await heading.waitFor();
    await chooseFilter(page, 'Audio Plugin');
    assert.deepEqual(await listedNames(page), ['Product b']);
    assert.equal(await heading.count(), 1, 'the hidden product stays selected');
    await shot(page, 'filtered-selected');
    await page.getByTestId('library-list').getByText('Product b', { exact: true }).click();
    await page.getByRole('heading', { name: 'Product b' }).waitFor();
    await shot(page, 'details');
    await page.close();
  });

  it('reconnects a folder, with the chosen path outliving the dialog, and opens the new folder', async () => {
    const library = { a: product('a', '/gone/a'), b: product('b', '/gone/b') };
    library.a.image_path = '/tmp/a.jpg';
    const page = await openLibrary({ library, images: { '/tmp/a.jpg': LOGO }, folders: { '/audio/a': true } });
    await page.getByText('Product a', { exact: true }).click();
    await tick(page, 2500);
    await page.getByRole('button', { name: 'Search' }).click();
    await tick(page, 300);
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.getByRole('heading').textContent(), 'Reconnect Asset Folder');
    assert.deepEqual(await dialog.getByRole('button').allTextContents(), ['Select Path']);

    // Closing the picker without a choice changes nothing.
    await dialog.getByRole('button', { name: 'Select Path' }).click();
    await tick(page, 100);
    assert.deepEqual(await dialog.getByRole('button').allTextContents(), ['Select Path']);
    await page.evaluate(() => (window.__testCore.chosenFolder = '/audio/a'));
    await dialog.getByRole('button', { name: 'Select Path' }).click();
    await dialog.getByText('/audio/a').waitFor();
    assert.deepEqual(await dialog.getByRole('button').allTextContents(), ['Select Path', 'Set Path', 'Abort']);
    assert.deepEqual(await style(dialog.getByRole('button', { name: 'Set Path' }), 'background-color', 'width', 'margin-right'), {
      'background-color': 'rgb(83, 182, 74)',
      width: '130px',
      'margin-right': '8px',
    });
    const surface = await box(page.locator('.MuiDialog-paper'));
    assert.equal(surface.width, 600);
    await shot(page, 'reconnect');

    // Abort, Escape and the backdrop close it; the path is still there on reopening.
    for (const close of [
      () => dialog.getByRole('button', { name: 'Abort' }).click(),
      () => page.keyboard.press('Escape'),
      () => page.mouse.click(20, 20),
    ]) {
      await close();
      await tick(page, 300);
      assert.equal(await page.getByRole('dialog').count(), 0);
      await page.getByRole('button', { name: 'Search' }).click();
      await tick(page, 300);
      assert.equal(await dialog.getByText('/audio/a').count(), 1);
    }
    await page.keyboard.press('Escape');
    await tick(page, 300);

    // Another product selected: Set Path re-points the product now shown.
    await page.getByText('Product b', { exact: true }).click();
    await page.getByRole('heading', { name: 'Product b' }).waitFor();
    await page.getByRole('button', { name: 'Search' }).click();
    await tick(page, 300);
    const loads = (await callsOf(page, 'get_library')).length;
    await dialog.getByRole('button', { name: 'Set Path' }).click();
    await tick(page, 300);
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual((await callsOf(page, 'change_install_path')).map((call) => call.args), [
      { params: { productKey: 'b', newInstallPath: '/audio/a' } },
    ]);
    assert.equal((await callsOf(page, 'get_library')).length, loads + 1);

    // The panel follows the reloaded record: the next poll finds the folder, and Open opens it.
    await tick(page, 2500);
    await page.getByRole('button', { name: 'Open' }).click();
    assert.deepEqual((await callsOf(page, 'open_folder')).map((call) => call.args), [{ path: '/audio/a' }]);

    for (const [label, path] of [
      ['BULA', '/terms-conditions'],
      ['EULA', '/eula'],
    ]) {
      await page.getByRole('button', { name: label }).click();
      assert.deepEqual((await callsOf(page, 'plugin:shell|open')).at(-1).args, { path: SECOND_SITE + path });
    }
    await page.close();
  });

  it('removes an installation with and without its files, then reloads on the library page', async () => {
    const library = { a: product('a', '/audio/a'), b: product('b', '/audio/b'), c: product('c', '/audio/c') };
    const page = await openLibrary({ library });
    const removeDialog = async () => {
      await page.getByRole('button', { name: 'Remove installation' }).click();
      await tick(page, 300);
      return page.getByRole('dialog');
    };
    await page.getByText('Product a', { exact: true }).click();
    let dialog = await removeDialog();
    assert.equal(await dialog.getByRole('heading').textContent(), 'Remove Installation');
    const checkbox = dialog.getByRole('checkbox', { name: 'Delete the referenced Folder' });
    assert.equal(await checkbox.isChecked(), true);
    await checkbox.uncheck();
    await shot(page, 'remove');
    await dialog.getByRole('button', { name: 'Abort' }).click();
    await tick(page, 300);
    dialog = await removeDialog();
    assert.equal(await checkbox.isChecked(), true, 'closing ticks the box again');
    await checkbox.uncheck();

    await page.evaluate(() => (window.notReloaded = true));
    await Promise.all([page.waitForEvent('load'), dialog.getByRole('button', { name: 'Delete' }).click()]);
    await page.getByTestId('library-list').waitFor();
    await tick(page, 100);
    assert.equal(await page.evaluate(() => window.notReloaded), undefined);
    assert.equal(new URL(page.url()).pathname, '/library');
    assert.deepEqual(await listedNames(page), ['Product b', 'Product c']);
    assert.equal(await page.getByRole('heading').count(), 0, 'nothing is selected after the reload');
    await shot(page, 'after-remove');

    await page.getByText('Product b', { exact: true }).click();
    dialog = await removeDialog();
    await Promise.all([page.waitForEvent('load'), dialog.getByRole('button', { name: 'Delete' }).click()]);
    await page.getByTestId('library-list').waitFor();
    assert.deepEqual((await callsOf(page, 'delete_installation')).map((call) => call.args.params), [
      { installPath: '/audio/a', product_key: 'a', delete_files: false },
      { installPath: '/audio/b', product_key: 'b', delete_files: true },
    ]);
    await tick(page, 100);
    assert.deepEqual(await listedNames(page), ['Product c']);
    await page.close();
  });

  it('keeps "Select Path" 130 px wide on one line beside a 300-character path, in both dialogs and window sizes', async () => {
    const longPath = `/home/someone/${'Sample Libraries/Drums-and-Percussion_'.repeat(8)}`.slice(0, 299) + 'x';
    assert.equal(longPath.length, 300);
    const library = { a: product('a', '/gone/a') };
    const page = await openLibrary({ library });
    await page.evaluate((folder) => (window.__testCore.chosenFolder = folder), longPath);
    (await serveCatalogue(page, { body: [{ productKey: 'drum-kit', name: 'Drum Kit', tag: 'sdk', size: '1.20 GB' }] })).release();
    await page.getByText('Product a', { exact: true }).click();
    await page.getByRole('heading', { name: 'Product a' }).waitFor();

    const dialogs = {
      download: async () => {
        await page.getByRole('button', { name: 'Add Product' }).click();
        await page.getByRole('dialog').getByRole('button', { name: /Drum Kit/ }).click();
        await tick(page, 400);
      },
      reconnect: async () => {
        await page.getByRole('button', { name: 'Search' }).click();
        await tick(page, 300);
      },
    };
    for (const [width, height] of [
      [1000, 600],
      [800, 500],
    ]) {
      await page.setViewportSize({ width, height });
      for (const [name, open] of Object.entries(dialogs)) {
        await open();
        const dialog = page.getByRole('dialog');
        await dialog.getByRole('button', { name: 'Select Path' }).click();
        await dialog.getByText(longPath).waitFor();
        await tick(page, 100);
        const measured = await pickerGeometry(dialog);
        const where = `${name} dialog at ${width} x ${height}`;
        assert.deepEqual(measured.button, { width: 130, height: measured.oneLineButton, lines: 1 }, where);
        assert.equal(measured.path.text, longPath, where);
        assert.equal(measured.path.gap, 8, where);
        assert.equal(measured.path.cut, false, `${where}: the path stays inside the dialog`);
        assert.ok(measured.path.lines >= 3, `${where}: the path wraps (${measured.path.lines} lines)`);
        await shot(page, `select-path-${name}-${width}x${height}`);
        await page.keyboard.press('Escape');
        await tick(page, 300);
      }
    }
    await page.setViewportSize({ width: 1000, height: 600 });
    await page.close();
  });

  it('draws no line around the tag filter at rest, under the pointer, when focused or after a choice', async () => {
    const page = await openLibrary({ library: { a: product('a', '/audio/a') } });
    const filter = page.getByRole('combobox');
    assert.deepEqual(await filterLines(page), [], 'at rest');
    await filter.hover();
    assert.deepEqual(await filterLines(page), [], 'under the pointer');
    await page.mouse.move(0, 0);
    await filter.focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await filter.evaluate((element) => element === document.activeElement), true);
    assert.deepEqual(await filterLines(page), [], 'focused from the keyboard');
    await chooseFilter(page, 'Sound Design Kit');
    assert.equal(await filter.evaluate((element) => element === document.activeElement), true, 'the choice leaves it focused');
    assert.deepEqual(await filterLines(page), [], 'after a choice');
    await filter.hover();
    assert.deepEqual(await filterLines(page), [], 'after a choice, under the pointer');
    await shot(page, 'filter-after-choice');
    await page.close();
  });

  it('tells the user when the core refuses a change or a removal, and shows the library it holds', async () => {
    const library = { a: product('a', '/gone/a'), b: product('b', '/audio/b') };
    const page = await openLibrary({ library });
    await page.evaluate(() => {
      const core = window.__testCore;
      core.refusals = { change_install_path: 'Failed to acquire lock!', delete_installation: 'Failed to acquire lock!' };
      core.chosenFolder = '/audio/a';
      // Another window changed the library meanwhile: the page must show it.
      core.library.c = { ...core.library.b, product_key: 'c', product_name: 'Product c' };
      window.notReloaded = true;
    });
    await page.getByText('Product a', { exact: true }).click();
    await page.getByRole('button', { name: 'Search' }).click();
    await tick(page, 300);
    await page.getByRole('button', { name: 'Select Path' }).click();
    await page.getByRole('button', { name: 'Set Path' }).click();
    await tick(page, 400);
    const notice = toasts(page).filter({ hasText: 'Failed to acquire lock!' });
    assert.equal(await notice.count(), 1);
    assert.equal(await notice.evaluate((e) => e.classList.contains('p-toast-message-error')), true);
    assert.deepEqual(await listedNames(page), ['Product a', 'Product b', 'Product c']);
    await shot(page, 'refused-change');
    await tick(page, 3500);

    await page.getByRole('button', { name: 'Remove installation' }).click();
    await tick(page, 300);
    await page.getByRole('button', { name: 'Delete' }).click();
    await tick(page, 400);
    assert.equal(await notice.count(), 1);
    assert.equal(await page.evaluate(() => window.notReloaded), true, 'the page is not reloaded');
    assert.equal(await page.getByRole('heading', { name: 'Product a' }).count(), 1);
    assert.equal((await callsOf(page, 'get_library')).length, 3);
    await shot(page, 'refused-remove');
    await page.close();
  });

  it('adds a product from the catalogue and follows its card to the end', async () => {
    const library = { a: product('a', '/audio/a') };
    const page = await openLibrary({ library });
    const catalogue = await serveCatalogue(page, {
      body: [
        { productKey: 'a', name: 'Product a', tag: 'sdk', size: '1.00 GB' },
        { productKey: 'drum-kit', name: 'Drum Kit', tag: 'sdk', size: '1.20 GB' },
        { productKey: 'bass-boost', name: 'Bass Booster', tag: 'booster', size: '300.00 MB' },
      ],
    });
    await page.getByRole('button', { name: 'Add Product' }).click();
    await tick(page, 300);
    const list = page.getByRole('dialog');
    await list.getByText('Loading products...').waitFor();
    await shot(page, 'catalogue-loading');
    catalogue.release();
    await list.getByRole('button', { name: /Drum Kit/ }).waitFor();
    assert.deepEqual(await list.getByRole('button').allTextContents(), [
      'Drum KitSound Design Kit1.20 GB',
      'Bass BoosterSound Booster300.00 MB',
      'Close',
    ]);
    // One plain GET, with no preflight and no credentials.
    const [request, ...more] = catalogue.requests();
    assert.deepEqual(more, []);
    assert.equal(request.method, 'GET');
    assert.equal(request.headers['content-type'], undefined);
    assert.equal(request.headers.cookie, undefined);
    await shot(page, 'catalogue');

    await list.getByRole('button', { name: /Drum Kit/ }).click();
    await tick(page, 400);
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.getByRole('heading').textContent(), 'Drum Kit');
    assert.deepEqual(await dialog.getByRole('button').allTextContents(), ['Select Path', 'Download', 'Abort']);
    await dialog.getByRole('button', { name: 'Download' }).click();
    await tick(page, 300);
    const warning = toasts(page).filter({ hasText: 'Select a path before installing' });
    assert.equal(await warning.evaluate((e) => e.classList.contains('p-toast-message-warn')), true);
    assert.equal(await dialog.getByRole('heading').textContent(), 'Drum Kit');
    await page.evaluate(() => (window.__testCore.chosenFolder = '/audio'));
    await dialog.getByRole('button', { name: 'Select Path' }).click();
    await dialog.getByText('/audio', { exact: true }).waitFor();
    await shot(page, 'download-dialog');
    await dialog.getByRole('button', { name: 'Download' }).click();
    await tick(page, 300);
    assert.equal(await page.getByRole('dialog').count(), 0);

    const [call] = await callsOf(page, 'download_product');
    const id = call.args.params.downloadId;
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(call.args.params, { downloadId: id, installDir: '/audio', productKey: 'drum-kit' });
    const card = page.locator('.pulse-bg');
    assert.deepEqual((await card.locator('p, span, h6').allTextContents()).filter(Boolean), ['0%', 'Drum Kit', 'Sound Design Kit', 'Initializing...']);
    await page.getByText('DOWNLOADING').waitFor();

    await emit(page, 'download-progress', progress(id, 12.5));
    await card.getByText('13%').waitFor();
    await card.getByText('Installing...').waitFor();
    // The bar fills an eighth of its track once its transition has run.
    await page.waitForFunction(() => {
      const track = document.querySelector('.pulse-bg .MuiLinearProgress-root').getBoundingClientRect();
      const bar = document.querySelector('.pulse-bg .MuiLinearProgress-bar').getBoundingClientRect();
      return Math.abs(bar.right - track.left - track.width / 8) < 0.5;
    });
    await shot(page, 'download-card');

    await page.evaluate((key) => {
      const core = window.__testCore;
      core.library[key] = { ...core.library.a, product_key: key, product_name: 'Drum Kit' };
    }, 'drum-kit');
    await emit(page, 'done_adding_product', { downloadId: id, status: 200, message: 'Downloaded Drum Kit' });
    await toasts(page).filter({ hasText: 'Downloaded Drum Kit' }).waitFor();
    await tick(page, 100);
    assert.equal(await card.count(), 0);
    assert.equal(await page.getByText('DOWNLOADING').count(), 0);
    assert.deepEqual(await listedNames(page), ['Product a', 'Drum Kit']);

    // Drum Kit is installed now: the next opening offers only the booster.
    await page.getByRole('button', { name: 'Add Product' }).click();
    await list.getByRole('button', { name: /Bass Booster/ }).waitFor();
    assert.equal(await list.getByRole('button', { name: /Drum Kit/ }).count(), 0);
    await list.getByRole('button', { name: 'Close' }).click();
    await tick(page, 300);
    assert.equal(await page.getByRole('dialog').count(), 0);
    await page.close();
  });

  it('tells the user why the catalogue gave no list, and says when everything is installed', async () => {
    const cases = [
      ['unreachable', 'cannot be reached'],
      [{ status: 503, body: 'down' }, 'HTTP status 503'],
      [{ body: '{"products": []}' }, 'not a list'],
      [{ body: [{ productKey: 'x', name: 'X', tag: 'sdk' }] }, 'no text "size"'],
      [{ body: [], cors: false }, 'cannot be reached'],
    ];
    for (const [answer, reason] of cases) {
      const page = await openLibrary({ library: {} });
      const catalogue = await serveCatalogue(page, answer);
      catalogue.release();
      await page.getByRole('button', { name: 'Add Product' }).click();
      const notice = toasts(page).filter({ hasText: reason });
      await notice.waitFor();
      assert.equal(await notice.evaluate((e) => e.classList.contains('p-toast-message-error')), true);
      await tick(page, 300);
      assert.equal(await page.getByRole('dialog').count(), 0, `no list after ${reason}`);
      if (answer === 'unreachable') await shot(page, 'catalogue-unreachable');
      await page.close();
    }

    const page = await openLibrary({ library: { a: product('a', '/audio/a') } });
    (await serveCatalogue(page, { body: [{ productKey: 'a', name: 'Product a', tag: 'sdk', size: '1.00 GB' }] })).release();
    await page.getByRole('button', { name: 'Add Product' }).click();
    await page.getByRole('dialog').getByText('Every product is already installed.').waitFor();
    assert.equal(await page.getByRole('dialog').getByRole('button').count(), 1);
    await page.close();
  });

  it('keeps each download card with its download, and bounds the bar but not the label', async () => {
    const library = { a: product('a', '/audio/a'), p: { ...product('p', '/audio/p'), tag: 'plugin' } };
    const page = await openLibrary({ library });
    await chooseFilter(page, 'Audio Plugin');
    for (const id of ['d1', 'd2', 'd3']) await emit(page, 'download-progress', progress(id, 25, `Kit ${id}`, id === 'd2' ? 'all' : 'NEW'));
    await tick(page, 100);
    const names = () => page.locator('.pulse-bg p').allTextContents();
    const list = page.getByTestId('library-list');
    assert.deepEqual(await list.locator('.MuiCard-root > div > div > p, .MuiDivider-root, .pulse-bg p').allTextContents(), [
      'Product p',
      'DOWNLOADING',
      'Kit d1',
      'Kit d2',
      'Kit d3',
    ]);
    const chips = page.locator('.pulse-bg .MuiChip-root');
    assert.deepEqual(await chips.allTextContents(), ['', 'All', '']);
    assert.equal(await page.locator('.pulse-bg').first().evaluate((e) => e.getAnimations().map((a) => a.animationName).join()), 'pulseBackground');

    for (const [value, label, filled] of [
      [-5, '-5%', 0],
      [37.5, '38%', 0.375],
      [150, '150%', 1],
    ]) {
      await emit(page, 'download-progress', progress('d1', value, 'Kit d1', 'NEW'));
      const first = page.locator('.pulse-bg').first();
      await first.getByText(label, { exact: true }).waitFor();
      await page.waitForFunction((share) => {
        const track = document.querySelector('.pulse-bg .MuiLinearProgress-root').getBoundingClientRect();
        const bar = document.querySelector('.pulse-bg .MuiLinearProgress-bar').getBoundingClientRect();
        const visible = Math.max(0, Math.min(bar.right, track.right) - Math.max(bar.left, track.left));
        return Math.abs(visible - track.width * share) < 0.5;
      }, filled);
    }
    await shot(page, 'three-downloads');

    // The middle one ends: the others keep their elements, values and pulse.
    const marks = await page.locator('.pulse-bg').evaluateAll((cards) =>
      cards.map((card, index) => {
        card.dataset.mark = String(index);
        return card.getAnimations()[0].startTime;
      }),
    );
    await emit(page, 'done_adding_product', { downloadId: 'd2', status: 200, message: 'Downloaded Kit d2' });
    await tick(page, 100);
    assert.deepEqual(await names(), ['Kit d1', 'Kit d3']);
    const after = await page.locator('.pulse-bg').evaluateAll((cards) =>
      cards.map((card) => [card.dataset.mark, card.getAnimations()[0].startTime, card.querySelector('h6').textContent]),
    );
    assert.deepEqual(after, [
      ['0', marks[0], '150%'],
      ['2', marks[2], '25%'],
    ]);
    for (const id of ['d1', 'd3']) await emit(page, 'done_adding_product', { downloadId: id, status: 200, message: 'Done' });
    await tick(page, 100);
    assert.equal(await page.getByText('DOWNLOADING').count(), 0);
    assert.equal(await page.locator('style', { hasText: 'pulseBackground' }).count(), 0);
    await page.close();
  });
});
