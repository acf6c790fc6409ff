import { act, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../../src/components/deferred.js';
import { renderToastProbe } from './toast-probe.jsx';

function loadable() {
  let arrive;
  const load = vi.fn(() => new Promise((resolve) => (arrive = resolve)));
  return {
    load,
    arrive: async (module) => {
      await waitFor(() => expect(load).toHaveBeenCalled());
      await act(async () => arrive(module));
    },
  };
}

const Greeting = ({ name }) => <p>Hello {name}</p>;

describe('deferred components', () => {
  it('render nothing until their code arrives, then render with their props; the code is asked for once', async () => {
    const { load, arrive } = loadable();
    const Deferred = deferred(load, 'Greeting');
    const first = render(<Deferred name="first" />);
    render(<Deferred name="second" />);
    expect(first.container.innerHTML).toBe('');
    await arrive({ Greeting });
    expect(screen.getByText('Hello first')).toBeTruthy();
    expect(screen.getByText('Hello second')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('once loaded, render in their first frame', async () => {
    const { load, arrive } = loadable();
    const Deferred = deferred(load, 'Greeting');
    const { unmount } = render(<Deferred name="early" />);
    await arrive({ Greeting });
    unmount();
    // Rendered synchronously, with no act() to flush effects or promises.
    const { container } = render(<Deferred name="later" />);
    expect(container.textContent).toBe('Hello later');
  });

  it('a failed load is told on the console and leaves the rest of the page working', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const Deferred = deferred(() => Promise.reject(new Error('chunk missing')), 'Greeting');
    const { container } = render(
      <div>
        <Deferred />
        <span>still here</span>
      </div>,
    );
    await waitFor(() => expect(error).toHaveBeenCalledWith(expect.stringContaining('chunk missing')));
    expect(container.textContent).toBe('still here');
    error.mockRestore();
  });

  it('notifications raised before the notification layer has arrived are shown once it arrives', async () => {
    // A fresh copy of the page's modules, whose notification layer has not been loaded.
    vi.resetModules();
    const { ToastProvider, useToast } = await import('../../src/notifications/ToastProvider.jsx');
    const api = renderToastProbe(ToastProvider, useToast);
    expect(document.querySelector('.p-toast')).toBeNull();
    act(() => api.setToastMessage('early', 'error'));
    await waitFor(() => expect(document.querySelector('.p-toast-message')?.textContent).toBe('early'));
  });
});
