import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The page document goes out with CR LF line ends throughout, also on the
// lines the build writes into it (the script and the stylesheet) and where it
// takes the source's script tag out.
function crlfDocument() {
  return {
    name: 'crlf-document',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => html.replace(/\r*\n/g, '\r\n'),
    },
  };
}

export default defineConfig({
  plugins: [react(), crlfDocument()],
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
