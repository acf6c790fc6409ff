#!/usr/bin/env bash
# The application at work against a maker of its own: builds the demo configuration into
# build-demo/ (-DVELNORA_DEMO=ON), starts the local maker service on loopback and starts the
# application pointed at it; the service stops when the window closes.
#
# With no display (none set, or it cannot be opened) it says so and instead drives one
# installation itself, as a user would, in an Xvfb display of its own (tests/e2e/install-run.mjs):
# a notice over the home page (a newer version announced, say) is shot and closed on the way;
# it prints where the product went and where the screenshots of each step are, and exits 0
# only when the product is in the library. Each such run starts from an empty library. A run
# that fails says at which step and why: an error notification on the page stops it at once,
# with the notification's text, and a tool missing from PATH is named with its Debian package.
# Whatever the run started is ended however it ends.
#
#   scripts/run.sh [--latest-version V]    (the version the service announces; 1.0.0 by default)
set -Eeuo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-demo"

usage() {
  echo "usage: scripts/run.sh [--latest-version V]" >&2
  exit 2
}
latest_version=1.0.0
while (($#)); do
  case $1 in
    --latest-version)
      [[ -n ${2:-} ]] || usage
      latest_version=$2
      shift 2
      ;;
    *) usage ;;
  esac
done

step="starting"
trap 'echo "run: failed while $step (exit status $?)" >&2' ERR

# shellcheck source=scripts/demo-service.sh
source "$root/scripts/demo-service.sh"
step="building the demo configuration into $build"
demo_build "$root"
log="$build/maker-service.log"
step="starting the local maker service (log: $log)"
demo_service_start "$root" "$log" --latest-version "$latest_version"
echo "run: the local maker service answers at $demo_origin (log: $log)"

if [[ -n ${WAYLAND_DISPLAY:-} ]] || { [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; }; then
  echo "run: starting the application; close its window to stop"
  trap - ERR
  status=0
  "$build/velnora-installer" || status=$?
  exit "$status"
fi

echo "run: cannot open the display (DISPLAY=${DISPLAY:-not set}): installing one product" \
  "in an Xvfb display of its own instead"
step="installing one product in an Xvfb display (what failed is said above)"
demo_install_run "$root" "$build/headless-run"
