#!/usr/bin/env bash
# A whole installation of the 4 x 100 MB demo product through the page, from the "Download"
# press to the notification, in the demo build's real window (Xvfb), against curl --parallel
# plus unzip of the same parts from the same local maker
# service, run one after the other. Prints both times, their ratio (goal at most 1.0) and the
# peak resident memory of the application (goal at most 256 MiB) and of its web view.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/demo-service.sh
source "$root/scripts/demo-service.sh"
demo_build "$root" >/dev/null
work="$root/build-demo/bench-install"
rm -rf "$work"
mkdir -p "$work/baseline/product"
# The large product is made on the first run only (a minute or so), then kept.
demo_service_start "$root" "$work/maker-service.log" --large-product
ca="$VELNORA_DEMO_SERVICE_DIR/test-ca.pem"

page=$(NODE_EXTRA_CA_CERTS="$ca" NO_PROXY=127.0.0.1 no_proxy=127.0.0.1 \
  node "$root/tests/e2e/install-run.mjs" --app "$root/build-demo/tests/e2e/velnora-installer-automation" \
  --work "$work/page" --catalogue "$demo_origin/products" --product orchestral-studio --measure)
echo "$page"
page_ms=$(sed -n 's/^install: .* notification \([0-9]*\) ms$/\1/p' <<<"$page")

mapfile -t urls < <(curl -s --cacert "$ca" "$demo_origin/info?productKey=orchestral-studio" |
  python3 -c 'import json, sys; print("\n".join(json.load(sys.stdin)["urls"]))')
args=()
for i in "${!urls[@]}"; do args+=(-o "$work/baseline/part$i.zip" "${urls[$i]}"); done
start=$(date +%s%N)
curl --silent --no-progress-meter --fail --parallel --parallel-max "${#urls[@]}" --cacert "$ca" "${args[@]}"
# One after another: unzip runs at once into one tree race to make the same folders.
for i in "${!urls[@]}"; do unzip -qq -o "$work/baseline/part$i.zip" -d "$work/baseline/product"; done
baseline_ms=$((($(date +%s%N) - start) / 1000000))
echo "baseline: curl --parallel plus unzip ${baseline_ms} ms"
python3 -c "print(f'ratio (page install / baseline): {$page_ms / $baseline_ms:.2f}; goal at most 1.0')"
rm -rf "$work/baseline" "$work/page/products"
