#!/usr/bin/env bash
# The run command on a machine whose Node.js is missing or older than 20 (Debian 12's own is
# 18): the set-up must stop before building, exit 1, and say what it found and where Node.js 20
# comes from. The programs that would install or build (apt-get, sudo, cmake, npm) are
# replaced on PATH by ones that only note that they ran; apt-get's succeeds, so that a
# machine missing a package still reaches the check.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=tests/scripts/path-without.sh
source "$root/tests/scripts/path-without.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/stubs" "$scratch/node-18"
for program in apt-get sudo cmake npm; do
  printf '#!/bin/sh\necho %s >>"%s/ran"\n[ %s = apt-get ]\n' "$program" "$scratch" "$program" \
    >"$scratch/stubs/$program"
  chmod +x "$scratch/stubs/$program"
done
# Node.js 18 as the check asks it: the major version of process.versions.node.
printf '#!/bin/sh\necho 18\n' >"$scratch/node-18/node"
chmod +x "$scratch/node-18/node"
failures=0

# PATH | what the set-up must say it found
cases=(
  "$scratch/stubs:$(path_without node "$scratch/no-node")|node is not on PATH"
  "$scratch/stubs:$scratch/node-18:$PATH|found version 18"
)
for case in "${cases[@]}"; do
  path=${case%%|*}
  found=${case#*|}
  rm -f "$scratch/ran"
  status=0
  said=$(cd "$root" && PATH=$path bash scripts/run.sh 2>&1 >/dev/null) || status=$?
  problems=()
  ((status == 1)) || problems+=("exit status $status")
  for line in \
    "setup: Node.js 20 or newer is needed ($found); the Debian package nodejs of Debian 12 is 18." \
    "setup: Node.js 20 comes from NodeSource's apt repository https://deb.nodesource.com/node_20.x (suite nodistro, component main; https://deb.nodesource.com/setup_20.x adds it): add it, run apt-get install nodejs (its package brings npm), then run again"; do
    grep -qxF "$line" <<<"$said" || problems+=("no line: $line")
  done
  if grep -qE 'cmake|npm' "$scratch/ran" 2>/dev/null; then
    problems+=("it ran $(tr '\n' ' ' <"$scratch/ran")")
  fi
  if ((${#problems[@]})); then
    printf 'node_version: %s: %s\n' "$found" "${problems[*]}" >&2
    printf 'it said:\n%s\n' "$said" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0))
