// The application's main job in its real window, against the local maker service of the demo
// configuration: a product installed through the catalogue and the download dialog, opened,
// moved and reconnected, removed, kept when the folder named holds another product or the
// home; a failed installation; a catalogue that never answers; the update notice; the framed
// free audio bundles site. Each step checks what is on disk afterwards. Run through
// with-demo-build.sh, which names the demo's test build and service.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import {
  APP_ORIGIN,
  findByText,
  launchApp,
  screenshotter,
  startDemoService,
  STEP_MS,
  stop,
  waitFor,
  xpathLiteral,
} from './app-session.mjs';

const { VELNORA_APP, VELNORA_MAKER_SERVICE, VELNORA_DEMO_PORT, VELNORA_DEMO_SERVICE_DIR } = process.env;
const origin = `https://127.0.0.1:${VELNORA_DEMO_PORT}`;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velnora-main-job-'));
const products = path.join(work, 'products');
const moved = path.join(work, 'moved');
// Kept after the run beside the service's folder, for a look at each step.
const screenshots = path.join(path.dirname(VELNORA_DEMO_SERVICE_DIR ?? work), 'e2e-main-job-screenshots');
let service;
let session;
let driver;
let catalogue;

// The service of the demo, with the product whose second part is missing; resolves once it
// is ready.
const startService = (...extra) => startDemoService('--missing-part-product', ...extra);

function get(url) {
  const ca = fs.readFileSync(path.join(VELNORA_DEMO_SERVICE_DIR, 'test-ca.pem'));
  return new Promise((resolve, reject) => {
    https
      .get(url, { ca }, (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolve(Buffer.concat(chunks)));
      })
      .on('error', reject);
  });
}
const getJson = async (url) => JSON.parse(await get(url));

// The files (not folders) the product's parts hold, as unzip lists them.
async function partFiles(productKey) {
  const { urls } = await getJson(`${origin}/info?productKey=${productKey}`);
  const names = [];
  for (const [i, url] of urls.entries()) {
    const file = path.join(work, `part-${i}.zip`);
    fs.writeFileSync(file, await get(url));
    names.push(...execFileSync('unzip', ['-Z1', file], { encoding: 'utf8' }).split('\n').filter((n) => n && !n.endsWith('/')));
    fs.rmSync(file);
  }
  return names;
}

// Starts the application on the kept work folder (its library carries over between starts);
// the test build's folder picker answers `picked`; `env` adds to its environment.
async function launch(picked, env = {}) {
  await session?.close();
  session = await launchApp(VELNORA_APP, { work, env: { VELNORA_TEST_PICKED_FOLDER: picked, ...env } });
  ({ driver } = session);
}

const shoot = screenshotter(screenshots, () => driver);

// Clicks what `find` finds once it shows and nothing lies over it (the intro, a closing
// dialog).
async function clickWhenFree(find, what) {
  await waitFor(
    async () => {
      const element = await find();
      if (!element) return false;
      await element.click();
      return true;
    },
    what,
    STEP_MS,
  );
}

const press = (label) => clickWhenFree(() => findByText(driver, label), `"${label}" on the page`);

// Whether some displayed element's text holds `text`.
async function showing(text) {
  const found = await driver.findElements(By.xpath(`//*[contains(normalize-space(.), ${xpathLiteral(text)})]`));
  for (const element of found) if (await element.isDisplayed().catch(() => false)) return true;
  return false;
}

const library = () => JSON.parse(fs.readFileSync(path.join(session.appDir, 'config.json'), 'utf8')).product_library;

// Records, from now on, every download card the page shows and every notification it
// raises, so a card that comes and goes between two looks is still seen.
function watchPage() {
  return driver.executeScript(`
    window.__seen = { cards: [], toasts: [] };
    // Notifications of earlier steps may still be showing: they do not count.
    const earlier = new Set(document.querySelectorAll('.p-toast-message'));
    const note = () => {
      for (const card of document.querySelectorAll('.pulse-bg')) window.__seen.cards.push(card.innerText);
      for (const toast of document.querySelectorAll('.p-toast-message'))
        if (!earlier.has(toast)) window.__seen.toasts.push({ severity: toast.className.match(/p-toast-message-(\\w+)/)?.[1], text: toast.innerText });
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });`);
}
const seen = () => driver.executeScript('return window.__seen;');

// Library page, "Add Product", the product, "Select Path", "Download".
async function addProduct(name) {
  await press('Add Product');
  await press(name);
  await press('Select Path');
  await waitFor(() => findByText(driver, products), 'the chosen folder beside "Select Path"');
  await watchPage();
  await press('Download');
}

async function openLibraryItem(name) {
  const item = await waitFor(
    async () => (await driver.findElements(By.xpath(`//*[@data-testid="library-list"]//*[normalize-space(text())=${xpathLiteral(name)}]`)))[0],
    `"${name}" in the list`,
  );
  await item.click();
  await waitFor(() => showing('Release Date:'), 'the details of the product');
}

// Details of NAME, "Search", "Select Path" (the picker answers FOLDER), "Set Path"; then
// config.json names FOLDER for KEY.
async function reconnect(name, key, folder) {
  await openLibraryItem(name);
  await press('Search');
  await press('Select Path');
  await waitFor(() => findByText(driver, folder), 'the chosen folder in the reconnect dialog');
  await shoot(`reconnect-${key}`);
  await press('Set Path');
  await waitFor(async () => library()[key].install_path === folder, `config.json to name ${folder}`);
}

// The first product's remove button, up to its dialog with deleting the files ticked.
async function openRemoveDialog() {
  await clickWhenFree(
    async () => (await driver.findElements(By.css('[aria-label="Remove installation"]')))[0],
    'the remove button',
  );
  await waitFor(() => showing('Delete the referenced Folder'), 'the remove dialog');
  const box = await driver.findElement(By.css('.MuiDialog-root input[type="checkbox"]'));
  assert.equal(await box.isSelected(), true, 'deleting the files is the default');
}

// Removes the first product with its files, which is refused: answers the rejection's
// notification, shot as `shot`.
async function removeRefused(shot) {
  await openRemoveDialog();
  await watchPage();
  await press('Delete');
  await waitFor(async () => (await seen()).toasts.some((t) => t.severity === 'error'), 'the rejection notification', STEP_MS);
  await shoot(shot);
  return (await seen()).toasts.find((t) => t.severity === 'error');
}

before(async () => {
  for (const [name, value] of Object.entries({ VELNORA_APP, VELNORA_MAKER_SERVICE, VELNORA_DEMO_PORT })) {
    assert.ok(value, `${name} must be set (run through with-demo-build.sh)`);
  }
  fs.mkdirSync(products, { recursive: true });
  fs.rmSync(screenshots, { recursive: true, force: true });
  service = await startService();
  catalogue = await getJson(`${origin}/products`);
  await launch(products);
});

after(async () => {
  await session?.close();
  await stop(service);
  console.log(`screenshots of each step: ${screenshots}`);
  // The web view's helper processes may still be writing their caches for a moment.
  try {
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (error) {
    console.error(`could not remove ${work}: ${error.message}`);
  }
});

test('a product added through the catalogue shows its card, then its notification, and lands on disk', async () => {
  assert.deepEqual(library(), {}, 'the library starts empty');
  assert.equal(await showing('New Version Available'), false, 'version 1.0.0 is the latest');
  const product = catalogue.find((p) => p.productKey === 'nebula-drums');
  await press('Library');
  await addProduct(product.name);
  await waitFor(() => showing(`Downloaded ${product.name}`), `the notification "Downloaded ${product.name}"`, STEP_MS);
  await shoot('installed');

  const { cards, toasts } = await seen();
  assert.ok(cards.some((text) => text.includes(product.name)), `no download card for ${product.name}`);
  assert.deepEqual(
    toasts.filter((t) => t.severity !== 'success'),
    [],
    'only the success notification was raised',
  );
  await waitFor(async () => (await driver.findElements(By.css('.pulse-bg'))).length === 0, 'the card to go');

  const folder = path.join(products, product.name);
  const entry = library()['nebula-drums'];
  assert.equal(entry.install_path, folder);
  assert.equal(entry.product_name, product.name);
  assert.equal(entry.tag, 'sdk');
  assert.equal(entry.size, product.size, 'the library shows the size the catalogue announced');
  const cover = fs.readFileSync(path.join(folder, 'CoverImage.jpg'));
  assert.ok(cover.subarray(0, 2).equals(Buffer.from([0xff, 0xd8])), 'the cover is a JPEG');
  assert.notEqual(path.dirname(entry.image_path), folder, 'the cover is kept outside the product folder');
  assert.ok(fs.readFileSync(entry.image_path).equals(cover), 'the kept cover is a copy of the installed one');
  const missing = (await partFiles('nebula-drums')).filter((name) => !fs.existsSync(path.join(folder, name)));
  assert.deepEqual(missing, [], 'every file of the parts is in the product folder');
  await openLibraryItem(product.name);
});

test('the details show the installed product and "Open" hands its folder to the folder opener', async () => {
  const entry = library()['nebula-drums'];
  for (const text of [entry.product_name, entry.specs, entry.release_date, entry.description]) {
    assert.ok(await showing(text), `the details do not show "${text}"`);
  }
  await shoot('details');
  const before = session.opened().length;
  await press('Open');
  const opened = await waitFor(async () => session.opened().slice(before)[0], 'the folder opener');
  assert.equal(opened, entry.install_path);
});

test('an installation whose second part answers 404 tells its error and leaves no card and no entry', async () => {
  const product = catalogue.find((p) => p.productKey === 'missing-part');
  assert.ok(product, 'the service offers the product with a missing part');
  await addProduct(product.name);
  await waitFor(async () => (await seen()).toasts.some((t) => t.severity === 'error'), 'an error notification', STEP_MS);
  await shoot('missing-part');
  const { toasts } = await seen();
  const error = toasts.find((t) => t.severity === 'error');
  assert.ok(error.text.startsWith(`${product.name} was not installed: `), `the error does not name the product: ${error.text}`);
  assert.match(error.text, /HTTP 404/);
  assert.ok(error.text.includes('/parts/missing-part/2.zip'), `the error names another part: ${error.text}`);
  // The first installation's notification may still be showing, and re-rendered: only one
  // about this product counts.
  assert.ok(!toasts.some((t) => t.severity === 'success' && t.text.includes(product.name)), 'no success was told');
  await waitFor(async () => (await driver.findElements(By.css('.pulse-bg'))).length === 0, 'the card to go');
  assert.equal(await showing('DOWNLOADING'), false);
  assert.deepEqual(Object.keys(library()), ['nebula-drums']);
  const listed = await driver.findElement(By.css('[data-testid="library-list"]')).getText();
  assert.ok(!listed.includes(product.name), `the list shows the failed product: ${listed}`);
});

test('a catalogue that takes the request and never answers: the list gives up and says so', async () => {
  // Only this step's notifications count.
  await waitFor(async () => (await driver.findElements(By.css('.p-toast-message'))).length === 0, 'earlier notifications to leave');
  await watchPage();
  // The service, stopped, still takes connections (the system accepts them) but answers nothing.
  service.kill('SIGSTOP');
  try {
    await press('Add Product');
    await waitFor(() => showing('Loading products...'), 'the list to load');
    await waitFor(async () => (await seen()).toasts.some((t) => t.severity === 'error'), 'the list to give up', 60000);
  } finally {
    service.kill('SIGCONT');
  }
  await shoot('catalogue-silent');
  const { toasts } = await seen();
  assert.deepEqual(
    [...new Set(toasts.map((t) => `${t.severity}: ${t.text.trim()}`))],
    ['error: The product catalogue did not answer within 30 seconds.'],
  );
  await waitFor(async () => !(await showing('Loading products...')), 'the list to close');
});

test('a product folder moved on disk is found again through "Search" and opens from its new place', async () => {
  const entry = library()['nebula-drums'];
  const newFolder = path.join(moved, 'Nebula Drums');
  await session.close();
  session = undefined;
  fs.mkdirSync(moved, { recursive: true });
  fs.renameSync(entry.install_path, newFolder);
  // The user points the picker at the folder's new place.
  await launch(newFolder);
  await press('Library');
  await reconnect(entry.product_name, 'nebula-drums', newFolder);
  const before = session.opened().length;
  await press('Open');
  assert.equal(await waitFor(async () => session.opened().slice(before)[0], 'the folder opener'), newFolder);
  assert.equal(library()['nebula-drums'].image_path, entry.image_path, 'the cover copy is kept');
});

test('removing with files deletes the folder and the entry', async () => {
  const entry = library()['nebula-drums'];
  await openRemoveDialog();
  await shoot('remove');
  await press('Delete');
  await waitFor(async () => !library()['nebula-drums'], 'config.json to lose the entry');
  assert.equal(fs.existsSync(entry.install_path), false, 'the product folder is gone');
  assert.ok(fs.existsSync(moved), 'the folder around it stays');
  await waitFor(async () => !(await showing(entry.product_name)), 'the list to lose the product');
});

test('a product reconnected to the folder above the products is not removed with the other product in it; its entry alone goes, as the rejection advises', async () => {
  // Two products installed side by side into the folder the download dialog asked for.
  const [kept, lost] = ['prism-eq', 'tidal-textures'].map((key) => catalogue.find((p) => p.productKey === key));
  await launch(products);
  await press('Library');
  for (const product of [kept, lost]) {
    await addProduct(product.name);
    await waitFor(() => showing(`Downloaded ${product.name}`), `the notification "Downloaded ${product.name}"`, STEP_MS);
    await waitFor(async () => (await driver.findElements(By.css('.pulse-bg'))).length === 0, 'the card to go');
  }
  const keptFolder = library()['prism-eq'].install_path;
  assert.equal(keptFolder, path.join(products, kept.name));
  // One product's folder went missing; the user reconnects it to the folder that holds the
  // other product's.
  const lostFolder = library()['tidal-textures'].install_path;
  await session.close();
  session = undefined;
  fs.rmSync(lostFolder, { recursive: true });
  await launch(products);
  await press('Library');
  await reconnect(lost.name, 'tidal-textures', products);

  const refusal = await removeRefused('remove-refused');
  assert.match(refusal.text, /Nothing was deleted/);
  assert.ok(refusal.text.includes(kept.name), `the rejection names the other product: ${refusal.text}`);
  const missing = (await partFiles('prism-eq')).filter((name) => !fs.existsSync(path.join(keptFolder, name)));
  assert.deepEqual(missing, [], 'every file of the other product stays');
  assert.deepEqual(Object.keys(library()).sort(), ['prism-eq', 'tidal-textures'], 'both entries stay');
  assert.equal(library()['tidal-textures'].install_path, products);
  assert.ok(await showing(lost.name), 'the product is still listed');

  // What the rejection advises can be done from where the user stands: the folder named is
  // there, so once the validity poll has looked the details offer "Open" and no "Search";
  // removing the entry alone keeps every file.
  await waitFor(() => findByText(driver, 'Open'), 'the details to offer "Open"');
  assert.equal(await findByText(driver, 'Search'), undefined, 'the details offer no reconnecting');
  assert.doesNotMatch(refusal.text, /reconnect/i, 'the rejection advises only what the page offers');
  assert.match(refusal.text, /remove it without its files/);
  await openRemoveDialog();
  await driver.findElement(By.css('.MuiDialog-root input[type="checkbox"]')).click();
  await press('Delete');
  await waitFor(async () => !library()['tidal-textures'], 'config.json to lose the entry');
  await waitFor(async () => !(await showing(lost.name)), 'the list to lose the product');
  await waitFor(
    async () => (await driver.findElements(By.xpath("//*[@data-testid='library-list']//img[starts-with(@src, 'data:')]"))).length === 1,
    "the other product's cover after the reload",
  );
  await shoot('removed-without-files');
  const left = (await partFiles('prism-eq')).filter((name) => !fs.existsSync(path.join(keptFolder, name)));
  assert.deepEqual(left, [], 'every file of the other product stays');
  assert.deepEqual(Object.keys(library()), ['prism-eq']);
});

test('a product reconnected to the folder that holds the home is not removed with its files: the rejection says so and the entry stays', async () => {
  const entry = library()['prism-eq'];
  const files = await partFiles('prism-eq');
  const users = path.join(work, 'users');
  const home = path.join(users, 'me');
  fs.mkdirSync(home, { recursive: true });
  fs.writeFileSync(path.join(home, 'notes.txt'), 'mine');
  // The product's folder goes elsewhere, so the details offer reconnecting it.
  await session.close();
  session = undefined;
  const elsewhere = path.join(moved, entry.product_name);
  fs.renameSync(entry.install_path, elsewhere);
  await launch(users, { HOME: home });
  await press('Library');
  await reconnect(entry.product_name, 'prism-eq', users);

  const refusal = await removeRefused('remove-home-refused');
  assert.ok(refusal.text.includes(`Nothing was deleted: "${users}" is or holds your home folder`), refusal.text);
  assert.match(refusal.text, /remove it without its files/);
  assert.equal(fs.readFileSync(path.join(home, 'notes.txt'), 'utf8'), 'mine', 'the home stays');
  assert.deepEqual(files.filter((name) => !fs.existsSync(path.join(elsewhere, name))), [], "the product's files stay");
  assert.equal(library()['prism-eq']?.install_path, users, 'the entry stays');
  assert.ok(await showing(entry.product_name), 'the product is still listed');
});

test('the framed bundles site sends its top-window link to the URL opener and the window stays', async () => {
  await press('Dashboard');
  await press('Free Audio Bundles');
  const frame = await waitFor(async () => (await driver.findElements(By.css('iframe')))[0], 'the framed site');
  await driver.switchTo().frame(frame);
  const link = await waitFor(async () => (await driver.findElements(By.id('shop-top')))[0], 'the top-window link');
  await driver.switchTo().defaultContent();
  await shoot('bundles');
  await driver.switchTo().frame(frame);
  const before = session.opened().length;
  await link.click();
  await driver.switchTo().defaultContent();
  // The site answers "/shop" with its folder "/shop/"; either is the shop.
  const opened = await waitFor(async () => session.opened().slice(before)[0], 'the URL opener');
  assert.match(opened, new RegExp(`^${origin}/shop/?$`));
  assert.equal(await driver.getCurrentUrl(), `${APP_ORIGIN}/free-audio-bundles`);
  assert.ok(await showing('Dashboard'), 'the application page is still shown');
});

test('a newer version "2.0.0" is announced and "Website" opens the shop', async () => {
  await session.close();
  session = undefined;
  await stop(service);
  service = await startService('--latest-version', '2.0.0');
  await launch(products);
  await waitFor(() => showing('New Version Available'), 'the update notice');
  await shoot('update-notice');
  const before = session.opened().length;
  await press('Website');
  assert.equal(await waitFor(async () => session.opened().slice(before)[0], 'the URL opener'), `${origin}/shop`);
  await waitFor(async () => !(await showing('New Version Available')), 'the notice to close');
});
