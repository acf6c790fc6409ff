import { cleanup } from '@testing-library/react';
import { afterEach, beforeAll, vi } from 'vitest';
import { loadAllDeferred } from '../../src/components/deferred.js';

// Lets React know that state updates in tests are wrapped in act().
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// The page loads parts of itself after its first frame; the tests' timelines start with all
// of it there.
beforeAll(() => loadAllDeferred());

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__VELNORA_BRIDGE__;
});
