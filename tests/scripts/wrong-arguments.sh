#!/usr/bin/env bash
# Commands called with arguments they cannot use must say so, exit 2 and do no work: the
# programs a build starts with (dpkg-query, apt-get, sudo, cmake, npm, node) are replaced on
# PATH by ones that only note that they ran. VELNORA_DEVTOOL names the built developer tool.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
for program in dpkg-query apt-get sudo cmake npm node; do
  printf '#!/bin/sh\necho %s >>"%s/ran"\nexit 1\n' "$program" "$scratch" >"$scratch/bin/$program"
  chmod +x "$scratch/bin/$program"
done
failures=0

# What the fuzz run says to a time it cannot use.
fuzz_refused() {
  printf 'fuzz: SECONDS must be a whole number of seconds from 1 to 999999999, not "%s"\n%s' "$1" \
    "usage: tools/fuzz/run.sh [SECONDS]"
}
# The developer tool's usage, which it prints alone when given no verb.
devtool_usage=$("$VELNORA_DEVTOOL" 2>&1) || true
if [[ $devtool_usage != $'usage:\n  velnora-devtool '* ]]; then
  echo "wrong_arguments: velnora-devtool without a verb said: $devtool_usage" >&2
  failures=$((failures + 1))
fi
# Asked for, the same usage is the answer on standard output.
for asked in --help -h; do
  status=0
  said=$("$VELNORA_DEVTOOL" "$asked" 2>/dev/null) || status=$?
  if ((status != 0)) || [[ $said != "$devtool_usage" ]]; then
    echo "wrong_arguments: velnora-devtool $asked: exit status $status, it said: $said" >&2
    failures=$((failures + 1))
  fi
done

# command and its arguments | what it must say on its standard error, alone
cases=(
  "scripts/run.sh --latest-version|usage: scripts/run.sh [--latest-version V]"
  "scripts/run.sh --latest-version ''|usage: scripts/run.sh [--latest-version V]"
  "scripts/run.sh --port 1|usage: scripts/run.sh [--latest-version V]"
  "bench/run.sh no-such-benchmark|no benchmark named no-such-benchmark (bench/run.sh lists them)"
  "bench/run.sh zip-extract no-such-benchmark|no benchmark named no-such-benchmark (bench/run.sh lists them)"
  # The fuzzer would read these as no time limit, or past its limit, and run without end.
  "tools/fuzz/run.sh abc|$(fuzz_refused abc)"
  "tools/fuzz/run.sh 1.5|$(fuzz_refused 1.5)"
  "tools/fuzz/run.sh 0|$(fuzz_refused 0)"
  "tools/fuzz/run.sh 9999999999|$(fuzz_refused 9999999999)"
  "tools/fuzz/run.sh ''|$(fuzz_refused '')"
  "tools/fuzz/run.sh 10 20|usage: tools/fuzz/run.sh [SECONDS]"
  "\"\$VELNORA_DEVTOOL\" frobnicate|velnora-devtool: unknown verb \"frobnicate\""$'\n'"$devtool_usage"
)
for case in "${cases[@]}"; do
  command=${case%%|*}
  want=${case#*|}
  rm -f "$scratch/ran"
  status=0
  said=$(cd "$root" && export PATH="$scratch/bin:$PATH" && eval "$command" 2>&1 >/dev/null) || status=$?
  problems=()
  ((status == 2)) || problems+=("exit status $status")
  [[ $said == "$want" ]] || problems+=("it said: $said")
  [[ ! -e $scratch/ran ]] || problems+=("it ran $(tr '\n' ' ' <"$scratch/ran")")
  if ((${#problems[@]})); then
    printf 'wrong_arguments: %s: %s\n' "$command" "${problems[*]}" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0))
