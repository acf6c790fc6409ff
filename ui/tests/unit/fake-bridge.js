import { makeBridgeDouble } from '../bridge-double.js';

// Installs a bridge double as the page's bridge object.
export function installFakeBridge(commands = {}) {
  const double = makeBridgeDouble(commands);
  window.__VELNORA_BRIDGE__ = double.bridge;
  return double;
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
