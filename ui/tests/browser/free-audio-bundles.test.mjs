// The free audio bundles page of the built page: the maker's site in a frame
// under the breadcrumb trail, sized to the window.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { dist, openPage, settle, shotsDir, startBrowser, stopBrowser, style, tick } from './browser-session.mjs';
import { routeOutside } from './outside.mjs';

before(startBrowser);
after(stopBrowser);

async function openBundles() {
  const { install, outside } = routeOutside();
  const opened = await openPage(dist.origin, '/free-audio-bundles', () => {}, null, install);
  const frame = opened.page.locator('iframe');
  await frame.waitFor();
  await opened.page.frameLocator('iframe').getByText('Free bundles').waitFor();
  return { ...opened, frame, outside };
}

const siteDocuments = (outside) => outside.filter((request) => request.type === 'document').map((request) => new URL(request.url));

describe('the free audio bundles page', () => {
  it('frames the site under the trail: 500 px high at most, as wide as the page, shrinking in a low window', async () => {
    const { page, frame, outside } = await openBundles();

    // The site's root, with nothing but the address and the inline look.
    const [site] = siteDocuments(outside);
    assert.equal(site.protocol, 'https:');
    assert.equal(site.pathname, '/');
    assert.deepEqual(await frame.evaluate((element) => element.getAttributeNames().sort()), ['src', 'style']);
    assert.deepEqual(await style(frame, 'border-top-style', 'margin-top'), { 'border-top-style': 'none', 'margin-top': '16px' });
    assert.equal(await frame.evaluate((element) => element.style.overflow), 'hidden');
    const crumbs = page.getByRole('navigation', { name: 'breadcrumb' });
    assert.deepEqual(await crumbs.getByRole('listitem').allTextContents(), ['Dashboard', 'Free-audio-bundles']);
    assert.equal((await crumbs.boundingBox()).height, 24);
    const column = frame.locator('..');
    assert.deepEqual(await style(column, 'background-color', 'color'), {
      'background-color': 'rgb(17, 17, 17)',
      color: 'rgb(255, 255, 255)',
    });

    const documentSize = () => page.evaluate(() => [document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight]);
    for (const { size, box, scroll } of [
      { size: [1000, 600], box: { x: 16, y: 72, width: 968, height: 500 }, scroll: [1000, 600] },
      // Narrower than 900 px: the page keeps 900 px and scrolls sideways.
      { size: [800, 600], box: { x: 16, y: 72, width: 868, height: 500 }, scroll: [900, 600] },
      { size: [1400, 600], box: { x: 16, y: 72, width: 1368, height: 500 }, scroll: [1400, 600] },
      // Lower than 588 px: the frame gives way and ends 16 px above the bottom edge.
      { size: [1000, 500], box: { x: 16, y: 72, width: 968, height: 412 }, scroll: [1000, 500] },
      // Higher: it stays 500 px, the page's background below it.
      { size: [1000, 800], box: { x: 16, y: 72, width: 968, height: 500 }, scroll: [1000, 800] },
    ]) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      await settle(page);
      assert.deepEqual(await frame.boundingBox(), box, `frame in ${size}`);
      assert.deepEqual(await column.boundingBox(), { x: 0, y: 0, width: Math.max(size[0], 900), height: size[1] }, `column in ${size}`);
      assert.deepEqual(await documentSize(), scroll, `document in ${size}`);
    }
    await page.setViewportSize({ width: 1000, height: 600 });
    await settle(page);
    await page.screenshot({ path: join(shotsDir, 'free-audio-bundles.png') });
    await page.close();
  });

  it('loads the site root afresh each time the page is entered, and "Dashboard" leads home', async () => {
    const { page, outside } = await openBundles();
    // The user goes on inside the site; the application's route stays.
    await page.frameLocator('iframe').getByRole('link', { name: 'More bundles' }).click();
    await page.frameLocator('iframe').getByText('page /more').waitFor();
    assert.equal(new URL(page.url()).pathname, '/free-audio-bundles');

    await page.getByText('Dashboard').click();
    assert.equal(new URL(page.url()).pathname, '/');
    assert.equal(await page.locator('iframe').count(), 0);
    // Through the intro of this first visit of the home page, then back by its tile.
    await tick(page, 2300);
    await page.getByRole('button', { name: 'Free Audio Bundles' }).click();
    await page.frameLocator('iframe').getByText('page /', { exact: true }).waitFor();
    assert.deepEqual(
      siteDocuments(outside).map((url) => url.pathname),
      ['/', '/more', '/'],
    );
    await page.close();
  });
});
