import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

// Lets React know that state updates in tests are wrapped in act().
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__VELNORA_BRIDGE__;
});
