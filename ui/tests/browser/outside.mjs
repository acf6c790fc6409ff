// Stands in for everything outside the page origin: the latest-version
// endpoint (the page's one fetch) and the framed site (a document); any other
// request off the origin is refused. Every such request is recorded.
import { dist } from './browser-session.mjs';

export const siteDocument = (path) =>
  `<!doctype html><body style="margin:0;background:#f4efe6;font:20px sans-serif">` +
  `<h1 style="margin:24px">Free bundles</h1><p style="margin:24px">page ${path}</p>` +
  `<a href="/more" style="margin:24px">More bundles</a></body>`;

// `answer` is { status, body } or a function that resolves with one.
export function routeOutside(answer = { status: 200, body: { version: '1.0.0' } }) {
  const outside = [];
  const install = (page) =>
    page.route(
      (url) => url.origin !== dist.origin,
      async (route) => {
        const request = route.request();
        outside.push({ url: request.url(), type: request.resourceType() });
        // The latest-version endpoint answers at its root.
        if (request.resourceType() === 'fetch' && new URL(request.url()).pathname === '/') {
          const { status, body } = typeof answer === 'function' ? await answer() : answer;
          return route.fulfill({
            status,
            contentType: 'application/json',
            headers: { 'Access-Control-Allow-Origin': '*' },
            body: typeof body === 'string' ? body : JSON.stringify(body),
          });
        }
        if (request.resourceType() === 'document') {
          return route.fulfill({ contentType: 'text/html', body: siteDocument(new URL(request.url()).pathname) });
        }
        return route.abort();
      },
    );
  return { outside, install };
}
