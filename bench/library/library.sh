#!/usr/bin/env bash
# The product library at 1,000, 10,000 and 100,000 products: load, get_library and one change,
# with their growth per size and the change against writing and flushing the same bytes.
exec "${VELNORA_BUILD:-$(dirname "${BASH_SOURCE[0]}")/../../build}/bench/bench_library" "$@"
