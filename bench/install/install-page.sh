#!/usr/bin/env bash
# Installations through the page, from the "Download" press to the notification, in the demo
# build's real window (Xvfb), one row each, every row printing the peak resident memory of
# the application and of its web view (goal for the application: at most 256 MiB for a product
# without LZMA, XZ or Zstandard entries, 512 MiB for any):
#   - a 100 x 20 MB product;
#   - the 4 x 100 MB product, against curl --parallel plus unzip of the same parts from the
#     same local maker service, run one after the other (ratio, goal at most 1.0);
#   - hostile download information: a 1 MiB tag over 300 parts that answer 404, and two
#     million empty part addresses (both refused by their limits before any download);
#   - eight parts whose Zstandard frames declare 128 MiB windows over 144 MiB each (unpacked,
#     as many windows at a time as the 256 MiB decoder allowance holds: two);
#   - four parts whose XZ entries fill 64 MiB dictionaries, on four cores, against the same
#     parts fetched by curl --parallel and then unpacked one after another by the installer's
#     extractor on the same cores (ratio, goal at least 3), and the same installation without
#     the window on those cores;
#   - one part whose XZ entry fills a 256 MiB dictionary;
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

# Sets urls to the part addresses of the product KEY, and args to curl's arguments that fetch
# them into FOLDER as part0.zip, part1.zip, ...
part_fetch_args() {
  local key=$1 folder=$2 i
  mapfile -t urls < <(curl -s --cacert "$ca" "$demo_origin/info?productKey=$key" |
    python3 -c 'import json, sys; print("\n".join(json.load(sys.stdin)["urls"]))')
  args=()
  for i in "${!urls[@]}"; do args+=(-o "$folder/part$i.zip" "${urls[$i]}"); done
}

page_row "100 x 20 MB product" session-strings

page_row "4 x 100 MB product" orchestral-studio
page_ms=$row_ms
part_fetch_args orchestral-studio "$work/baseline"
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
page_row "8 parts whose Zstandard frames declare 128 MiB windows over 144 MiB" wide-window \
  --memory-goal 512

# Four cores of those this process may use: the page's row and the baseline run on them alone.
four=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:4])))')
all=$(taskset -pc $$ | sed 's/.*: //')
taskset -pc "$four" $$ >/dev/null
page_row "4 parts whose XZ entries fill 64 MiB dictionaries (cores $four)" deep-hall \
  --memory-goal 512
page_ms=$row_ms
mkdir -p "$work/baseline"
part_fetch_args deep-hall "$work/baseline"
devtool="${VELNORA_BUILD:-$root/build}/tools/velnora-devtool"
start=$(date +%s%N)
curl --silent --no-progress-meter --fail --parallel --cacert "$ca" "${args[@]}"
fetched=$(date +%s%N)
for i in "${!urls[@]}"; do "$devtool" extract "$work/baseline/part$i.zip" "$work/baseline/product"; done
sequential_ms=$((($(date +%s%N) - start) / 1000000))
# The same installation without the window, on the same cores: what the page's rendering costs.
mkdir -p "$work/windowless/app"
windowless_start=$(date +%s%N)
NO_PROXY=127.0.0.1 "${VELNORA_BUILD:-$root/build}/bench/velnora-bench-install" --install \
  "$demo_origin/info" "$ca" "$work/windowless/products" "$work/windowless/app" deep-hall
windowless_ms=$((($(date +%s%N) - windowless_start) / 1000000))
taskset -pc "$all" $$ >/dev/null
echo "baseline: curl --parallel $(((fetched - start) / 1000000)) ms, then velnora-devtool extract" \
  "one part after another, ${sequential_ms} ms in all"
python3 -c "print(f'ratio (one after another / page install): {$sequential_ms / $page_ms:.2f}; goal at least 3')"
echo "the same installation without the window: ${windowless_ms} ms," \
  "ratio $(python3 -c "print(f'{$sequential_ms / $windowless_ms:.2f}')")"
rm -rf "$work/baseline" "$work/windowless"

page_row "1 part whose XZ entry fills a 256 MiB dictionary" cathedral --memory-goal 512
page_row "60 MiB CoverImage.jpg" poster-pads --show-cover
