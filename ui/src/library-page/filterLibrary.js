// Whether a library record is listed under the tag filter: every record under
// "all", otherwise those whose tag contains the code (letter case counts).
export function matchesTagFilter(record, filter) {
  if (filter === 'all') return true;
  return typeof record.tag === 'string' && record.tag.includes(filter);
}

// The records of the library listed under the filter, in the library's own key order.
export function filterLibrary(library, filter) {
  return Object.values(library).filter((record) => matchesTagFilter(record, filter));
}

// The library's current record of the selected product, so that a reconnected
// folder reaches the details; the clicked record while the library has none.
export function currentRecord(library, selected) {
  if (!selected) return null;
  return Object.values(library).find((record) => record.product_key === selected.product_key) ?? selected;
}
