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

// The faces the first screens draw with (Latin, at the page's three weights) are asked for
// by the document itself, while the script is still on its way, so text is first laid out
// with them at hand.
const PRELOADED_FONT = /^assets\/montserrat-latin-(400|700|900)-normal-[\w-]{8}\.woff2$/;

function preloadFonts() {
  return {
    name: 'preload-fonts',
    transformIndexHtml: {
      order: 'post',
      handler: (html, { bundle }) =>
        Object.keys(bundle ?? {})
          .filter((file) => PRELOADED_FONT.test(file))
          .sort()
          .map((file) => ({
            tag: 'link',
            attrs: { rel: 'preload', href: `/${file}`, as: 'font', type: 'font/woff2', crossorigin: true },
            injectTo: 'head',
          })),
    },
  };
}

// A face that has not arrived yet keeps its text hidden for a moment instead of drawing it
// in a fallback font and redrawing it when the face comes: the files come from memory, so
// the wait is short and no swap of font or weight is ever seen.
function blockFontSwap() {
  return {
    name: 'block-font-swap',
    enforce: 'pre',
    transform(code, id) {
      if (!/@fontsource\/montserrat\/\d+\.css$/.test(id)) return null;
      return { code: code.replaceAll('font-display: swap;', 'font-display: block;'), map: null };
    },
  };
}

export default defineConfig({
  plugins: [react(), blockFontSwap(), preloadFonts(), crlfDocument()],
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
