import { act, render } from '@testing-library/react';
import { StrictMode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LibraryProvider, useLibrary } from '../../src/library/LibraryProvider.jsx';
import { ToastProvider } from '../../src/notifications/ToastProvider.jsx';
import { product } from '../fixtures.js';
import { deferred, installFakeBridge } from './fake-bridge.js';

const TWO_PRODUCTS = { a: product('a', '/audio/a'), b: product('b', '/audio/b') };

// Lets pending answers, effects and renders settle without moving the clock.
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));

function mountLibrary(handlers) {
  const bridge = installFakeBridge(handlers);
  const model = { current: undefined };
  function Probe() {
    model.current = useLibrary();
    return null;
  }
  const view = render(
    <StrictMode>
      <ToastProvider>
        <LibraryProvider>
          <Probe />
        </LibraryProvider>
      </ToastProvider>
    </StrictMode>,
  );
  return { bridge, model, view };
}

const toasts = () =>
  [...document.querySelectorAll('.p-toast-message')].map((element) => ({
    severity: ['success', 'error', 'warn', 'info'].find((s) => element.classList.contains(`p-toast-message-${s}`)),
    text: element.textContent,
  }));

const progress = (id, value, extra = {}) => ({
  id,
  product_name: 'Drum Kit',
  tag: 'sdk',
  progress: value,
  status: 200,
  statusMessage: 'Installing...',
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers();
});

describe('LibraryProvider', () => {
  it('loads the library at start and subscribes once to each event, also under StrictMode', async () => {
    const { bridge, model } = mountLibrary({ get_library: () => JSON.stringify(TWO_PRODUCTS) });
    await settle();
    expect(model.current.library).toEqual(TWO_PRODUCTS);
    expect(bridge.subscriptionsOf('download-progress')).toBe(1);
    expect(bridge.subscriptionsOf('done_adding_product')).toBe(1);

    // One event shows one notification, however often StrictMode ran the effects.
    act(() => bridge.emit('done_adding_product', { downloadId: 'x', status: 200, message: 'Downloaded Drum Kit' }));
    await settle();
    expect(toasts()).toEqual([{ severity: 'success', text: 'Downloaded Drum Kit' }]);
  });

  it('ends its subscriptions when it unmounts', async () => {
    const { bridge, view } = mountLibrary({ get_library: () => '{}' });
    await settle();
    view.unmount();
    await settle();
    expect(bridge.subscriptionsOf('download-progress')).toBe(0);
    expect(bridge.subscriptionsOf('done_adding_product')).toBe(0);
  });

  it('asks for every folder every 2,000 ms and answers IsValid from the last answers', async () => {
    const exists = { '/audio/a': true, '/audio/b': false };
    const { bridge, model } = mountLibrary({
      get_library: () => JSON.stringify(TWO_PRODUCTS),
      validate_path: ({ path }) => exists[path],
    });
    await settle();
    await advance(1999);
    expect(bridge.callsOf('validate_path')).toHaveLength(0);
    expect(model.current.IsValid('a')).toBe(false);

    await advance(1);
    expect(bridge.callsOf('validate_path').map((call) => call.args.path)).toEqual(['/audio/a', '/audio/b']);
    expect(model.current.IsValid('a')).toBe(true);
    expect(model.current.IsValid('b')).toBe(false);
    expect(model.current.IsValid('unknown')).toBe(false);

    exists['/audio/a'] = false;
    await advance(2000);
    expect(bridge.callsOf('validate_path')).toHaveLength(4);
    expect(model.current.IsValid('a')).toBe(false);
  });

  it('keeps polling every 2,000 ms while download events arrive more often', async () => {
    const { bridge } = mountLibrary({
      get_library: () => JSON.stringify(TWO_PRODUCTS),
      validate_path: () => true,
    });
    await settle();
    for (let step = 1; step <= 12; step++) {
      act(() => bridge.emit('download-progress', progress('d1', step * 5)));
      await advance(500);
    }
    // Ticks at 2,000, 4,000 and 6,000 ms, two folders each.
    expect(bridge.callsOf('validate_path')).toHaveLength(6);
  });

  it('asks nothing for an empty library', async () => {
    const { bridge } = mountLibrary({ get_library: () => '{}', validate_path: () => true });
    await settle();
    await advance(6000);
    expect(bridge.callsOf('validate_path')).toHaveLength(0);
  });

  it.each([
    ['the later request answers last', [0, 1]],
    ['the later request answers first', [1, 0]],
  ])('keeps the answer of the latest load when %s', async (_, order) => {
    const answers = [];
    const { model } = mountLibrary({
      get_library: () => {
        const answer = deferred();
        answers.push(answer);
        return answer.promise;
      },
    });
    await settle();
    for (const answer of answers) answer.resolve('{}');
    await settle();

    const first = answers.length;
    act(() => model.current.Refresh());
    act(() => model.current.Refresh());
    const libraries = [{ a: TWO_PRODUCTS.a }, TWO_PRODUCTS];
    for (const index of order) {
      answers[first + index].resolve(JSON.stringify(libraries[index]));
      await settle();
    }
    expect(model.current.library).toEqual(TWO_PRODUCTS);
  });

  it('keeps the library when a load fails or answers no JSON', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    let reply = () => JSON.stringify(TWO_PRODUCTS);
    const { model } = mountLibrary({ get_library: () => reply() });
    await settle();
    for (const failing of [
      () => 'not json',
      () => {
        throw 'library file unreadable';
      },
    ]) {
      reply = failing;
      act(() => model.current.Refresh());
      await settle();
      expect(model.current.library).toEqual(TWO_PRODUCTS);
    }
    expect(logged).toHaveBeenCalledTimes(2);
    logged.mockRestore();
  });

  it('AddProduct shows the download at once and sends its id, folder and product key', async () => {
    const { bridge, model } = mountLibrary({ get_library: () => '{}', download_product: () => new Promise(() => {}) });
    await settle();
    act(() => model.current.AddProduct({ productKey: 'drum-kit', name: 'Drum Kit', tag: 'sdk', size: '2 GB' }, '/audio'));
    const [id] = Object.keys(model.current.downloading);
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(model.current.downloading[id]).toEqual({
      progress: 0,
      name: 'Drum Kit',
      tag: 'sdk',
      size: '2 GB',
      status: 'Initializing...',
    });
    expect(bridge.callsOf('download_product')[0].args).toEqual({
      params: { downloadId: id, installDir: '/audio', productKey: 'drum-kit' },
    });
  });

  it('follows progress reports by id, also for ids it did not start', async () => {
    const { bridge, model } = mountLibrary({ get_library: () => '{}' });
    await settle();
    act(() => {
      bridge.emit('download-progress', progress('d1', 25));
      bridge.emit('download-progress', progress('d2', 50, { product_name: 'Synth', tag: 'plugin' }));
      bridge.emit('download-progress', progress('d1', 75));
    });
    expect(model.current.downloading).toEqual({
      d1: { name: 'Drum Kit', tag: 'sdk', size: undefined, progress: 75, status: 'Installing...' },
      d2: { name: 'Synth', tag: 'plugin', size: undefined, progress: 50, status: 'Installing...' },
    });
    expect(toasts()).toEqual([]);
  });

  it.each([
    [200, []],
    ['200', []],
    [500, [{ severity: 'warn', text: 'Disk almost full' }]],
  ])('a progress report with status %s warns as expected', async (status, expected) => {
    const { bridge, model } = mountLibrary({ get_library: () => '{}' });
    await settle();
    act(() => bridge.emit('download-progress', progress('d1', 50, { status, statusMessage: 'Disk almost full' })));
    await settle();
    expect(model.current.downloading.d1.progress).toBe(50);
    expect(toasts()).toEqual(expected);
  });

  it('an ended installation leaves the list, reloads the library and tells the user', async () => {
    let library = '{}';
    const { bridge, model } = mountLibrary({ get_library: () => library, download_product: () => new Promise(() => {}) });
    await settle();
    act(() => model.current.AddProduct({ name: 'Drum Kit', tag: 'sdk', size: '2 GB' }, '/audio'));
    const [id] = Object.keys(model.current.downloading);
    library = JSON.stringify({ a: TWO_PRODUCTS.a });
    act(() => bridge.emit('done_adding_product', { downloadId: id, status: 200, message: 'Downloaded Drum Kit' }));
    await settle();
    expect(model.current.downloading).toEqual({});
    expect(model.current.library).toEqual({ a: TWO_PRODUCTS.a });
    expect(toasts()).toEqual([{ severity: 'success', text: 'Downloaded Drum Kit' }]);

    // An id that is not held removes nothing but still reloads and tells.
    const loads = bridge.callsOf('get_library').length;
    act(() => bridge.emit('done_adding_product', { downloadId: 'other', status: 400, message: 'Something went wrong, please try again.' }));
    await settle();
    expect(bridge.callsOf('get_library')).toHaveLength(loads + 1);
    expect(toasts()[1]).toEqual({ severity: 'error', text: 'Something went wrong, please try again.' });
  });

  it('a refused installation shows its one error notification, not a second for the rejection', async () => {
    const call = deferred();
    const { bridge, model } = mountLibrary({ get_library: () => '{}', download_product: () => call.promise });
    await settle();
    act(() => model.current.AddProduct({ name: 'Drum Kit', tag: 'sdk', size: '2 GB' }, '/audio'));
    const [id] = Object.keys(model.current.downloading);
    const refused = 'Download was refused. Please contact the support team.';
    act(() => bridge.emit('done_adding_product', { downloadId: id, status: 400, message: refused }));
    call.reject('download information refused (401)');
    await settle();
    expect(model.current.downloading).toEqual({});
    expect(toasts()).toEqual([{ severity: 'error', text: refused }]);
  });

  it('an installation that fails without its end event loses its card and shows the error text', async () => {
    const call = deferred();
    const { bridge, model } = mountLibrary({ get_library: () => '{}', download_product: () => call.promise });
    await settle();
    act(() => model.current.AddProduct({ name: 'Drum Kit', tag: 'sdk', size: '2 GB' }, '/audio'));
    const [id] = Object.keys(model.current.downloading);
    act(() => bridge.emit('download-progress', progress(id, 25)));
    call.reject('part 2: HTTP status 503');
    await settle();
    expect(model.current.downloading).toEqual({});
    expect(toasts()).toEqual([{ severity: 'error', text: 'Drum Kit was not installed: part 2: HTTP status 503' }]);

    // The other parts run on and still report; the card stays gone.
    act(() => bridge.emit('download-progress', progress(id, 75)));
    await settle();
    expect(model.current.downloading).toEqual({});
  });

  it('a successful installation tells the user once', async () => {
    const call = deferred();
    const { bridge, model } = mountLibrary({ get_library: () => '{}', download_product: () => call.promise });
    await settle();
    act(() => model.current.AddProduct({ name: 'Drum Kit', tag: 'sdk', size: '2 GB' }, '/audio'));
    const [id] = Object.keys(model.current.downloading);
    act(() => bridge.emit('done_adding_product', { downloadId: id, status: 200, message: 'Downloaded Drum Kit' }));
    call.resolve(null);
    await settle();
    expect(toasts()).toEqual([{ severity: 'success', text: 'Downloaded Drum Kit' }]);
  });
});
