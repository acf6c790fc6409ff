import { settings } from '../settings.js';

// The address of a page ("/shop", "/eula", ...) on the maker's second site.
export function secondSitePage(path) {
  return settings.secondSiteUrl.replace(/\/+$/, '') + path;
}
