// The percentage as the download card shows it: rounded, halves up, unbounded.
export function progressLabel(value) {
  return `${Math.round(value)}%`;
}

// The bar draws within its track whatever the value: empty at 0 or less, full at 100 or more.
export function barValue(value) {
  return Math.min(100, Math.max(0, value));
}
