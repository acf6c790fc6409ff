#!/usr/bin/env bash
# The README's run command as a newcomer on a machine with no display meets it, once with the
# version the page knows announced and once with a newer one: each run must install one
# product and exit 0. With the newer version the notice must have been shot before it was
# closed; with the known one there must be no notice at all. Then the failures a newcomer
# meets: a product whose second part is missing must stop the headless installation at once
# with the page's error notification, shown by the last screenshot; a run with Node.js, Xvfb
# or WebKitWebDriver hidden from PATH must name the tool and its Debian package in one plain
# line; a demo port that another program holds must stop the run, naming the port and how to
# move the demo to another. A WAYLAND_DISPLAY or DISPLAY that is set but cannot be opened must
# lead to the headless run, saying why in one line, unless the other can be opened (GTK falls
# back from Wayland to X): then the window must open there; an X server that takes the
# connection and never answers counts as one that cannot be opened, after 5 s. Ctrl-C, in the
# headless run and in the window, must make the run say it was interrupted and exit 130. Every
# run, failed or not, must leave no process behind.
#
#   tests/e2e/run-headless.sh      (with DISPLAY and WAYLAND_DISPLAY unset)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=tests/scripts/path-without.sh
source "$root/tests/scripts/path-without.sh"
run_dir="$root/build-demo/headless-run"
scratch=$(mktemp -d)
xvfb=""
listeners=""
holder=""
silent_x_socket=""
trap '[[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null; [[ -z $listeners ]] || kill "$listeners"; [[ -z $silent_x_socket ]] || rm -f "$silent_x_socket"; [[ -z $holder ]] || kill "$holder" 2>/dev/null; rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "run_headless: $1: $2" >&2
  failures=$((failures + 1))
}

# Runs COMMAND... in a session of its own (sid), showing its output and keeping it in $output;
# sets status and seconds. With --interrupt-when READY it sends SIGINT to the command's
# process group, as Ctrl-C in its terminal does, once the command READY succeeds; a run that
# ends before, or is not ready within 300 s, fails CASE. Whatever the command started must
# have ended with it (the web view's helpers may take a moment after the window): a process
# of the session still running 10 s later fails CASE.
run_alone() {
  local case=$1 ready=""
  shift
  if [[ $1 == --interrupt-when ]]; then
    ready=$2
    shift 2
  fi
  output="$scratch/output"
  local start=$SECONDS
  rm -f "$scratch/sid" "$scratch/status"
  # Started in the background by this shell, the command would ignore SIGINT; it must take
  # it as a command started from a terminal does.
  # shellcheck disable=SC2016 # expanded by the inner shell, whose pid is the session's id
  {
    status=0
    env --default-signal=INT setsid --wait bash -c 'echo $$ >"$0"; exec "$@"' "$scratch/sid" "$@" 2>&1 || status=$?
    echo "$status" >"$scratch/status"
  } | tee "$output" &
  local run=$! left
  until [[ -s $scratch/sid ]]; do sleep 0.1; done
  sid=$(<"$scratch/sid")
  if [[ -n $ready ]]; then
    local waited=0
    until "$ready"; do
      if [[ -s $scratch/status ]] || ((waited++ == 1500)); then
        fail "$case" "the run ended, or was not ready within 300 s, before it could be interrupted"
        break
      fi
      sleep 0.2
    done
    kill -INT -- "-$sid" 2>/dev/null || true
  fi
  wait "$run" || true
  status=$(<"$scratch/status")
  seconds=$((SECONDS - start))
  for _ in {1..50}; do
    left=$(ps -s "$sid" -o pid=,args= || true)
    [[ -z $left ]] && break
    sleep 0.2
  done
  [[ -z $left ]] || fail "$case" "processes outlived the run:"$'\n'"$left"
}

# The count of products in the library file the run's application wrote, read here on its own.
library_size() {
  node -e 'const file = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
           console.log(Object.keys(file.product_library ?? {}).length);' "$run_dir/app/config.json"
}

# version announced, whether the update notice must show
for case in "1.0.0 no" "2.0.0 yes"; do
  read -r version notice <<<"$case"
  name="--latest-version $version"
  echo "run_headless: scripts/run.sh $name"
  run_alone "$name" bash "$root/scripts/run.sh" --latest-version "$version"
  if ((status != 0)); then
    fail "$name" "exit status $status"
  fi
  products=$(library_size || echo "no library file")
  [[ $products == 1 ]] || fail "$name" "the library does not hold the one product installed: $products"
  shots=$(find "$run_dir/screenshots" -name '*-notice-New-Version-Available.png' 2>/dev/null | wc -l)
  said=$(grep -c '^Closed the notice "New Version Available"' "$output" || true)
  if [[ $notice == yes ]] && ((shots != 1 || said != 1)); then
    fail "$name" "the update notice was not shot and closed once (shots $shots, closings told $said)"
  fi
  if [[ $notice == no ]] && ((shots != 0 || said != 0)); then
    fail "$name" "an update notice showed although the page's own version was announced"
  fi
done

# tool hidden, its Debian package
for case in "node nodejs" "Xvfb xvfb" "WebKitWebDriver webkit2gtk-driver"; do
  read -r tool package <<<"$case"
  name="$tool hidden from PATH"
  echo "run_headless: scripts/run.sh with $name"
  run_alone "$name" env PATH="$(path_without "$tool" "$scratch/bin-$tool")" bash "$root/scripts/run.sh"
  ((status != 0)) || fail "$name" "the run succeeded"
  grep -q "$tool.*Debian package $package\b" "$output" || fail "$name" "no line names $tool and the package $package"
  ! grep -qE '^\s+at ' "$output" || fail "$name" "a stack trace was printed"
done

# Whether the run's session holds a web view process: the application's window is open.
window_open() {
  pgrep -s "$sid" -x WebKitWebProces >/dev/null
}

# Whether the application's window is open on the test's own X display.
window_on_test_display() {
  xwininfo -display "$test_display" -root -tree 2>/dev/null | grep -qF '"Velnora Installer"'
}

# Runs scripts/run.sh with WAYLAND_DISPLAY, DISPLAY and XDG_RUNTIME_DIR as given ("-" for
# unset), interrupted once READY succeeds, for CASE.
run_with_displays() {
  local case=$1 ready=$2 wayland=$3 x=$4 runtime=$5
  local -a environment=(-u WAYLAND_DISPLAY -u DISPLAY -u XDG_RUNTIME_DIR)
  [[ $wayland == - ]] || environment+=("WAYLAND_DISPLAY=$wayland")
  [[ $x == - ]] || environment+=("DISPLAY=$x")
  [[ $runtime == - ]] || environment+=("XDG_RUNTIME_DIR=$runtime")
  echo "run_headless: scripts/run.sh with $case, interrupted"
  run_alone "$case" --interrupt-when "$ready" env "${environment[@]}" bash "$root/scripts/run.sh"
  ((status == 130)) || fail "$case" "exit status $status"
}

# Fails CASE for each LINE that the run did not say, whole, on a line of its own.
said_lines() {
  local case=$1 line
  shift
  for line; do
    grep -qxF "$line" "$output" || fail "$case" "no line: $line"
  done
}

# A runtime folder with a Wayland socket left behind by a compositor that has ended (it
# refuses connections), sockets where something listens that takes the connection and closes
# it, or holds it and never answers, and one that answers a round trip as a compositor does;
# an X display number nothing serves, one whose socket takes the connection and never
# answers, and an X display of the test's own.
runtime="$scratch/runtime"
mkdir -m 700 "$runtime"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$runtime/wayland-stale"
# The first X display number from FROM that nothing serves and no socket names.
free_x_display() {
  local number
  for ((number = $1; number < $1 + 100; number++)); do
    [[ -e /tmp/.X11-unix/X$number ]] || xdpyinfo -display ":$number" >/dev/null 2>&1 || break
  done
  echo "$number"
}
unserved=":$(free_x_display 4000)"
silent_x=":$(free_x_display $((${unserved#:} + 1)))"
silent_x_socket="/tmp/.X11-unix/X${silent_x#:}"
[[ -d /tmp/.X11-unix ]] || mkdir -m 1777 /tmp/.X11-unix
# shellcheck disable=SC2016 # Python, not shell
python3 -c '
import socket, struct, sys, threading
def answer(client):
    # Each wl_display.sync (object 1, request 0) gets wl_callback.done on its new object; no
    # global is announced, so GTK finds no compositor it can use there and tries X.
    pending = b""
    while chunk := client.recv(4096):
        pending += chunk
        while len(pending) >= 8:
            object_id, size_and_opcode = struct.unpack("=II", pending[:8])
            size = size_and_opcode >> 16
            if size < 8 or len(pending) < size:
                break
            if object_id == 1 and size_and_opcode & 0xFFFF == 0:
                new_id = struct.unpack("=I", pending[8:12])[0]
                client.sendall(struct.pack("=III", new_id, 12 << 16, 1))
            pending = pending[size:]
def serve(path, mode):
    listening = socket.socket(socket.AF_UNIX)
    listening.bind(path)
    listening.listen(16)
    held = []
    while True:
        client, _ = listening.accept()
        if mode == "closing":
            client.close()
        elif mode == "silent":
            held.append(client)
        else:
            threading.Thread(target=answer, args=(client,), daemon=True).start()
for mode in ("closing", "silent", "answering"):
    threading.Thread(target=serve, args=(sys.argv[1] + "/wayland-" + mode, mode), daemon=True).start()
threading.Thread(target=serve, args=(sys.argv[2], "silent"), daemon=True).start()
threading.Event().wait()
' "$runtime" "$silent_x_socket" &
listeners=$!
until [[ -S $runtime/wayland-answering && -S $silent_x_socket ]]; do sleep 0.1; done
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb=$!
until [[ -s $scratch/display ]]; do sleep 0.1; done
test_display=":$(<"$scratch/display")"

# WAYLAND_DISPLAY | DISPLAY | XDG_RUNTIME_DIR ("-": unset) | why the run must say no display opens
cases=(
  "wayland-9|-|$runtime|WAYLAND_DISPLAY=wayland-9: no Wayland compositor answers at $runtime/wayland-9"
  "$runtime/wayland-stale|$unserved|$runtime|WAYLAND_DISPLAY=$runtime/wayland-stale: no Wayland compositor answers at $runtime/wayland-stale; DISPLAY=$unserved: cannot be opened"
  "wayland-closing|-|$runtime|WAYLAND_DISPLAY=wayland-closing: no Wayland compositor answers at $runtime/wayland-closing"
  "wayland-silent|-|$runtime|WAYLAND_DISPLAY=wayland-silent: no Wayland compositor answers at $runtime/wayland-silent"
  "-|$silent_x|-|DISPLAY=$silent_x: no X server answers within 5 seconds"
  "wayland-0|-|-|WAYLAND_DISPLAY=wayland-0: XDG_RUNTIME_DIR, which holds its socket, is not set"
  # GTK tries no compositor without XDG_RUNTIME_DIR, even one named by its path that answers.
  "$runtime/wayland-answering|-|-|WAYLAND_DISPLAY=$runtime/wayland-answering: XDG_RUNTIME_DIR is not set, and GTK tries no Wayland compositor without it"
)
for case in "${cases[@]}"; do
  IFS='|' read -r wayland x xdg why <<<"$case"
  name="WAYLAND_DISPLAY=$wayland DISPLAY=$x XDG_RUNTIME_DIR=$xdg"
  run_with_displays "$name" window_open "$wayland" "$x" "$xdg"
  said_lines "$name" \
    "run: no display can be opened ($why): installing one product in an Xvfb display of its own instead" \
    "run: interrupted while installing one product in an Xvfb display"
done

# A Wayland name nothing answers at, or one that answers a round trip but offers GTK nothing it
# can use, beside an X display that opens: the window opens there.
for wayland in wayland-9 wayland-answering; do
  name="WAYLAND_DISPLAY=$wayland beside an X display that opens"
  run_with_displays "$name" window_on_test_display "$wayland" "$test_display" "$runtime"
  said_lines "$name" "run: starting the application; close its window to stop" \
    "run: interrupted while running the application"
done

# The demo's port held by another program: the run must stop, naming the port and how to give
# the demo another one.
# shellcheck source=/dev/null # written by the demo configuration
source "$root/build-demo/demo.env"
# The service of the run before may have left connections waiting out their close on the port.
python3 -c 'import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
print("held", flush=True)
time.sleep(600)' "$VELNORA_DEMO_PORT" >"$scratch/held" &
holder=$!
until [[ -s $scratch/held ]]; do
  kill -0 "$holder" 2>/dev/null || { echo "run_headless: the demo's port could not be held" >&2; exit 1; }
  sleep 0.1
done
name="the demo's port in use"
echo "run_headless: scripts/run.sh with $name"
run_alone "$name" bash "$root/scripts/run.sh"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=""
((status == 1)) || fail "$name" "exit status $status"
line="another program listens on port $VELNORA_DEMO_PORT: end it, or give the demo another port with"
line+=" 'cmake -S $root -B $root/build-demo -DVELNORA_DEMO_PORT=N' (N a free port), then run again"
said_lines "$name" "$line"

# The headless installation of the service's product whose second part answers 404, started
# as scripts/run.sh starts it; last, so that its screenshots stay for a look.
missing_part_run() {
  set -euo pipefail
  # shellcheck source=scripts/demo-service.sh
  source "$root/scripts/demo-service.sh"
  demo_build "$root" >/dev/null
  demo_service_start "$root" "$root/build-demo/maker-service.log" --missing-part-product
  demo_install_run "$root" "$run_dir" --product missing-part
}
export -f missing_part_run
export root run_dir
name="a missing part"
echo "run_headless: the headless installation of a product with $name"
run_alone "$name" bash -c missing_part_run
((status != 0)) || fail "$name" "the run succeeded"
# A run that waits out the 120 s limit of a step for "Downloaded ..." cannot end sooner.
((seconds < 120)) || fail "$name" "the run took $seconds s: it waited instead of stopping at the notification"
grep -q '^The installation did not reach the library: it stopped while waiting for the installation to end: the page showed the error notification "Broken Strings was not installed: Failed to download .*/parts/missing-part/2\.zip: HTTP 404' "$output" ||
  fail "$name" "the notification's text and the step were not told"
grep -qxF "Screenshots so far ($(find "$run_dir/screenshots" -type f | wc -l)): $run_dir/screenshots" "$output" ||
  fail "$name" "the screenshots' folder was not told"
last_shot=$(find "$run_dir/screenshots" -type f | sort | tail -n 1)
grep -qxF "The last one shows the notification: $last_shot" "$output" ||
  fail "$name" "the last screenshot ($last_shot) is not said to show the notification"
products=$(library_size || echo "no library file")
[[ $products == 0 ]] || fail "$name" "the library holds $products products"
((failures == 0))
