#!/usr/bin/env bash
# Installations through the page, from the "Download" press to the notification, in the demo
# build's real window (Xvfb), one row each, every row printing the peak resident memory of
# the application (goal at most 256 MiB) and of its web view:
#   - a 100 x 20 MB product;
#   - the 4 x 100 MB product, against curl --parallel plus unzip of the same parts from the
#     same local maker service, run one after the other (ratio, goal at most 1.0);
#   - hostile download information: a 1 MiB tag over 300 parts that answer 404, and two
#     million empty part addresses (both refused by their limits before any download);
#   - eight parts whose Zstandard frames declare 128 MiB windows over 144 MiB each (refused
#     by the window limit at their entries);
#   - a product whose archive holds a 60 MiB CoverImage.jpg, measured once the library has
#     shown (or refused) the cover.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/demo-service.sh
source "$root/scripts/demo-service.sh"
demo_build "$root" >/dev/null
work="$root/build-demo/bench-install"
rm -rf "$work"
mkdir -p "$work/baseline/product"
# The large products are made on the first run only (a few minutes), then kept.
demo_service_start "$root" "$work/maker-service.log" --large-product --bench-products
ca="$VELNORA_DEMO_SERVICE_DIR/test-ca.pem"

# Installs KEY through the window; prints the runner's output and sets row_ms (the install's
# time). Further arguments go to the runner.
page_row() {
  local label=$1 key=$2
  shift 2
  echo "== $label"
  local out
  out=$(demo_install_run "$root" "$work/page" --product "$key" --measure "$@")
  echo "$out"
  row_ms=$(sed -n 's/^install: .* notification \([0-9]*\) ms$/\1/p' <<<"$out")
  rm -rf "$work/page/products"
}

page_row "100 x 20 MB product" session-strings

page_row "4 x 100 MB product" orchestral-studio
page_ms=$row_ms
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
rm -rf "$work/baseline"

page_row "1 MiB tag over 300 parts that answer 404" long-tag \
  --expect-error "the tag is longer than 4096 bytes"
page_row "2,000,000 empty part addresses" empty-addresses \
  --expect-error "the download information lists more than 4096 part addresses"
page_row "8 parts whose Zstandard frames declare 128 MiB windows" wide-window \
  --expect-error "needs a 128 MiB window; at most 64 MiB"
page_row "60 MiB CoverImage.jpg" poster-pads --show-cover
