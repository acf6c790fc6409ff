#!/usr/bin/env bash
# Builds the JSON reader's fuzz target with clang into build/fuzz and runs it.
# usage: tools/fuzz/run.sh [SECONDS]   (default 60; a crash exits non-zero and leaves
# the input as build/fuzz/crash-*)
set -euo pipefail
usage() {
  echo "usage: tools/fuzz/run.sh [SECONDS]" >&2
  exit 2
}
(($# <= 1)) || usage
seconds="${1-60}"
# The fuzzer reads a time it cannot parse, 0 or one past its int as "no limit": refuse those
# rather than run without end.
if [[ ! $seconds =~ ^[0-9]{1,9}$ || $seconds =~ ^0+$ ]]; then
  echo "fuzz: SECONDS must be a whole number of seconds from 1 to 999999999, not \"$seconds\"" >&2
  usage
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$root/build/fuzz"

if [[ ! -f $out/CMakeCache.txt ]]; then
  cmake -S "$root/tools/fuzz/harness" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
cmake --build "$out" --parallel "${VELNORA_JOBS:-$(nproc)}" >/dev/null

# The corpus grows across runs; the seeds stay as they are.
mkdir -p "$out/corpus"
"$out/json_reader_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" \
  "$out/corpus" "$root/tools/fuzz/seeds"
