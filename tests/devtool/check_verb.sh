#!/usr/bin/env bash
# Runs one devtool verb and checks its exit code and its exact standard output.
# usage: check_verb.sh EXPECTED_EXIT EXPECTED_STDOUT_FILE COMMAND...
set -uo pipefail
want_exit=$1 want_out=$2
shift 2
got_out=$("$@")
got_exit=$?
if [[ $got_exit != "$want_exit" ]]; then
  echo "exit $got_exit, expected $want_exit"
  exit 1
fi
diff <(printf '%s\n' "$got_out") "$want_out"
