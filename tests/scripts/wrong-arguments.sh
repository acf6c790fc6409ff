#!/usr/bin/env bash
# Commands called with arguments they cannot use must say so, exit 2 and do no work: the
# programs a build starts with (dpkg-query, apt-get, sudo, cmake, npm, node) are replaced on
# PATH by ones that only note that they ran.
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

# command and its arguments | what it must say on its standard error, alone
cases=(
  "scripts/run.sh --latest-version|usage: scripts/run.sh [--latest-version V]"
  "scripts/run.sh --latest-version ''|usage: scripts/run.sh [--latest-version V]"
  "scripts/run.sh --port 1|usage: scripts/run.sh [--latest-version V]"
  "bench/run.sh no-such-benchmark|no benchmark named no-such-benchmark (bench/run.sh lists them)"
  "bench/run.sh zip-extract no-such-benchmark|no benchmark named no-such-benchmark (bench/run.sh lists them)"
)
for case in "${cases[@]}"; do
  command=${case%%|*}
  want=${case#*|}
  rm -f "$scratch/ran"
  status=0
  said=$(cd "$root" && export PATH="$scratch/bin:$PATH" && eval "bash $command" 2>&1 >/dev/null) || status=$?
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
