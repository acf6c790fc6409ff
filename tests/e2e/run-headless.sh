#!/usr/bin/env bash
# The README's run command as a newcomer on a machine with no display meets it, once with the
# version the page knows announced and once with a newer one: each run must install one
# product and exit 0. With the newer version the notice must have been shot before it was
# closed; with the known one there must be no notice at all.
#
#   tests/e2e/run-headless.sh      (with DISPLAY and WAYLAND_DISPLAY unset)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
run_dir="$root/build-demo/headless-run"
failures=0

fail() {
  echo "run_headless: --latest-version $1: $2" >&2
  failures=$((failures + 1))
}

# version announced, whether the update notice must show
for case in "1.0.0 no" "2.0.0 yes"; do
  read -r version notice <<<"$case"
  echo "run_headless: scripts/run.sh --latest-version $version"
  output="$(mktemp)"
  status=0
  bash "$root/scripts/run.sh" --latest-version "$version" 2>&1 | tee "$output" || status=$?
  if ((status != 0)); then
    fail "$version" "exit status $status"
  fi
  # The library file the run's application wrote, read here on its own.
  if ! node -e '
      const library = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).product_library;
      const keys = Object.keys(library ?? {});
      if (keys.length !== 1) throw new Error(`${keys.length} products in the library`);
      console.log(`run_headless: in the library: ${keys[0]}`);' "$run_dir/app/config.json"; then
    fail "$version" "the library does not hold the one product installed"
  fi
  shots=$(find "$run_dir/screenshots" -name '*-notice-New-Version-Available.png' 2>/dev/null | wc -l)
  said=$(grep -c '^Closed the notice "New Version Available"' "$output" || true)
  if [[ $notice == yes ]] && ((shots != 1 || said != 1)); then
    fail "$version" "the update notice was not shot and closed once (shots $shots, closings told $said)"
  fi
  if [[ $notice == no ]] && ((shots != 0 || said != 0)); then
    fail "$version" "an update notice showed although the page's own version was announced"
  fi
  rm -f "$output"
done
((failures == 0))
