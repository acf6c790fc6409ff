// One installation through the application's window, driven as a user would: home (where a
// notice that covers the tiles, such as the one announcing a newer version, is shot and then
// closed with its own close button, or Escape when it has none), the "Library" tile, "Add
// Product", a product of the catalogue, "Select Path" (answered by the test build's folder
// picker with WORK/products), "Download", and the notification "Downloaded NAME". Takes a
// screenshot of each step into WORK/screenshots, then checks the library file and the product
// folder on disk. A failed run says at which step it stopped, why, and where the screenshots are;
// an error notification on the page stops it at once, with the notification's text, and its
// last screenshot shows the notification. It ends the window, the driver and the display
// however it ends.
//
//   node install-run.mjs --app TEST_BUILD --work WORK --catalogue URL [--product KEY] [--measure]
//                        [--memory-goal MIB] [--expect-error TEXT] [--show-cover]
//
// With --measure it also prints the time from the "Download" press to the notification and
// the peak resident memory of the application process and of its web view process (the
// install benchmark), beside the application's goal (--memory-goal, 256 MiB unless told). With
// --expect-error the installation must be refused with a notification holding TEXT (any other
// error notification stops the run), and nothing may reach the library. With --show-cover the installation ends when the library file holds the
// product, and the measurement waits until the library has shown the product's cover (or,
// for a cover it refuses, for a while).
// The catalogue is read with NODE_EXTRA_CA_CERTS naming the local maker service's
// authority. WORK starts empty at every run, so the library does too. Exits 0 only when
// the product is in the library and its folder holds what was installed.
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { findByText, launchApp, processesOf, screenshotter, STEP_MS, waitFor, xpathLiteral } from './app-session.mjs';

const { values: options } = parseArgs({
  options: {
    app: { type: 'string' },
    work: { type: 'string' },
    catalogue: { type: 'string' },
    product: { type: 'string' },
    measure: { type: 'boolean', default: false },
    'memory-goal': { type: 'string', default: '256' },
    'expect-error': { type: 'string' },
    'show-cover': { type: 'boolean', default: false },
  },
});
if (!options.app || !options.work || !options.catalogue) {
  console.error('usage: node install-run.mjs --app TEST_BUILD --work WORK --catalogue URL [--product KEY]');
  process.exit(2);
}

const work = path.resolve(options.work);
const productsFolder = path.join(work, 'products');
const screenshots = path.join(work, 'screenshots');

// What the run is doing, for the message of a failure.
let step = 'reading the catalogue';

// The text of a failure, whatever was thrown: some driver errors carry an empty message.
function reason(error) {
  if (!(error instanceof Error)) return String(error) || 'no reason given';
  let text = error.message || error.name || 'no reason given';
  if (error.message && error.name && !['Error', 'TypeError'].includes(error.name)) text = `${error.name}: ${text}`;
  if (error.cause) text += ` (${reason(error.cause)})`;
  return text;
}

// Labels of the buttons with which a notice closes itself.
const CLOSE_LABELS = ['Later', 'Close', 'OK', 'Dismiss'];

// What lies at the middle of `element`: 'clear' when a click there reaches it; 'dialog' with
// the dialog's title when an open dialog covers it; 'covered' while anything else does (the
// intro's cover, say). The dialog is found by its role; its backdrop and frame are the
// nearest ancestor that holds both it and what was hit.
const HIT_TEST = `
  const element = arguments[0];
  const box = element.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  if (hit && element.contains(hit)) return { state: 'clear' };
  for (const dialog of document.querySelectorAll('[role="dialog"]')) {
    if (!dialog.getClientRects().length || getComputedStyle(dialog).visibility === 'hidden') continue;
    let modal = dialog;
    while (modal && !(hit && modal.contains(hit))) modal = modal.parentElement;
    if (modal && modal !== document.body && modal !== document.documentElement) {
      const title = dialog.querySelector('h1, h2, h3, h4, h5, h6');
      return { state: 'dialog', title: (title ? title.textContent : dialog.textContent).trim() };
    }
  }
  return { state: 'covered' };`;

// The texts of the error notifications the page has shown, oldest first, recorded as they
// appear so that one which closes between two looks is still seen. The recorder is put in
// at the first look, and again should the page load anew.
const ERRORS_SHOWN = `
  if (!window.__velnoraErrors) {
    const errors = (window.__velnoraErrors = []);
    const note = () => {
      for (const toast of document.querySelectorAll('.p-toast-message-error')) {
        const text = toast.innerText.trim();
        if (text && !errors.includes(text)) errors.push(text);
      }
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
    note();
  }
  return window.__velnoraErrors;`;

// Peak resident memory (VmHWM, KiB) of the processes running `binary` and of their web view
// processes.
function peakMemory(binary) {
  const peaks = { application: 0, webView: 0 };
  const read = (pid, file) => {
    try {
      return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
    } catch {
      return '';
    }
  };
  const pids = fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name));
  const apps = processesOf(binary);
  const hwm = (pid) => Number(/VmHWM:\s+(\d+)/.exec(read(pid, 'status'))?.[1] ?? 0);
  for (const pid of pids) {
    const parent = /PPid:\s+(\d+)/.exec(read(pid, 'status'))?.[1];
    if (apps.includes(pid)) peaks.application = Math.max(peaks.application, hwm(pid));
    else if (apps.includes(parent) && read(pid, 'comm').startsWith('WebKitWebProces'))
      peaks.webView = Math.max(peaks.webView, hwm(pid));
  }
  return peaks;
}

// The application's session, ended also when the run is stopped from outside (Ctrl-C, a
// time limit), so that no window, driver or display outlives it.
let session;
for (const [signal, status] of [['SIGINT', 130], ['SIGTERM', 143]]) {
  process.once(signal, async () => {
    await session?.close();
    process.exit(status);
  });
}

// The screenshot that shows the error notification which stopped the run, once taken.
let notificationShot;

async function main() {
  const answer = await fetch(options.catalogue);
  if (!answer.ok) throw new Error(`the catalogue at ${options.catalogue} answered HTTP status ${answer.status}`);
  const catalogue = await answer.json();
  const product = options.product ? catalogue.find((p) => p.productKey === options.product) : catalogue[0];
  if (!product) throw new Error(`the catalogue at ${options.catalogue} has no product ${options.product ?? ''}`);

  fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  fs.mkdirSync(productsFolder, { recursive: true });

  step = 'starting the application';
  session = await launchApp(options.app, {
    work,
    env: { VELNORA_TEST_PICKED_FOLDER: productsFolder },
  });
  const { driver } = session;
  const shoot = screenshotter(screenshots, () => driver);
  const shotName = (text) => text.replace(/\W+/g, '-');

  // The first error notification the page has shown, other than the one the run expects.
  const expected = options['expect-error'];
  const pageError = async () =>
    (await driver.executeScript(ERRORS_SHOWN)).find((text) => !expected || !text.includes(expected));

  // Shoots the error notification with the pointer resting on it, which keeps it open as
  // it would for a user reading it; answers the failure that stops the run.
  const stopForNotification = async (text) => {
    const toast = await driver
      .executeScript(
        `return [...document.querySelectorAll('.p-toast-message-error')]
           .find((toast) => toast.innerText.trim() === arguments[0]);`,
        text,
      )
      .catch(() => undefined);
    if (toast) await driver.actions().move({ origin: toast }).perform().catch(() => {});
    const shot = await shoot('error-notification');
    if (toast && (await toast.isDisplayed().catch(() => false))) notificationShot = shot;
    return new Error(`the page showed the error notification "${text}"`);
  };

  // Waits as waitFor does (shooting `shotOnTimeout` when the time is up), but an error
  // notification on the page ends the wait and the run at once.
  const waitOnPage = async (check, what, shotOnTimeout) => {
    const seen = await waitFor(
      async () => {
        const error = await pageError();
        if (error) return { error };
        const value = await check();
        return value ? { value } : undefined;
      },
      what,
      STEP_MS,
    ).catch(async (error) => {
      if (shotOnTimeout) await shoot(shotOnTimeout);
      throw error;
    });
    if (seen.error) throw await stopForNotification(seen.error);
    return seen.value;
  };

  // Waits for the element with the label, shoots the screen, then clicks it.
  const press = async (label, name) => {
    const element = await waitOnPage(
      () => findByText(driver, label),
      `"${label}" on the page`,
      `${name}-without-${shotName(label)}`,
    );
    await shoot(name);
    await element.click().catch(async (error) => {
      await shoot(`${name}-${shotName(label)}-not-clicked`);
      throw new Error(`"${label}" did not take the click: ${reason(error)}`);
    });
  };

  // Waits until a click on `label` would reach it. A dialog that covers it meanwhile is a
  // notice for the user: it is shot, then closed as a user would close it.
  const uncover = async (label) => {
    const element = await waitOnPage(() => findByText(driver, label), `"${label}" on the page`);
    const covered = () => driver.executeScript(HIT_TEST, element);
    const first = await waitOnPage(
      async () => {
        const now = await covered();
        return now.state === 'covered' ? undefined : now;
      },
      `"${label}" to be uncovered`,
      `${shotName(label)}-covered`,
    );
    if (first.state !== 'dialog') return;
    step = `closing the notice "${first.title}"`;
    const shot = await shoot(`notice-${shotName(first.title)}`);
    let closedWith = 'Escape';
    let button;
    for (const closeLabel of CLOSE_LABELS) {
      button = await findByText(driver, closeLabel);
      if (button) {
        closedWith = `"${closeLabel}"`;
        break;
      }
    }
    if (button) await button.click();
    else await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitOnPage(
      async () => (await covered()).state === 'clear',
      `the notice "${first.title}" to close`,
      `notice-${shotName(first.title)}-still-open`,
    );
    console.log(`Closed the notice "${first.title}" with ${closedWith}; it was shot first: ${shot}`);
  };

  try {
    if (fs.existsSync(path.join(session.appDir, 'config.json')) === false) {
      throw new Error('the application made no library file at start');
    }
    step = 'waiting for the home page';
    await uncover('Library');
    step = 'opening the library';
    await press('Library', 'home');
    step = 'opening the catalogue';
    await press('Add Product', 'library');
    step = `choosing "${product.name}" in the catalogue`;
    await press(product.name, 'catalogue');
    step = 'choosing the folder';
    await press('Select Path', 'download-dialog');
    await waitOnPage(() => findByText(driver, productsFolder), 'the chosen folder beside "Select Path"');
    step = 'starting the download';
    await press('Download', 'folder-chosen');
    step = 'waiting for the installation to end';
    const pressed = performance.now();
    const done = options['expect-error'] ?? `Downloaded ${product.name}`;
    const notified = async () =>
      (await driver.findElements(By.xpath(`//*[contains(normalize-space(.), ${xpathLiteral(done)})]`))).length > 0;
    // A large cover keeps the window busy once the library shows it, long enough for the
    // notification to come and go unseen: the library file says when the product is in.
    const recorded = async () => {
      const file = path.join(session.appDir, 'config.json');
      return Boolean(JSON.parse(fs.readFileSync(file, 'utf8')).product_library?.[product.productKey]);
    };
    await waitOnPage(
      options['show-cover'] ? recorded : notified,
      options['show-cover'] ? `"${product.productKey}" in the library file` : `the notification "${done}"`,
      'no-notification',
    );
    const installMs = performance.now() - pressed;
    await shoot('downloaded');
    if (options['show-cover']) {
      const shown = await waitFor(
        async () => (await driver.findElements(By.xpath("//img[starts-with(@src, 'data:')]"))).length > 0,
        'the cover in the library',
        30000,
      ).catch(() => false);
      await shoot('cover');
      console.log(shown ? 'cover: shown in the library' : 'cover: not shown within 30 s (a cover over the size limit is refused)');
    }
    if (options.measure) {
      const peaks = peakMemory(path.join(session.appDir, 'velnora-installer'));
      console.log(`install: "Download" press to notification ${installMs.toFixed(0)} ms`);
      console.log(
        `peak resident memory: application ${(peaks.application / 1024).toFixed(0)} MiB (goal at most ${options['memory-goal']}), ` +
          `web view ${(peaks.webView / 1024).toFixed(0)} MiB`,
      );
    }
  } finally {
    await session.close();
  }

  // What the user now has on disk.
  step = 'checking the library and the product folder';
  const library = JSON.parse(fs.readFileSync(path.join(session.appDir, 'config.json'), 'utf8'));
  const entry = library.product_library?.[product.productKey];
  if (options['expect-error']) {
    if (entry) throw new Error(`config.json has an entry for the refused ${product.productKey}`);
    console.log(`Refused "${product.name}": ${options['expect-error']}`);
    return;
  }
  if (!entry) throw new Error(`config.json has no entry for ${product.productKey}`);
  const installed = path.join(productsFolder, product.name);
  if (entry.install_path !== installed) throw new Error(`the library names ${entry.install_path}, not ${installed}`);
  if (!fs.existsSync(path.join(installed, 'CoverImage.jpg'))) throw new Error(`${installed} holds no CoverImage.jpg`);
  if (!entry.image_path || !fs.existsSync(entry.image_path)) throw new Error('the cover was not copied');
  console.log(`Installed "${product.name}" (${entry.size}) into ${installed}`);
  console.log(`Library: ${path.join(session.appDir, 'config.json')}`);
  console.log(`Screenshots of each step: ${screenshots}`);
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(`The installation did not reach the library: it stopped while ${step}: ${reason(error)}`);
    const shots = fs.existsSync(screenshots) ? fs.readdirSync(screenshots).length : 0;
    if (shots > 0) console.error(`Screenshots so far (${shots}): ${screenshots}`);
    if (notificationShot) console.error(`The last one shows the notification: ${notificationShot}`);
    process.exit(1);
  },
);
