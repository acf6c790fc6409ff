# Shared by scripts/run.sh, the install benchmark and the headless run's test (source it):
# builds the demo configuration, starts the local maker service for it and drives an
# installation through the demo build's window.

# Builds build-demo/ (-DVELNORA_DEMO=ON) with what a run needs and reads its settings
# (VELNORA_DEMO_PORT, VELNORA_DEMO_SERVICE_DIR, VELNORA_DEMO_SITE_DIR).
demo_build() {
  local root=$1
  VELNORA_BUILD_DIR=build-demo VELNORA_CMAKE_ARGS="-DVELNORA_DEMO=ON" \
    VELNORA_TARGETS="velnora-installer velnora-installer-automation velnora-maker-service" \
    "$root/scripts/setup.sh"
  # shellcheck source=/dev/null # written by the demo configuration
  source "$root/build-demo/demo.env"
}

# Starts the service with the extra arguments given, logging to LOG; sets demo_service (its
# pid) and demo_origin, and stops it when the calling script ends however it ends. Returns
# once the service is ready; ends the script when it could not start.
demo_service_start() {
  local root=$1 log=$2
  shift 2
  "$root/build-demo/tools/velnora-maker-service" --folder "$VELNORA_DEMO_SERVICE_DIR" \
    --port "$VELNORA_DEMO_PORT" --demo --site "$VELNORA_DEMO_SITE_DIR" "$@" >"$log" 2>&1 &
  demo_service=$!
  trap 'kill "$demo_service" 2>/dev/null || true; wait "$demo_service" 2>/dev/null || true' EXIT
  # The first start makes the demo's part archives, which takes a while.
  until grep -qx ready "$log"; do
    if ! kill -0 "$demo_service" 2>/dev/null; then
      echo "the local maker service did not start:" >&2
      cat "$log" >&2
      # The port is fixed when build-demo/ is configured, so a newcomer needs the way to move it.
      if grep -q "cannot bind 127.0.0.1:$VELNORA_DEMO_PORT" "$log"; then
        echo "another program listens on port $VELNORA_DEMO_PORT: end it, or give the demo" \
          "another port with 'cmake -S $root -B $root/build-demo -DVELNORA_DEMO_PORT=N'" \
          "(N a free port), then run again" >&2
      fi
      exit 1
    fi
    sleep 0.2
  done
  demo_origin="https://127.0.0.1:$VELNORA_DEMO_PORT"
}

# Drives one installation through the demo build's window (tests/e2e/install-run.mjs) into
# WORK, against the service demo_service_start started; further arguments go to the runner.
demo_install_run() {
  local root=$1 work=$2
  shift 2
  NODE_EXTRA_CA_CERTS="$VELNORA_DEMO_SERVICE_DIR/test-ca.pem" NO_PROXY=127.0.0.1 no_proxy=127.0.0.1 \
    node "$root/tests/e2e/install-run.mjs" --app "$root/build-demo/tests/e2e/velnora-installer-automation" \
    --work "$work" --catalogue "$demo_origin/products" "$@"
}
