#!/usr/bin/env bash
# Whole installs of products of many shapes (1 x 400 MB, 4 x 100 MB, 16 and 64 x 60 MB,
# 8 x 50 MB of 30 MB entries, 8 x 180 MB of 20,000 small files each) from the maker
# service, each against curl --parallel plus unzip of the same parts; prints each
# install's time ratio and peak resident memory. Needs about 12 GB in the temporary folder.
build="${VELNORA_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}"
exec "$build/bench/velnora-bench-install" --service "$build/tools/velnora-maker-service" --many "$@"
