#!/usr/bin/env bash
# Decode speed of the embedded script bundle against the brotli command-line decoder.
set -euo pipefail
"${VELNORA_BUILD:?}/bench/asset-decode-bench"
