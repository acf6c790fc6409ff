import { RuntimeLoader } from '@rive-app/react-canvas';

const runtimeModuleUrl = '/rive.wasm';

// Points the animation runtime at its module on the page's own origin and
// keeps it there. When its module fails to load, the runtime on its own
// re-points itself at a public CDN and loads again; nothing of this page may
// leave its origin, so the address cannot be changed and the module is
// loaded at most once. A failed load leaves the animation empty and the rest
// of the page working.
export function pinAnimationRuntime() {
  const url = runtimeModuleUrl;
  RuntimeLoader.setWasmUrl(url);
  Object.defineProperty(RuntimeLoader, 'wasmURL', {
    configurable: false,
    enumerable: true,
    get: () => url,
    set: (other) => {
      if (other !== url) console.error(`The animation runtime could not load ${url}; the animation stays empty.`);
    },
  });
  const load = RuntimeLoader.loadRuntime;
  let started = false;
  RuntimeLoader.loadRuntime = () => {
    if (started) return;
    started = true;
    load.call(RuntimeLoader);
  };
}
