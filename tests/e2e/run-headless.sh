#!/usr/bin/env bash
# The README's run command as a newcomer on a machine with no display meets it, once with the
# version the page knows announced and once with a newer one: each run must install one
# product and exit 0. With the newer version the notice must have been shot before it was
# closed; with the known one there must be no notice at all. Then the failures a newcomer
# meets: a product whose second part is missing must stop the headless installation at once
# with the page's error notification, shown by the last screenshot; a run with Node.js, Xvfb
# or WebKitWebDriver hidden from PATH must name the tool and its Debian package in one plain
# line. Every run, failed or not, must leave no process behind.
#
#   tests/e2e/run-headless.sh      (with DISPLAY and WAYLAND_DISPLAY unset)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=tests/scripts/path-without.sh
source "$root/tests/scripts/path-without.sh"
run_dir="$root/build-demo/headless-run"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "run_headless: $1: $2" >&2
  failures=$((failures + 1))
}

# Runs COMMAND... in a session of its own, showing its output and keeping it in $output;
# sets status and seconds. Whatever the command started must have ended with it (the web
# view's helpers may take a moment after the window): a process of the session still
# running 10 s later fails CASE.
run_alone() {
  local case=$1
  shift
  output="$scratch/output"
  local start=$SECONDS
  status=0
  # shellcheck disable=SC2016 # expanded by the inner shell, whose pid is the session's id
  setsid --wait bash -c 'echo $$ >"$0"; exec "$@"' "$scratch/sid" "$@" 2>&1 | tee "$output" || status=$?
  seconds=$((SECONDS - start))
  local sid left
  sid=$(<"$scratch/sid")
  for _ in {1..50}; do
    left=$(ps -s "$sid" -o pid=,args= || true)
    [[ -z $left ]] && break
    sleep 0.2
  done
  [[ -z $left ]] || fail "$case" "processes outlived the run:"$'\n'"$left"
}

# The count of products in the library file the run's application wrote, read here on its own.
library_size() {
  node -e 'const file = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
           console.log(Object.keys(file.product_library ?? {}).length);' "$run_dir/app/config.json"
}

# version announced, whether the update notice must show
for case in "1.0.0 no" "2.0.0 yes"; do
  read -r version notice <<<"$case"
  name="--latest-version $version"
  echo "run_headless: scripts/run.sh $name"
  run_alone "$name" bash "$root/scripts/run.sh" --latest-version "$version"
  if ((status != 0)); then
    fail "$name" "exit status $status"
  fi
  products=$(library_size || echo "no library file")
  [[ $products == 1 ]] || fail "$name" "the library does not hold the one product installed: $products"
  shots=$(find "$run_dir/screenshots" -name '*-notice-New-Version-Available.png' 2>/dev/null | wc -l)
  said=$(grep -c '^Closed the notice "New Version Available"' "$output" || true)
  if [[ $notice == yes ]] && ((shots != 1 || said != 1)); then
    fail "$name" "the update notice was not shot and closed once (shots $shots, closings told $said)"
  fi
  if [[ $notice == no ]] && ((shots != 0 || said != 0)); then
    fail "$name" "an update notice showed although the page's own version was announced"
  fi
done

# tool hidden, its Debian package
for case in "node nodejs" "Xvfb xvfb" "WebKitWebDriver webkit2gtk-driver"; do
  read -r tool package <<<"$case"
  name="$tool hidden from PATH"
  echo "run_headless: scripts/run.sh with $name"
  run_alone "$name" env PATH="$(path_without "$tool" "$scratch/bin-$tool")" bash "$root/scripts/run.sh"
  ((status != 0)) || fail "$name" "the run succeeded"
  grep -q "$tool.*Debian package $package\b" "$output" || fail "$name" "no line names $tool and the package $package"
  ! grep -qE '^\s+at ' "$output" || fail "$name" "a stack trace was printed"
done

# The headless installation of the service's product whose second part answers 404, started
# as scripts/run.sh starts it; last, so that its screenshots stay for a look.
missing_part_run() {
  set -euo pipefail
  # shellcheck source=scripts/demo-service.sh
  source "$root/scripts/demo-service.sh"
  demo_build "$root" >/dev/null
  demo_service_start "$root" "$root/build-demo/maker-service.log" --missing-part-product
  demo_install_run "$root" "$run_dir" --product missing-part
}
export -f missing_part_run
export root run_dir
name="a missing part"
echo "run_headless: the headless installation of a product with $name"
run_alone "$name" bash -c missing_part_run
((status != 0)) || fail "$name" "the run succeeded"
# A run that waits out the 120 s limit of a step for "Downloaded ..." cannot end sooner.
((seconds < 120)) || fail "$name" "the run took $seconds s: it waited instead of stopping at the notification"
grep -q '^The installation did not reach the library: it stopped while waiting for the installation to end: the page showed the error notification "Broken Strings was not installed: Failed to download .*/parts/missing-part/2\.zip: HTTP 404' "$output" ||
  fail "$name" "the notification's text and the step were not told"
grep -qxF "Screenshots so far ($(find "$run_dir/screenshots" -type f | wc -l)): $run_dir/screenshots" "$output" ||
  fail "$name" "the screenshots' folder was not told"
last_shot=$(find "$run_dir/screenshots" -type f | sort | tail -n 1)
grep -qxF "The last one shows the notification: $last_shot" "$output" ||
  fail "$name" "the last screenshot ($last_shot) is not said to show the notification"
products=$(library_size || echo "no library file")
[[ $products == 0 ]] || fail "$name" "the library holds $products products"
((failures == 0))
