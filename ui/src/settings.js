// Addresses the page reaches outside the application. Fixed when the page is
// built: each can be set through the named VITE_ variable at build time.
const env = import.meta.env;

export const settings = Object.freeze({
  // Answers a JSON object whose `version` is the newest release.
  latestVersionUrl: env.VITE_LATEST_VERSION_URL || 'https://updates.velnora.example/',
  // The shop page opened by the home page and the update notice.
  shopUrl: env.VITE_SHOP_URL || 'https://velnora.example/shop',
  // The second site: its "/shop", "/terms-conditions" and "/eula" pages.
  secondSiteUrl: env.VITE_SECOND_SITE_URL || 'https://audio.velnora.example',
  // The free audio bundles site, shown in a frame.
  freeAudioBundlesUrl: env.VITE_FREE_AUDIO_BUNDLES_URL || 'https://free.velnora.example/',
  // Answers a JSON list of product records {productKey, name, tag, size}.
  productCatalogueUrl: env.VITE_PRODUCT_CATALOGUE_URL || 'https://catalogue.velnora.example/products',
});
