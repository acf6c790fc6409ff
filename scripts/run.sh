#!/usr/bin/env bash
# The application at work against a maker of its own: builds the demo configuration into
# build-demo/ (-DVELNORA_DEMO=ON), starts the local maker service on loopback and starts the
# application pointed at it; the service stops when the window closes.
#
# With no display (none set, or none that can be opened) it says why in one line and instead
# drives one installation itself, as a user would, in an Xvfb display of its own
# (tests/e2e/install-run.mjs):
# a notice over the home page (a newer version announced, say) is shot and closed on the way;
# it prints where the product went and where the screenshots of each step are, and exits 0
# only when the product is in the library. Each such run starts from an empty library. A run
# that fails says at which step and why: an error notification on the page stops it at once,
# with the notification's text, and a tool missing from PATH is named with its Debian package.
# Whatever the run started is ended however it ends; after Ctrl-C it says it was interrupted.
#
#   scripts/run.sh [--latest-version V]    (the version the service announces; 1.0.0 by default)
set -Eeuo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-demo"

usage() {
  echo "usage: scripts/run.sh [--latest-version V]" >&2
  exit 2
}
latest_version=1.0.0
while (($#)); do
  case $1 in
    --latest-version)
      [[ -n ${2:-} ]] || usage
      latest_version=$2
      shift 2
      ;;
    *) usage ;;
  esac
done

step="starting"
# A step whose command tells its own failure sets more to point at it.
more=""
trap 'echo "run: failed while $step (exit status $?$more)" >&2' ERR
# Ctrl-C reaches every process of the run: each ends (the headless installation closes its
# window and display first), then this says where the run was and the service is stopped.
trap 'echo "run: interrupted while $step" >&2; exit 130' INT

# shellcheck source=scripts/demo-service.sh
source "$root/scripts/demo-service.sh"
step="building the demo configuration into $build"
demo_build "$root"
log="$build/maker-service.log"
step="starting the local maker service (log: $log)"
demo_service_start "$root" "$log" --latest-version "$latest_version"
echo "run: the local maker service answers at $demo_origin (log: $log)"

# Whether the application can open a display, tried in the order GTK tries them: the Wayland
# compositor named by WAYLAND_DISPLAY (a socket in XDG_RUNTIME_DIR, or a path; GTK tries none
# without XDG_RUNTIME_DIR), then the X server named by DISPLAY. When neither opens,
# display_problems says why.
display_problems=()
display_opens() {
  if [[ -n ${WAYLAND_DISPLAY:-} ]]; then
    if [[ -z ${XDG_RUNTIME_DIR:-} && $WAYLAND_DISPLAY != /* ]]; then
      display_problems+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY: XDG_RUNTIME_DIR, which holds its socket, is not set")
    elif [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
      display_problems+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY: XDG_RUNTIME_DIR is not set, and GTK tries no Wayland compositor without it")
    else
      local socket=$WAYLAND_DISPLAY
      [[ $socket == /* ]] || socket=$XDG_RUNTIME_DIR/$socket
      # The compositor must answer a round trip (wl_display.sync, whose wl_callback.done comes
      # back), as it does when GTK starts: a socket left behind by one that has ended refuses
      # the connection, and one where something else listens may take it and never answer.
      node -e '
        const socket = require("net").connect(process.argv[1]);
        const le = require("os").endianness() === "LE";
        const word = (bytes, at) => (le ? bytes.readUInt32LE(at) : bytes.readUInt32BE(at));
        setTimeout(() => process.exit(1), 5000).unref();
        socket.on("connect", () => {
          const sync = Buffer.alloc(12);
          [1, 12 << 16, 2].forEach((value, i) =>
            le ? sync.writeUInt32LE(value, 4 * i) : sync.writeUInt32BE(value, 4 * i));
          socket.write(sync);
        });
        let got = Buffer.alloc(0);
        socket.on("data", (data) => {
          got = Buffer.concat([got, data]);
          for (let at = 0; at + 8 <= got.length; at += word(got, at + 4) >>> 16) {
            if (word(got, at) === 2 && (word(got, at + 4) & 0xffff) === 0) process.exit(0);
            if (word(got, at + 4) >>> 16 < 8) process.exit(1);
          }
        });
        socket.on("error", () => process.exit(1)).on("close", () => process.exit(1));
      ' "$socket" && return 0
      display_problems+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY: no Wayland compositor answers at $socket")
    fi
  fi
  if [[ -n ${DISPLAY:-} ]]; then
    # An X server may take the connection and never answer, as a hung compositor may.
    local opened=0
    timeout --foreground 5 xdpyinfo >/dev/null 2>&1 || opened=$?
    ((opened != 0)) || return 0
    if ((opened == 124)); then
      display_problems+=("DISPLAY=$DISPLAY: no X server answers within 5 seconds")
    else
      display_problems+=("DISPLAY=$DISPLAY: cannot be opened")
    fi
  fi
  ((${#display_problems[@]})) || display_problems=("neither WAYLAND_DISPLAY nor DISPLAY is set")
  return 1
}

step="looking for a display"
if display_opens; then
  echo "run: starting the application; close its window to stop"
  step="running the application"
  trap - ERR
  status=0
  "$build/velnora-installer" || status=$?
  exit "$status"
fi

why=$(printf '%s; ' "${display_problems[@]}")
echo "run: no display can be opened (${why%; }): installing one product in an Xvfb display of its own instead"
step="installing one product in an Xvfb display"
more="; what failed is said above"
demo_install_run "$root" "$build/headless-run"
