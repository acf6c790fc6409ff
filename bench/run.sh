#!/usr/bin/env bash
# Runs benchmarks after building: `bench/run.sh` lists them, `bench/run.sh NAME...` runs those.
# Each executable bench/<area>/<name>.sh is one benchmark; it prints its timings and its ratio.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mapfile -t scripts < <(find "$root/bench" -mindepth 2 -maxdepth 2 -name '*.sh' -perm -u+x | sort)
if (($# == 0)); then
  echo "usage: bench/run.sh NAME...   benchmarks:"
  for s in "${scripts[@]}"; do echo "  $(basename "$s" .sh)"; done
  exit 2
fi
# Every name is looked up before anything is built, so a mistyped one is said at once.
chosen=()
for name in "$@"; do
  found=""
  for s in "${scripts[@]}"; do [[ $(basename "$s" .sh) == "$name" ]] && found=$s; done
  [[ -n $found ]] || { echo "no benchmark named $name (bench/run.sh lists them)" >&2; exit 2; }
  chosen+=("$found")
done
"$root/scripts/setup.sh" >/dev/null
for found in "${chosen[@]}"; do
  VELNORA_BUILD="$root/build" "$found"
done
