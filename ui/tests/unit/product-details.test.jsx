import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LibraryProvider } from '../../src/library/LibraryProvider.jsx';
import { ProductDetails } from '../../src/library-page/ProductDetails.jsx';
import { reloadPage } from '../../src/library-page/reloadPage.js';
import { ToastProvider } from '../../src/notifications/ToastProvider.jsx';
import { product } from '../fixtures.js';
import { deferred, installFakeBridge } from './fake-bridge.js';

// jsdom cannot load a page again; the browser tests see the real reload.
vi.mock('../../src/library-page/reloadPage.js', () => ({ reloadPage: vi.fn() }));

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
// Lets a dialog's transition run to its end.
const transition = () => act(() => vi.advanceTimersByTimeAsync(400));

const A = { ...product('a', '/audio/a'), image_path: '/tmp/a.jpg', specs: '24-bit', release_date: '2025-04-01' };
const B = { ...product('b', '/audio/b'), image_path: '/tmp/b.jpg' };

function mountDetails(item, commands = {}) {
  const picks = [];
  const bridge = installFakeBridge({
    get_library: () => JSON.stringify({ a: A, b: B }),
    validate_path: () => false,
    read_image_file: () => 'AAAA',
    'plugin:dialog|open': () => picks.shift() ?? null,
    change_install_path: () => null,
    delete_installation: () => null,
    ...commands,
  });
  const tree = (record) => (
    <ToastProvider>
      <LibraryProvider>
        <ProductDetails item={record} />
      </LibraryProvider>
    </ToastProvider>
  );
  const view = render(tree(item));
  return { bridge, picks, select: (record) => view.rerender(tree(record)) };
}

const button = (name) => screen.queryByRole('button', { name });
const buttons = () => screen.getAllByRole('button').map((element) => element.textContent);
const press = async (name) => {
  fireEvent.click(button(name));
  await settle();
};
const toasts = () =>
  [...document.querySelectorAll('.p-toast-message')].map((element) => ({
    error: element.classList.contains('p-toast-message-error'),
    text: element.textContent,
  }));

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(reloadPage).mockClear();
});

// Rendering dialogs in a simulated document is slow on a busy machine; this
// only stops a hung test, it measures nothing.
const HANG_GUARD_MS = 60000;

describe('ProductDetails', { timeout: HANG_GUARD_MS }, () => {
  it('shows the record with its size line, chip and release line', async () => {
    mountDetails(A);
    await settle();
    expect(screen.getByRole('heading', { name: 'Product a' })).toBeTruthy();
    expect(screen.getByText(/24-bit/).textContent).toBe('1.00 GB \u00a0 \u2022 \u00a0 24-bit');
    expect(screen.getByText('Sound Design Kit')).toBeTruthy();
    expect(screen.getByText('Release Date:').parentElement.textContent).toBe('Release Date: 2025-04-01');
    expect(screen.getByAltText('Loaded from filesystem').getAttribute('src')).toBe('data:image/png;base64,AAAA');
    // No validity answer yet: the folder is offered for searching.
    expect(buttons()).toEqual(['Search', 'BULA', 'EULA', '']);
  });

  it('drops a late image answer for the product shown before', async () => {
    const reads = { '/tmp/a.jpg': deferred(), '/tmp/b.jpg': deferred() };
    const { bridge, select } = mountDetails(A, { read_image_file: ({ path }) => reads[path].promise });
    await settle();
    select(B);
    await settle();
    reads['/tmp/a.jpg'].resolve('OLD');
    await settle();
    expect(screen.queryByAltText('Loaded from filesystem')).toBeNull();
    expect(screen.getByText('Loading image...')).toBeTruthy();
    reads['/tmp/b.jpg'].resolve('NEW');
    await settle();
    expect(screen.getByAltText('Loaded from filesystem').getAttribute('src')).toBe('data:image/png;base64,NEW');
    // A render alone reads nothing.
    const readsSoFar = bridge.callsOf('read_image_file').length;
    select({ ...B });
    await settle();
    expect(bridge.callsOf('read_image_file').length).toBe(readsSoFar);
  });

  it('keeps the chosen folder across closings and products, and re-points the product shown', async () => {
    const { bridge, picks, select } = mountDetails(A);
    await settle();
    await press('Search');
    await transition();
    // Only the picker until a folder is chosen; a picker closed without one keeps it so.
    expect(buttons()).toEqual(['Select Path']);
    await press('Select Path');
    expect(buttons()).toEqual(['Select Path']);
    picks.push('/moved/a', null);
    await press('Select Path');
    await press('Select Path');
    expect(screen.getByText('/moved/a')).toBeTruthy();
    expect(buttons()).toEqual(['Select Path', 'Set Path', 'Abort']);

    for (const close of [() => press('Abort'), () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })]) {
      await close();
      await transition();
      expect(screen.queryByRole('dialog')).toBeNull();
      await press('Search');
      await transition();
      expect(screen.getByText('/moved/a')).toBeTruthy();
      expect(button('Set Path')).toBeTruthy();
    }

    select(B);
    await settle();
    const loads = bridge.callsOf('get_library').length;
    await press('Set Path');
    await transition();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('change_install_path').map((call) => call.args)).toEqual([
      { params: { productKey: 'b', newInstallPath: '/moved/a' } },
    ]);
    expect(bridge.callsOf('get_library').length).toBe(loads + 1);
    expect(toasts()).toEqual([]);
  });

  it.each([
    ['as it opens', false, true],
    ['unticked', true, false],
  ])('removes with the box %s, then refreshes and reloads the page', async (_, untick, deleteFiles) => {
    const { bridge } = mountDetails(A);
    await settle();
    await press('Remove installation');
    await transition();
    if (untick) fireEvent.click(screen.getByRole('checkbox', { name: 'Delete the referenced Folder' }));
    const loads = bridge.callsOf('get_library').length;
    await press('Delete');
    expect(bridge.callsOf('delete_installation').map((call) => call.args.params)).toEqual([
      { installPath: '/audio/a', product_key: 'a', delete_files: deleteFiles },
    ]);
    expect(bridge.callsOf('get_library').length).toBe(loads + 1);
    expect(reloadPage).toHaveBeenCalledTimes(1);
  });

  it('ticks the box again whenever a dialog closes', async () => {
    mountDetails(A);
    await settle();
    for (const close of [() => press('Abort'), () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' })]) {
      await press('Remove installation');
      await transition();
      fireEvent.click(screen.getByRole('checkbox'));
      expect(screen.getByRole('checkbox').checked).toBe(false);
      await close();
      await transition();
    }
    await press('Remove installation');
    await transition();
    expect(screen.getByRole('checkbox').checked).toBe(true);
  });

  it.each([
    ['change_install_path', 'Search', 'Set Path'],
    ['delete_installation', 'Remove installation', 'Delete'],
  ])('tells the user when %s is refused, shows the library as the core holds it, and does not reload', async (command, opener, confirm) => {
    const { bridge, picks } = mountDetails(A, {
      [command]: () => {
        throw 'Failed to acquire lock!';
      },
    });
    picks.push('/moved/a');
    await settle();
    await press(opener);
    await transition();
    if (confirm === 'Set Path') await press('Select Path');
    const loads = bridge.callsOf('get_library').length;
    await press(confirm);
    await transition();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(toasts()).toEqual([{ error: true, text: 'Failed to acquire lock!' }]);
    expect(bridge.callsOf('get_library').length).toBe(loads + 1);
    expect(reloadPage).not.toHaveBeenCalled();
  });
});
