// The home page of the built page: the intro over the first visit, the tile
// grid, the update notice, and the animation runtime kept on the page origin.
// Times are on the page's fake clock, counted from the mount of the home page.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { canvasHasPixels, dist, openPage, settle, shotsDir, startBrowser, stopBrowser, style, tick } from './browser-session.mjs';
import { routeOutside } from './outside.mjs';

before(startBrowser);
after(stopBrowser);

// Runs in the page before its scripts: records every fetch as it is made, and
// marks when a JSON body has been read (the update check's answer).
function instrumentFetch() {
  window.__fetched = [];
  const send = window.fetch;
  window.fetch = function fetch(input, init) {
    window.__fetched.push(new URL(input instanceof Request ? input.url : String(input), location.href).href);
    return send.call(this, input, init);
  };
  const read = Response.prototype.json;
  Response.prototype.json = function json() {
    return read.call(this).finally(() => {
      window.__answerRead = true;
    });
  };
}

async function openHome({ answer, path = '/', beforeLoad = async () => {} } = {}) {
  const { install, outside } = routeOutside(answer);
  const errors = [];
  const opened = await openPage(dist.origin, path, instrumentFetch, null, async (page) => {
    page.on('pageerror', (error) => errors.push(error.message));
    await install(page);
    await beforeLoad(page);
  });
  return { ...opened, outside, errors };
}

const introOverlay = (page) => page.locator('.MuiBackdrop-root', { has: page.locator('canvas') });
const tile = (page, label) => page.locator('button', { hasText: label });
const grid = (page) => tile(page, 'Library').locator('xpath=../..');
const dialog = (page) => page.getByRole('dialog');
const pathOf = (page) => new URL(page.url()).pathname;

async function run(page, ms) {
  await page.clock.runFor(ms);
  await settle(page);
}

// Waits, in real time, until `done` holds in the test.
async function until(done) {
  while (!(await done())) await new Promise((resolve) => setTimeout(resolve, 20));
}

// Waits until the page has taken in the update check's answer or its failure.
async function answered(page, errors) {
  await until(async () => errors.length > 0 || (await page.evaluate(() => window.__answerRead === true)));
  await settle(page);
}

// A plain mouse click at the centre of the element's box: it lands on
// whatever lies on top there, as a user's would.
async function clickAt(page, locator) {
  const box = await locator.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await settle(page);
}

// Whether the element at the centre of `locator` lies inside `cover`.
const coveredBy = async (page, locator, cover) => {
  const box = await locator.boundingBox();
  const top = await page.evaluateHandle(({ x, y }) => document.elementFromPoint(x, y), {
    x: box.x + box.width / 2,
    y: box.y + box.height / 2,
  });
  return cover.evaluate((element, hit) => element.contains(hit), top);
};

const opacityTransitions = (locator) =>
  locator.evaluate((element) =>
    element
      .getAnimations()
      .filter((animation) => animation.transitionProperty === 'opacity')
      .map((animation) => {
        const timing = animation.effect.getTiming();
        const frames = animation.effect.getKeyframes();
        return { duration: timing.duration, easing: timing.easing, from: frames[0].opacity, to: frames.at(-1).opacity };
      }),
  );

// 1 ms before the cover's end it takes a click on the "Library" tile; at its
// end it is hidden and the click reaches the tile.
async function clicksPassAtCoverEnd(page, overlay) {
  assert.ok(await coveredBy(page, tile(page, 'Library'), overlay));
  await clickAt(page, tile(page, 'Library'));
  assert.equal(pathOf(page), '/', 'a click before the cover ends does nothing');
  await run(page, 1);
  assert.equal((await style(overlay, 'visibility')).visibility, 'hidden');
  await clickAt(page, tile(page, 'Library'));
  assert.equal(pathOf(page), '/library');
}

// Past the intro of a first visit: the grid is up and takes clicks.
async function pastIntro(page) {
  await introOverlay(page).waitFor();
  await tick(page, 2300);
}

// Lets the clock run on its own until the grid and its tiles are fully
// opaque: their fades run as browser animations on the real clock, and the
// motion library settles its values on the page's (fake) animation frames.
async function gridAtRest(page) {
  await page.clock.resume();
  const opacities = () =>
    grid(page).evaluate((element) => [element, ...element.children].map((each) => getComputedStyle(each).opacity));
  await until(async () => (await opacities()).every((opacity) => opacity === '1'));
}

describe('the home page', () => {
  it('on a first visit holds the intro over the grid that mounts at 1,000 ms, fades it from 1,250 ms and lets clicks through at 2,250 ms', async () => {
    const { page } = await openHome();
    const overlay = introOverlay(page);
    await overlay.waitFor();

    // 0 ms: the dark cover over the whole window, the canvas a quarter of it each way, no grid.
    assert.deepEqual(await style(overlay, 'opacity', 'visibility', 'background-color', 'z-index', 'position'), {
      opacity: '1',
      visibility: 'visible',
      'background-color': 'rgb(13, 13, 13)',
      'z-index': '1201',
      position: 'fixed',
    });
    assert.deepEqual(await overlay.boundingBox(), { x: 0, y: 0, width: 1000, height: 600 });
    assert.deepEqual(await page.locator('canvas').boundingBox(), { x: 375, y: 225, width: 250, height: 150 });
    assert.equal(await page.locator('button').count(), 0);

    await run(page, 999);
    assert.equal(await page.locator('button').count(), 0, 'no grid before 1,000 ms');
    await run(page, 1);
    assert.deepEqual(await page.locator('button').allTextContents(), ['Library', 'Free Audio Bundles', 'Shop']);
    const tiles = grid(page).locator(':scope > *');
    assert.equal(await tiles.count(), 4);

    // The tiles start 0.3 s apart, in order, each rising from 20 px below its place.
    const risen = () => tiles.evaluateAll((elements) => elements.map((element) => element.style.transform !== 'translateY(20px)'));
    await run(page, 150);
    assert.deepEqual(await risen(), [true, false, false, false], 'at 1,150 ms');

    // 1,250 ms: the cover starts to fade, from full opacity to none over 1,000 ms.
    await run(page, 99);
    assert.deepEqual(await opacityTransitions(overlay), [], 'held until 1,250 ms');
    await run(page, 1);
    assert.deepEqual(await opacityTransitions(overlay), [
      { duration: 1000, easing: 'cubic-bezier(0.4, 0, 0.2, 1)', from: '1', to: '0' },
    ]);

    await run(page, 200);
    assert.deepEqual(await risen(), [true, true, false, false], 'at 1,450 ms');
    // The tiles show through the fading cover: halfway through its fade.
    await overlay.evaluate((element) =>
      element.getAnimations().forEach((animation) => {
        animation.pause();
        animation.currentTime = 500;
      }),
    );
    // The tiles' fades are started at the fake clock's time, ahead of the browser's own
    // animation timeline: put them where they stand at this moment of the fake clock.
    await page.evaluate(() =>
      document.getAnimations().forEach((animation) => {
        if (animation.startTime === null) return;
        const at = performance.now() - animation.startTime;
        animation.pause();
        animation.currentTime = at;
      }),
    );
    await page.screenshot({ path: join(shotsDir, 'home-intro-fading.png') });
    await overlay.evaluate((element) => element.getAnimations().forEach((animation) => animation.play()));
    await run(page, 300);
    assert.deepEqual(await risen(), [true, true, true, false], 'at 1,750 ms');
    await run(page, 300);
    assert.deepEqual(await risen(), [true, true, true, true], 'at 2,050 ms');

    // Until 2,250 ms the cover takes every click; then it is hidden and the tiles take them.
    await run(page, 199);
    // Every tile has come to rest in its place.
    assert.deepEqual(await tiles.evaluateAll((elements) => elements.map((element) => element.style.transform)), [
      'none',
      'none',
      'none',
      'none',
    ]);
    await clicksPassAtCoverEnd(page, overlay);
    await page.close();
  });

  it('on a later visit shows the grid at once and never shows the cover, which still takes clicks for 1,000 ms', async () => {
    const { page } = await openHome();
    await pastIntro(page);
    await clickAt(page, tile(page, 'Free Audio Bundles'));
    assert.equal(pathOf(page), '/free-audio-bundles');

    await page.goBack();
    await tile(page, 'Library').waitFor();
    await settle(page);
    assert.equal(pathOf(page), '/');
    assert.equal(await page.locator('button').count(), 3, 'the grid at once');
    const overlay = introOverlay(page);
    // Cleared before it was first drawn: it never had a visible opacity to fade from.
    assert.deepEqual(await style(overlay, 'opacity', 'visibility'), { opacity: '0', visibility: 'visible' });
    assert.deepEqual(await opacityTransitions(overlay), []);
    assert.ok(await coveredBy(page, tile(page, 'Library'), overlay));
    assert.equal(await dialog(page).count(), 0);

    await run(page, 999);
    await clicksPassAtCoverEnd(page, overlay);
    await page.close();
  });

  it('left before its content showed, shows it at once on the next visit, and the first content makes the update check', async () => {
    // Started on another route: the check is still sent at start.
    const { page, outside } = await openHome({ answer: { status: 200, body: { version: '0.9.0' } }, path: '/free-audio-bundles' });
    await page.getByText('Dashboard').click();
    await introOverlay(page).waitFor();
    await answered(page, []);
    assert.deepEqual(
      outside.filter((request) => request.type === 'fetch').length,
      1,
      'one update check per page load',
    );
    await run(page, 500);
    await page.goBack();
    await page.getByText('Free-audio-bundles').waitFor();
    await run(page, 1000); // the home page's timer would have run out here
    await page.goForward();
    await tile(page, 'Library').waitFor();
    await settle(page);
    assert.equal(await page.locator('button', { hasText: /^(Library|Free Audio Bundles|Shop)$/ }).count(), 3);
    // The content's first mount is where the one check is made: the notice opens now.
    await dialog(page).waitFor();
    await page.close();
  });

  it('lays the grid out in the middle of the window: 400 x 400, tiles of 192 px, the logo whole in the last', async () => {
    const { page } = await openHome();
    await pastIntro(page);
    await gridAtRest(page);
    const tiles = grid(page).locator(':scope > *');
    const logo = page.locator('img[alt=""]');
    assert.ok(await logo.evaluate((image) => image.complete && image.naturalWidth > 0), 'the logo image loads');
    assert.deepEqual(await style(logo, 'object-fit'), { 'object-fit': 'contain' });

    const scrollSize = () =>
      page.evaluate(() => [document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight]);
    for (const { size, at, scroll } of [
      { size: [1000, 600], at: [300, 100], scroll: [1000, 600] },
      { size: [1400, 900], at: [500, 250], scroll: [1400, 900] },
      // Lower than the grid: the content grows to it and the page scrolls.
      { size: [1000, 300], at: [300, 0], scroll: [1000, 400] },
      // Narrower than the grid: centred past both edges; only the right part scrolls into view.
      { size: [300, 600], at: [-50, 100], scroll: [350, 600] },
    ]) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      await settle(page);
      const [x, y] = at;
      assert.deepEqual(await grid(page).boundingBox(), { x, y, width: 400, height: 400 }, `grid in ${size}`);
      const boxes = await tiles.evaluateAll((elements) =>
        elements.map((element) => {
          const box = element.getBoundingClientRect();
          return [box.x, box.y, box.width, box.height];
        }),
      );
      assert.deepEqual(
        boxes,
        [
          [x, y, 192, 192],
          [x + 208, y, 192, 192],
          [x, y + 208, 192, 192],
          [x + 208, y + 208, 192, 192],
        ],
        `tiles in ${size}`,
      );
      const image = await logo.boundingBox();
      assert.deepEqual(
        [image.x, image.y, image.width, image.height].map((value) => Math.round(value * 10) / 10),
        [x + 208 + 38.4, y + 208 + 38.4, 115.2, 115.2],
        `logo in ${size}`,
      );
      assert.deepEqual(await scrollSize(), scroll, `scroll size in ${size}`);
    }
    await page.setViewportSize({ width: 1000, height: 600 });
    await settle(page);
    await page.screenshot({ path: join(shotsDir, 'home-grid.png') });
    await page.close();
  });

  it('draws its tiles as themed buttons that grow under the pointer, and "Shop" opens the shop page outside', async () => {
    const { page } = await openHome();
    await pastIntro(page);
    await gridAtRest(page);
    const library = tile(page, 'Library');
    const finish = () => library.evaluate((element) => element.getAnimations().forEach((animation) => animation.finish()));
    const look = ['transform', 'box-shadow', 'filter', 'background-color', 'color'];
    assert.deepEqual(
      await style(library, 'font-family', 'font-size', 'font-weight', 'text-transform', 'border-top-left-radius', 'transition', ...look),
      {
        'font-family': 'Montserrat, sans-serif',
        'font-size': '16px',
        'font-weight': '700',
        'text-transform': 'uppercase',
        'border-top-left-radius': '8px',
        // Chromium leaves out the default curve, ease.
        transition: 'transform 0.3s, box-shadow 0.3s, filter 0.3s',
        transform: 'none',
        'box-shadow': 'rgba(0, 0, 0, 0.2) 0px 3px 1px -2px, rgba(0, 0, 0, 0.14) 0px 2px 2px 0px, rgba(0, 0, 0, 0.12) 0px 1px 5px 0px',
        filter: 'none',
        'background-color': 'rgb(240, 240, 240)',
        color: 'rgb(13, 13, 13)',
      },
    );
    await library.hover();
    await finish();
    assert.deepEqual(await style(library, ...look), {
      transform: 'matrix(1.05, 0, 0, 1.05, 0, 0)',
      'box-shadow': 'rgba(0, 0, 0, 0.3) 0px 4px 20px 0px',
      filter: 'brightness(1.1)',
      'background-color': 'rgb(240, 240, 240)',
      color: 'rgb(13, 13, 13)',
    });
    await page.mouse.move(5, 5);
    await finish();
    assert.deepEqual(await style(library, 'transform', 'filter'), { transform: 'none', filter: 'none' });

    // The logo tile takes no clicks; "Shop" opens the shop page and the window stays.
    await clickAt(page, page.locator('img[alt=""]'));
    assert.equal(pathOf(page), '/');
    await clickAt(page, tile(page, 'Shop'));
    const opened = await page.evaluate(() => window.__testCore.argsOf('plugin:shell|open'));
    assert.equal(opened.length, 1);
    assert.deepEqual(Object.keys(opened[0]), ['path']);
    const shop = new URL(opened[0].path);
    assert.equal(shop.protocol, 'https:');
    assert.equal(shop.pathname, '/shop');
    assert.equal(pathOf(page), '/');
    assert.equal(await page.locator('button').count(), 3);
    await page.close();
  });
});

describe('the update notice', () => {
  const version = (value) => ({ status: 200, body: value === undefined ? { name: 'Velnora Installer' } : { version: value } });
  for (const [what, answer, opens] of [
    ['the same version', version('1.0.0'), false],
    ['an older version', version('0.9.0'), true],
    ['the same version written otherwise', version('1.0'), true],
    ['an answer without a version', version(undefined), true],
    ['status 500', { status: 500, body: { version: '2.0.0' } }, false],
  ]) {
    it(`${opens ? 'opens' : 'stays closed'} on ${what} answered before the check`, async () => {
      const { page, errors } = await openHome({ answer });
      await introOverlay(page).waitFor();
      await answered(page, errors);
      assert.deepEqual(errors, answer.status === 500 ? ['HTTP error! Status: 500'] : []);
      await tick(page, 2300);
      assert.equal(await dialog(page).count(), opens ? 1 : 0);
      await page.close();
    });
  }

  it('opens at 1,000 ms under the intro, takes clicks from 2,250 ms, and "Website" opens the shop page', async () => {
    const { page, errors } = await openHome({ answer: version('0.9.0') });
    const overlay = introOverlay(page);
    await overlay.waitFor();
    await answered(page, errors);
    await run(page, 999);
    assert.equal(await dialog(page).count(), 0);
    await run(page, 1);
    await dialog(page).waitFor();
    const later = page.getByRole('button', { name: 'Later' });
    assert.ok(await coveredBy(page, later, overlay), 'the notice lies under the intro');

    await tick(page, 1200);
    await run(page, 49);
    await clickAt(page, later);
    assert.equal(await dialog(page).count(), 1, 'a click at 2,249 ms does nothing');
    await run(page, 1);

    // The notice as it shows: a 444 px surface, its title, text and two white text buttons.
    const website = page.getByRole('button', { name: 'Website' });
    assert.equal((await page.locator('.MuiDialog-paper').boundingBox()).width, 444);
    assert.deepEqual(await style(page.getByRole('heading', { name: 'New Version Available' }), 'color', 'font-family', 'font-size'), {
      color: 'rgb(240, 240, 240)',
      'font-family': 'Montserrat, sans-serif',
      'font-size': '20px',
    });
    const text = page.getByText('A newer version of this app is available. Please download the latest version from our Website.');
    assert.deepEqual(await style(text, 'color', 'font-size'), { color: 'rgb(128, 128, 128)', 'font-size': '14px' });
    for (const button of [website, later]) {
      assert.deepEqual(await style(button, 'color', 'text-transform'), { color: 'rgb(255, 255, 255)', 'text-transform': 'uppercase' });
    }
    assert.deepEqual(await page.getByRole('dialog').getByRole('button').allTextContents(), ['Website', 'Later']);
    await gridAtRest(page);
    await page.screenshot({ path: join(shotsDir, 'home-update-notice.png') });

    await website.click();
    await tick(page, 300);
    assert.equal(await dialog(page).count(), 0);
    const opened = await page.evaluate(() => window.__testCore.argsOf('plugin:shell|open'));
    assert.equal(opened.length, 1);
    assert.equal(new URL(opened[0].path).pathname, '/shop');

    // Once closed, it does not come back within the page load.
    await clickAt(page, tile(page, 'Library'));
    await page.goBack();
    await tile(page, 'Library').waitFor();
    await tick(page, 1100);
    assert.equal(await dialog(page).count(), 0);
    await page.close();
  });

  it('"Later" closes it', async () => {
    const { page, errors } = await openHome({ answer: version('1.0') });
    await introOverlay(page).waitFor();
    await answered(page, errors);
    await tick(page, 2300);
    await page.getByRole('button', { name: 'Later' }).click();
    await tick(page, 300);
    assert.equal(await dialog(page).count(), 0);
    assert.deepEqual(await page.evaluate(() => window.__testCore.argsOf('plugin:shell|open')), []);
    await page.close();
  });

  it('ignores an answer that arrives after the check, for the rest of the page load', async () => {
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    const { page, errors } = await openHome({ answer: () => held.then(() => version('0.9.0')) });
    await introOverlay(page).waitFor();
    await tick(page, 1100);
    release();
    await answered(page, errors);
    await tick(page, 1200);
    assert.equal(await dialog(page).count(), 0);
    await clickAt(page, tile(page, 'Library'));
    await page.goBack();
    await tile(page, 'Library').waitFor();
    await tick(page, 1100);
    assert.equal(await dialog(page).count(), 0, 'nor on a later visit');
    await page.close();
  });
});

describe('the logo animation', () => {
  it('plays from the file and the runtime module of the page origin', async () => {
    const { page, responses, outside } = await openHome();
    await introOverlay(page).waitFor();
    // The runtime compiles its module in real time; the clock stays at 0 ms meanwhile.
    await until(() => page.evaluate(() => document.querySelector('canvas').width > 0));
    await tick(page, 600);
    assert.ok(await canvasHasPixels(page), 'the animation draws');
    for (const path of ['/rive.wasm', '/Velnora_Logo_Anim_1.0.riv']) {
      assert.equal(responses.find((response) => response.path === path)?.status, 200, path);
    }
    const fetched = await page.evaluate(() => window.__fetched);
    assert.deepEqual(fetched.filter((url) => !url.startsWith(dist.origin + '/')).length, 1, 'only the update check leaves');
    assert.deepEqual(outside.map((request) => request.type), ['fetch']);
    await page.screenshot({ path: join(shotsDir, 'home-intro.png') });
    await page.close();
  });

  it('when its runtime module fails to load, loads it from nowhere else, and the page works on', async () => {
    const { page, warnings, outside, requests } = await openHome({
      beforeLoad: (page) => page.route(`${dist.origin}/rive.wasm`, (route) => route.fulfill({ status: 500, body: '' })),
    });
    await introOverlay(page).waitFor();
    await until(async () => warnings.some((text) => text.includes('/rive.wasm')));
    await settle(page);
    await settle(page);
    const fetched = await page.evaluate(() => window.__fetched.map((url) => new URL(url)));
    const offOrigin = fetched.filter((url) => url.origin !== dist.origin);
    assert.deepEqual(
      offOrigin.map((url) => url.pathname),
      ['/'],
      'nothing but the update check leaves the origin',
    );
    assert.ok(outside.every((request) => request.type === 'fetch' && new URL(request.url).pathname === '/'), JSON.stringify(outside));

    // The overlay keeps its times; the canvas stays empty; the grid works.
    await tick(page, 2300);
    assert.equal(await canvasHasPixels(page), false);
    // One load: its streaming compile and the module's own fallback read of the same
    // address; the runtime's retries after the failure are held back.
    const moduleReads = requests.filter((url) => new URL(url).pathname === '/rive.wasm').length;
    assert.ok(moduleReads <= 2, `the module was asked for ${moduleReads} times`);
    await clickAt(page, tile(page, 'Library'));
    assert.equal(pathOf(page), '/library');
    await page.close();
  });
});
