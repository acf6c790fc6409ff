// Fills static/ (copied unchanged into the build output) with the two files
// that are made rather than kept in the repo: the animation runtime's
// WebAssembly module, taken from the runtime's own package so the two always
// match, and the logo animation, written from its definition.
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { logoAnimationBytes } from './logo-animation.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const staticDir = join(here, '..', 'static');
const require = createRequire(import.meta.url);
const runtimeDir = dirname(require.resolve('@rive-app/canvas/package.json'));

mkdirSync(staticDir, { recursive: true });
copyFileSync(join(runtimeDir, 'rive.wasm'), join(staticDir, 'rive.wasm'));
writeFileSync(join(staticDir, 'Velnora_Logo_Anim_1.0.riv'), logoAnimationBytes());
