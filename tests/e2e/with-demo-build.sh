#!/usr/bin/env bash
# Runs an end-to-end test file against the demo configuration: builds build-demo/ first (as
# scripts/run.sh does), then hands the file the demo's test build, its maker service and the
# service's settings. The test starts and stops the service itself.
#
#   tests/e2e/with-demo-build.sh FILE.test.mjs
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/demo-service.sh
source "$root/scripts/demo-service.sh"
log="$root/build-demo/e2e-build.log"
mkdir -p "$root/build-demo"
demo_build "$root" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
export VELNORA_DEMO_PORT VELNORA_DEMO_SERVICE_DIR VELNORA_DEMO_SITE_DIR
export VELNORA_APP="$root/build-demo/tests/e2e/velnora-installer-automation"
export VELNORA_MAKER_SERVICE="$root/build-demo/tools/velnora-maker-service"
exec node --test "$1"
