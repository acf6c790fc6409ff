#!/usr/bin/env bash
# Time from process start to the page's first frame: the application against a bare WebKitGTK
# window of the benchmark's own showing a trivial page from a custom scheme, started in turn,
# 10 starts each, in an Xvfb display of its own. Goal: the application's median at most 1.15
# times the bare window's.
set -euo pipefail
build="${VELNORA_BUILD:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The library file is made beside the executable: give the runs a folder of their own.
mkdir "$work/app"
cp "$build/bench/velnora-installer-first-frame-bench" "$work/app/velnora-installer"
cat >"$work/measure.py" <<'PY'
import os, statistics, subprocess, sys, time
programs = {"application": sys.argv[1], "bare window": sys.argv[2]}
times = {name: [] for name in programs}
for _ in range(10):
    for name, program in programs.items():
        start = time.monotonic()
        # Each says "first frame" on standard output when its page's first frame is drawn;
        # the time the process then takes to end does not count.
        with open(os.path.join(os.environ["WORK"], "stderr.log"), "wb") as log:
            process = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=log)
            line = process.stdout.readline()
            times[name].append(time.monotonic() - start)
            code = process.wait(timeout=60)
        if line.strip() != b"first frame":
            with open(os.path.join(os.environ["WORK"], "stderr.log"), errors="replace") as log:
                sys.exit(f"the {name} ended (exit code {code}) before its first frame:\n" + log.read()[-2000:])
medians = {name: statistics.median(t) for name, t in times.items()}
for name, t in times.items():
    print(f"{name}: start to first frame, 10 starts: " + ", ".join(f"{x * 1000:.0f}" for x in t)
          + f" ms; median {medians[name] * 1000:.0f} ms")
ratio = medians["application"] / medians["bare window"]
print(f"ratio (application / bare window): {ratio:.2f}; goal at most 1.15")
PY
# shellcheck source=bench/shell/xvfb-display.sh
source "$(dirname "${BASH_SOURCE[0]}")/xvfb-display.sh"
start_xvfb "$work"
HOME="$work" XDG_CACHE_HOME="$work/cache" WORK="$work" \
  python3 "$work/measure.py" "$work/app/velnora-installer" "$build/bench/bare-webview-bench"
