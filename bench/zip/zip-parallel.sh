#!/usr/bin/env bash
# Benchmark 2: four parts unpacked on four threads against one after another; prints the scaling.
exec python3 "$(dirname "${BASH_SOURCE[0]}")/zip_bench.py" parallel
