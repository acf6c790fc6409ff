import { createServer } from 'node:http';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { LibraryProvider } from '../../src/library/LibraryProvider.jsx';
import { AddProductControl } from '../../src/library-page/AddProductControl.jsx';
import { fetchCatalogue } from '../../src/library-page/productCatalogue.js';
import { ToastProvider } from '../../src/notifications/ToastProvider.jsx';
import { settings } from '../../src/settings.js';
import { product } from '../fixtures.js';
import { installFakeBridge } from './fake-bridge.js';

const DRUM_KIT = { productKey: 'drum-kit', name: 'Drum Kit', tag: 'sdk', size: '1.20 GB' };
const BOOSTER = { productKey: 'boost', name: 'Bass Booster', tag: 'booster', size: '300.00 MB' };

// A real catalogue service on loopback; each path answers one way.
const answers = {
  '/products': [200, JSON.stringify([DRUM_KIT, BOOSTER, { ...DRUM_KIT, productKey: 'a', name: 'Product a' }])],
  '/installed': [200, JSON.stringify([{ ...DRUM_KIT, productKey: 'a', name: 'Product a' }])],
  '/down': [503, 'Service Unavailable'],
  '/html': [200, '<!doctype html><p>maintenance</p>'],
  '/object': [200, JSON.stringify({ products: [DRUM_KIT] })],
};
let server;
let origin;
let unreachable;
let held = null;

beforeAll(async () => {
  server = createServer(async (request, response) => {
    // A catalogue that takes the request and never answers.
    if (request.url === '/silent') return;
    if (held) await held;
    const [status, body] = answers[request.url] ?? [404, ''];
    response.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  // A port nobody listens on any more.
  const closed = createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  unreachable = `http://127.0.0.1:${closed.address().port}/products`;
  await new Promise((resolve) => closed.close(resolve));
});

afterAll(() => {
  server.closeAllConnections();
  return new Promise((resolve) => server.close(resolve));
});

const realFetch = globalThis.fetch;
// The answer under way, read whole, so that a test can wait for it without a clock.
let answer = Promise.resolve();
// The page asks its configured address; the test's service answers it.
function catalogueAt(url) {
  vi.stubGlobal('fetch', (asked, init) => {
    expect(asked).toBe(settings.productCatalogueUrl);
    // Nothing but the time limit goes with the request.
    expect(Object.keys(init)).toEqual(['signal']);
    const whole = realFetch(url, init).then(async (response) => new Response(await response.arrayBuffer(), response));
    answer = whole.catch(() => {});
    return whole;
  });
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const transition = () => act(() => vi.advanceTimersByTimeAsync(400));
const answered = async () => {
  await act(() => answer);
  await settle();
};

function mountControl() {
  const picks = [];
  const bridge = installFakeBridge({
    get_library: () => JSON.stringify({ a: product('a', '/audio/a') }),
    validate_path: () => true,
    'plugin:dialog|open': () => picks.shift() ?? null,
    download_product: () => new Promise(() => {}),
  });
  render(
    <ToastProvider>
      <LibraryProvider>
        <AddProductControl />
      </LibraryProvider>
    </ToastProvider>,
  );
  return { bridge, picks };
}

// Mounts the control and chooses a product of the catalogue's list.
async function chooseFromCatalogue(name) {
  catalogueAt(origin + '/products');
  const mounted = mountControl();
  await settle();
  await press('Add Product');
  await answered();
  await press(name);
  await transition();
  return mounted;
}

const buttons = () => screen.getAllByRole('button').map((element) => element.textContent);
const press = async (name) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
};
const toasts = () =>
  [...document.querySelectorAll('.p-toast-message')].map((element) => ({
    severity: ['success', 'error', 'warn', 'info'].find((s) => element.classList.contains(`p-toast-message-${s}`)),
    text: element.textContent,
  }));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.unstubAllGlobals();
});

describe('the catalogue fetch', () => {
  it.each([
    ['/products', { products: [DRUM_KIT, BOOSTER, { ...DRUM_KIT, productKey: 'a', name: 'Product a' }] }],
    ['/down', { error: 'The product catalogue answered with HTTP status 503.' }],
    ['/html', { error: 'The product catalogue did not answer a product list: the answer is not JSON.' }],
    ['/object', { error: 'The product catalogue did not answer a product list: the answer is not a list.' }],
  ])('%s answers %j', async (path, result) => {
    vi.useRealTimers();
    expect(await fetchCatalogue(origin + path)).toEqual(result);
  });

  it('names an unreachable catalogue as such', async () => {
    vi.useRealTimers();
    const { error } = await fetchCatalogue(unreachable);
    expect(error).toMatch(/^The product catalogue cannot be reached \(.+\)\.$/);
  });

  it('gives up on a catalogue that takes the request and never answers', async () => {
    vi.useRealTimers();
    expect(await fetchCatalogue(origin + '/silent', 300)).toEqual({
      error: 'The product catalogue did not answer within 0.3 seconds.',
    });
  });
});

// Mounts the control and opens the list while the catalogue at `path` holds its answer back;
// returns what lets the answer go.
async function openWithAnswerHeld(path) {
  catalogueAt(origin + path);
  let release;
  held = new Promise((resolve) => (release = resolve));
  mountControl();
  await settle();
  await press('Add Product');
  return () => {
    held = null;
    release();
  };
}

// Rendering dialogs in a simulated document is slow on a busy machine; this
// only stops a hung test, it measures nothing.
const HANG_GUARD_MS = 60000;

describe('AddProductControl', { timeout: HANG_GUARD_MS }, () => {
  it('says so while the list loads, then offers what the library lacks', async () => {
    const release = await openWithAnswerHeld('/products');
    expect(screen.getByText('Loading products...')).toBeTruthy();
    expect(buttons()).toEqual(['Close']);
    release();
    await answered();
    expect(screen.queryByText('Loading products...')).toBeNull();
    expect(buttons()).toEqual(['Drum KitSound Design Kit1.20 GB', 'Bass BoosterSound Booster300.00 MB', 'Close']);
    await press('Close');
    await transition();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['/down', 'The product catalogue answered with HTTP status 503.'],
    ['/object', 'The product catalogue did not answer a product list: the answer is not a list.'],
    ['unreachable', /^The product catalogue cannot be reached/],
  ])('closes the list and tells why when %s answers', async (path, reason) => {
    catalogueAt(path === 'unreachable' ? unreachable : origin + path);
    mountControl();
    await settle();
    await press('Add Product');
    await answered();
    await transition();
    expect(screen.queryByRole('dialog')).toBeNull();
    const [notice] = toasts();
    expect(notice.severity).toBe('error');
    expect(notice.text).toMatch(reason);
  });

  it.each(['/products', '/down'])('drops an answer from %s that arrives after the list was closed', async (path) => {
    const release = await openWithAnswerHeld(path);
    await press('Close');
    await transition();
    release();
    await answered();
    await transition();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toasts()).toEqual([]);
  });

  it('a list opened again shows only its own answer', async () => {
    const release = await openWithAnswerHeld('/down');
    await press('Close');
    await transition();
    const late = answer;
    catalogueAt(origin + '/products');
    // The new opening is answered at once; the first answer stays held until released.
    held = null;
    await press('Add Product');
    await answered();
    release();
    await act(() => late);
    await settle();
    expect(toasts()).toEqual([]);
    expect(buttons()).toEqual(['Drum KitSound Design Kit1.20 GB', 'Bass BoosterSound Booster300.00 MB', 'Close']);
  });

  it('says that every product is installed when nothing is left to offer', async () => {
    catalogueAt(origin + '/installed');
    mountControl();
    await settle();
    await press('Add Product');
    await answered();
    expect(screen.getByText('Every product is already installed.')).toBeTruthy();
    expect(buttons()).toEqual(['Close']);
  });

  it('opens the download dialog for the chosen product and follows its state table', async () => {
    const { bridge, picks } = await chooseFromCatalogue(/^Drum Kit/);
    expect(screen.getByRole('heading').textContent).toBe('Drum Kit');
    expect(buttons()).toEqual(['Select Path', 'Download', 'Abort']);

    // Without a folder: a warning, and the dialog stays.
    await press('Download');
    expect(toasts()).toEqual([{ severity: 'warn', text: 'Select a path before installing' }]);
    expect(screen.getByRole('heading').textContent).toBe('Drum Kit');

    // A second folder replaces the first; a picker closed without a choice keeps it.
    picks.push('/first', '/second', null);
    await press('Select Path');
    await press('Select Path');
    await press('Select Path');
    expect(screen.getByText('/second')).toBeTruthy();
    expect(screen.queryByText('/first')).toBeNull();

    await press('Download');
    // A second press while the dialog fades out finds no folder.
    await press('Download');
    expect(toasts().map((notice) => notice.severity)).toEqual(['warn', 'warn']);
    await transition();
    expect(screen.queryByRole('dialog')).toBeNull();
    const calls = bridge.callsOf('download_product');
    expect(calls.map((call) => call.args.params.installDir)).toEqual(['/second']);
    expect(calls[0].args.params.productKey).toBe('drum-kit');
  });

  it.each([
    ['Abort', () => fireEvent.click(screen.getByRole('button', { name: 'Abort' }))],
    ['Escape', () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })],
  ])('%s closes the dialog without a download, and the next opening has no folder', async (_, close) => {
    const { bridge, picks } = await chooseFromCatalogue(/^Drum Kit/);
    picks.push('/chosen');
    await press('Select Path');
    expect(screen.getByText('/chosen')).toBeTruthy();
    close();
    await transition();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('download_product')).toEqual([]);

    await press('Add Product');
    await answered();
    await press(/^Bass Booster/);
    await transition();
    expect(screen.getByRole('heading').textContent).toBe('Bass Booster');
    expect(screen.queryByText('/chosen')).toBeNull();
  });
});
