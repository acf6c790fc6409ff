#!/usr/bin/env bash
# Benchmark 1: unpacking a 200 MB audio-like corpus (deflate, stored, zstd, Deflate64) with our
# extractor against unzip and bsdtar; prints the time ratios.
exec python3 "$(dirname "${BASH_SOURCE[0]}")/zip_bench.py" extract
