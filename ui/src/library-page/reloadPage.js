// Loads the whole page again at its current address: every model starts afresh.
export function reloadPage() {
  window.location.reload();
}
