// The product tags in the order the tag filter offers them. The first row is
// the filter's "every product" option; for a chip it is an ordinary row.
export const productTags = Object.freeze([
  Object.freeze({ name: 'All', code: 'all', color: '#2d2d2d' }),
  Object.freeze({ name: 'Sound Design Kit', code: 'sdk', color: '#53B6C5' }),
  Object.freeze({ name: 'Audio Plugin', code: 'plugin', color: '#53B64A' }),
  Object.freeze({ name: 'Sound Booster', code: 'booster', color: '#C55B53' }),
]);

// The row whose code equals `code` exactly (letter case counts), or undefined.
export function findTag(code) {
  return productTags.find((row) => row.code === code);
}
