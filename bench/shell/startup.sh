#!/usr/bin/env bash
# Time from process start to the page's first answered call, median of 10 starts, in an
# Xvfb display of its own. Goal: under 1 s.
set -euo pipefail
build="${VELNORA_BUILD:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The library file is made beside the executable: give the runs a folder of their own.
cp "$build/bench/velnora-installer-startup-bench" "$work/velnora-installer"
cat >"$work/measure.py" <<'PY'
import os, statistics, subprocess, sys, time
app = sys.argv[1]
log_path = os.path.join(os.path.dirname(app), "stderr.log")
times = []
for _ in range(10):
    start = time.monotonic()
    # The benchmark build says so on standard output when the page has its first answer;
    # the time the process then takes to end does not count.
    with open(log_path, "wb") as log:
        app_process = subprocess.Popen([app], stdout=subprocess.PIPE, stderr=log)
        line = app_process.stdout.readline()
        times.append(time.monotonic() - start)
        code = app_process.wait(timeout=60)
    if line.strip() != b"first answer delivered":
        with open(log_path, errors="replace") as log:
            sys.exit(f"the application ended (exit code {code}) before the page had an answer:\n"
                     + log.read()[-2000:])
median = statistics.median(times)
print("start to first answered call, 10 starts: " + ", ".join(f"{t * 1000:.0f}" for t in times) + " ms")
print(f"median {median * 1000:.0f} ms; goal 1000 ms; ratio (goal / median): {1.0 / median:.2f}")
PY
# shellcheck source=bench/shell/xvfb-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/xvfb-display.sh"
start_xvfb "$work"
HOME="$work" XDG_CACHE_HOME="$work/cache" \
  python3 "$work/measure.py" "$work/velnora-installer"
