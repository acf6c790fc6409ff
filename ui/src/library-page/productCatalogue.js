// The maker's catalogue of products that can be installed: a JSON list of
// records {productKey, name, tag, size}, fetched with a plain cross-origin GET.

const FIELDS = ['productKey', 'name', 'tag', 'size'];

// Why `value` is not such a list, or null when it is.
export function catalogueProblem(value) {
  if (!Array.isArray(value)) return 'the answer is not a list';
  const seen = new Set();
  for (const [index, record] of value.entries()) {
    if (record === null || typeof record !== 'object' || Array.isArray(record)) return `entry ${index + 1} is not a record`;
    const missing = FIELDS.find((field) => typeof record[field] !== 'string');
    if (missing) return `entry ${index + 1} has no text "${missing}"`;
    if (record.productKey === '') return `entry ${index + 1} has an empty "productKey"`;
    if (seen.has(record.productKey)) return `product "${record.productKey}" is listed twice`;
    seen.add(record.productKey);
  }
  return null;
}

// How long the catalogue may take to answer whole. The web view itself never gives up on a
// server that accepts the connection and stays silent, and the list would say "Loading" for good.
export const CATALOGUE_WAIT_MS = 30000;

// Resolves with {products} or with {error}: a text for the user. Never rejects.
export async function fetchCatalogue(url, waitMs = CATALOGUE_WAIT_MS) {
  let text;
  const signal = AbortSignal.timeout(waitMs);
  try {
    const response = await fetch(url, { signal });
    if (!response.ok) return { error: `The product catalogue answered with HTTP status ${response.status}.` };
    text = await response.text();
  } catch (error) {
    // Asked by the signal, not the error: the web view rejects with an AbortError, not the timeout.
    if (signal.aborted)
      return { error: `The product catalogue did not answer within ${waitMs / 1000} seconds.` };
    return { error: `The product catalogue cannot be reached (${error.message}).` };
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { error: 'The product catalogue did not answer a product list: the answer is not JSON.' };
  }
  const problem = catalogueProblem(value);
  if (problem) return { error: `The product catalogue did not answer a product list: ${problem}.` };
  return { products: value };
}

// The catalogue's products that the library does not hold yet, in catalogue order.
export function productsToOffer(products, library) {
  const held = new Set(Object.values(library).map((record) => record.product_key));
  return products.filter((product) => !held.has(product.productKey));
}
