import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

export default defineConfig({
  plugins: [react()],
  // Files copied unchanged to the root of the output (see tools/make-static.mjs).
  publicDir: 'static',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // Every asset stays a file of its own: fonts and the logo are served by key.
    assetsInlineLimit: 0,
    modulePreload: false,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{js,jsx}'],
    setupFiles: ['tests/unit/setup.js'],
    css: false,
  },
});
