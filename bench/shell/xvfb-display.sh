# Shared by the shell benchmarks (source it): start_xvfb WORK starts an Xvfb display of the
# benchmark's own, sets DISPLAY to it, and ends it and removes WORK when the script ends.
start_xvfb() {
  local work=$1
  # Xvfb picks a free display itself and writes its number to fd 3.
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null &
  xvfb=$!
  exec 3>&-
  # shellcheck disable=SC2064 # the values are meant to be fixed now
  trap "kill $xvfb 2>/dev/null; rm -rf '$work' 2>/dev/null || true" EXIT
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
}
