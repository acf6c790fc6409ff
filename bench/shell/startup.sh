#!/usr/bin/env bash
# Time from process start to the page's first answered call, median of 10 starts, in a
# private Xvfb display. Goal: under 1 s.
set -euo pipefail
build="${VELNORA_BUILD:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The library file is made beside the executable: give the runs a folder of their own.
cp "$build/bench/velnora-installer-startup-bench" "$work/velnora-installer"
cat >"$work/measure.py" <<'PY'
import statistics, subprocess, sys, time
app = sys.argv[1]
times = []
for _ in range(10):
    start = time.monotonic()
    # The benchmark build says so on standard output when the page has its first answer;
    # the time the process then takes to end does not count.
    app_process = subprocess.Popen([app], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = app_process.stdout.readline()
    times.append(time.monotonic() - start)
    app_process.wait(timeout=60)
    if line.strip() != b"first answer delivered":
        sys.exit("the application ended before the page had an answer: %r" % line)
median = statistics.median(times)
print("start to first answered call, 10 starts: " + ", ".join(f"{t * 1000:.0f}" for t in times) + " ms")
print(f"median {median * 1000:.0f} ms; goal 1000 ms; ratio (goal / median): {1.0 / median:.2f}")
PY
HOME="$work" XDG_CACHE_HOME="$work/cache" xvfb-run -a -s "-screen 0 1280x800x24" \
  python3 "$work/measure.py" "$work/velnora-installer"
