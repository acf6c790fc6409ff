import { render } from '@testing-library/react';

// Renders the notification provider given (a test may hold its own copy of the module) and
// returns what useToast offers inside it.
export function renderToastProbe(ToastProvider, useToast) {
  const api = {};
  function Probe() {
    Object.assign(api, useToast());
    return null;
  }
  render(
    <ToastProvider>
      <Probe />
    </ToastProvider>,
  );
  return api;
}
