import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { DialogFrame } from '../../src/components/DialogFrame.jsx';
import { ToastProvider, useToast } from '../../src/notifications/ToastProvider.jsx';
import { renderToastProbe } from './toast-probe.jsx';

// Small steps, so that each transition's own timer is set before the clock passes it.
async function advance(ms) {
  for (let passed = 0; passed < ms; passed += 100) await act(() => vi.advanceTimersByTimeAsync(100));
}

const messages = () => [...document.querySelectorAll('.p-toast-message')].map((element) => element.textContent);

describe('notifications', () => {
  it('each message leaves 3,000 ms after its own appearance', async () => {
    vi.useFakeTimers();
    const api = renderToastProbe(ToastProvider, useToast);
    act(() => api.setToastMessage('first', 'success'));
    await advance(1000);
    act(() => api.setToastMessage('second', 'warn'));
    await advance(1900);
    expect(messages()).toEqual(['first', 'second']);
    // Leaving takes 0.3 s after the 3,000 ms.
    await advance(500);
    expect(messages()).toEqual(['second']);
    await advance(1000);
    expect(messages()).toEqual([]);
  });

  it('useToast outside the provider gives nothing', () => {
    let value = 'unset';
    function Probe() {
      value = useToast();
      return null;
    }
    render(<Probe />);
    expect(value).toBeUndefined();
  });
});

describe('DialogFrame', () => {
  it('Escape asks its owner to close once and closes nothing by itself', () => {
    const onClose = vi.fn();
    render(
      <DialogFrame open onClose={onClose} fullWidth>
        <p>Remove installation?</p>
      </DialogFrame>,
    );
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Remove installation?')).toBeTruthy();
  });

  it('shows while its owner keeps it open', () => {
    function Owner() {
      const [open, setOpen] = useState(true);
      return (
        <DialogFrame open={open} onClose={() => setOpen(false)}>
          <p>Body</p>
        </DialogFrame>
      );
    }
    vi.useFakeTimers();
    render(<Owner />);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    act(() => vi.advanceTimersByTime(500));
    expect(screen.queryByText('Body')).toBeNull();
  });
});
