// One installation through the application's window, driven as a user would: home, the
// "Library" tile, "Add Product", a product of the catalogue, "Select Path" (answered by
// the test build's folder picker with WORK/products), "Download", and the notification
// "Downloaded NAME". Takes a screenshot of each step into WORK/screenshots, then checks
// the library file and the product folder on disk.
//
//   node install-run.mjs --app TEST_BUILD --work WORK --catalogue URL [--product KEY] [--measure]
//                        [--expect-error TEXT] [--show-cover]
//
// With --measure it also prints the time from the "Download" press to the notification and
// the peak resident memory of the application process and of its web view process (the
// install benchmark). With --expect-error the installation must be refused with a
// notification holding TEXT, and nothing may reach the library. With --show-cover the
// installation ends when the library file holds the product, and the measurement waits
// until the library has shown the product's cover (or, for a cover it refuses, for a while).
// The catalogue is read with NODE_EXTRA_CA_CERTS naming the local maker service's
// authority. WORK starts empty at every run, so the library does too. Exits 0 only when
// the product is in the library and its folder holds what was installed.
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { By } from 'selenium-webdriver';
import { findByText, launchApp, screenshotter, STEP_MS, waitFor, xpathLiteral } from './app-session.mjs';

const { values: options } = parseArgs({
  options: {
    app: { type: 'string' },
    work: { type: 'string' },
    catalogue: { type: 'string' },
    product: { type: 'string' },
    measure: { type: 'boolean', default: false },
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
  const apps = pids.filter((pid) => {
    try {
      return fs.readlinkSync(`/proc/${pid}/exe`) === binary;
    } catch {
      return false;
    }
  });
  const hwm = (pid) => Number(/VmHWM:\s+(\d+)/.exec(read(pid, 'status'))?.[1] ?? 0);
  for (const pid of pids) {
    const parent = /PPid:\s+(\d+)/.exec(read(pid, 'status'))?.[1];
    if (apps.includes(pid)) peaks.application = Math.max(peaks.application, hwm(pid));
    else if (apps.includes(parent) && read(pid, 'comm').startsWith('WebKitWebProces'))
      peaks.webView = Math.max(peaks.webView, hwm(pid));
  }
  return peaks;
}

async function main() {
  const catalogue = await (await fetch(options.catalogue)).json();
  const product = options.product ? catalogue.find((p) => p.productKey === options.product) : catalogue[0];
  if (!product) throw new Error(`the catalogue at ${options.catalogue} has no product ${options.product ?? ''}`);

  fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  fs.mkdirSync(productsFolder, { recursive: true });

  const session = await launchApp(options.app, {
    work,
    env: { VELNORA_TEST_PICKED_FOLDER: productsFolder },
  });
  const { driver } = session;
  const shoot = screenshotter(screenshots, () => driver);
  // Waits for the element with the label, shoots the screen, then clicks it.
  const press = async (label, name) => {
    const element = await waitFor(() => findByText(driver, label), `"${label}" on the page`, STEP_MS).catch(
      async (error) => {
        await shoot(`${name}-without-${label.replace(/\W+/g, '-')}`);
        throw error;
      },
    );
    await shoot(name);
    await element.click();
  };

  try {
    if (fs.existsSync(path.join(session.appDir, 'config.json')) === false) {
      throw new Error('the application made no library file at start');
    }
    await press('Library', 'home');
    await press('Add Product', 'library');
    await press(product.name, 'catalogue');
    await press('Select Path', 'download-dialog');
    await waitFor(() => findByText(driver, productsFolder), 'the chosen folder beside "Select Path"', STEP_MS);
    await press('Download', 'folder-chosen');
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
    await waitFor(
      options['show-cover'] ? recorded : notified,
      options['show-cover'] ? `"${product.productKey}" in the library file` : `the notification "${done}"`,
      STEP_MS,
    ).catch(async (error) => {
      await shoot('no-notification');
      throw error;
    });
    const installMs = performance.now() - pressed;
    await shoot('downloaded');
    if (options['show-cover']) {
      const shown = await waitFor(
        async () => (await driver.findElements(By.xpath("//img[starts-with(@src, 'data:')]"))).length > 0,
        'the cover in the library',
        30000,
      ).catch(() => false);
      await shoot('cover');
      console.log(shown ? 'cover: shown in the library' : 'cover: not shown within 30 s');
    }
    if (options.measure) {
      const peaks = peakMemory(path.join(session.appDir, 'velnora-installer'));
      console.log(`install: "Download" press to notification ${installMs.toFixed(0)} ms`);
      console.log(
        `peak resident memory: application ${(peaks.application / 1024).toFixed(0)} MiB (goal at most 256), ` +
          `web view ${(peaks.webView / 1024).toFixed(0)} MiB`,
      );
    }
  } finally {
    await session.close();
  }

  // What the user now has on disk.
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
    console.error(`The installation did not reach the library: ${error.message}`);
    console.error(`Screenshots so far: ${screenshots}`);
    process.exit(1);
  },
);
