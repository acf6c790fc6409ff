#!/usr/bin/env bash
# Benchmark 3: a whole install of 4 parts of 100 MB from the maker service against
# curl --parallel plus unzip of the same parts; prints the time ratio and the install's
# peak resident memory.
build="${VELNORA_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}"
exec "$build/bench/velnora-bench-install" --service "$build/tools/velnora-maker-service" "$@"
