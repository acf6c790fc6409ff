#!/usr/bin/env bash
# Installs what the build needs (Debian packages, the page's npm packages),
# then configures and builds everything into build/. Safe to run again:
# each step is skipped or incremental when nothing changed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Debian packages: install only those not yet present, either installed by that name or
# provided by an installed package (a nodejs build that carries its own npm, say).
mapfile -t wanted < <(grep -v '^\s*#' scripts/apt-packages.txt | sed 's/\s*$//' | grep -v '^$')
declare -A present=()
while read -r state name provides; do
  [[ $state == ii ]] || continue
  present[${name%%:*}]=1
  for provided in ${provides//,/ }; do
    [[ $provided == \(* || $provided == *\) ]] || present[$provided]=1
  done
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Provides}\n' 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [[ -n ${present[$pkg]:-} ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  # Another install may hold dpkg's lock for a while: wait for it instead of failing.
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's build tools and the end-to-end driver need Node.js 20 or newer; Debian 12's own
# package is 18, so say so plainly, and where 20 comes from, instead of failing later inside
# the page build.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if ((node_major < 20)); then
  found="found version ${node_major}"
  command -v node >/dev/null || found="node is not on PATH"
  echo "setup: Node.js 20 or newer is needed ($found); the Debian package nodejs of Debian 12 is 18." >&2
  echo "setup: Node.js 20 comes from NodeSource's apt repository https://deb.nodesource.com/node_20.x" \
    "(suite nodistro, component main; https://deb.nodesource.com/setup_20.x adds it): add it," \
    "run apt-get install nodejs (its package brings npm), then run again" >&2
  exit 1
fi

# npm packages of DIR from its lockfile, reinstalled only when the lockfile changed.
npm_ci_when_changed() {
  local dir=$1 stamp=$1/node_modules/.lock-stamp
  [[ -f $dir/package-lock.json ]] || return 0
  if [[ ! -f $stamp ]] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund)
    cp "$dir/package-lock.json" "$stamp"
  fi
}

# The page.
if [[ -f ui/package-lock.json ]]; then
  npm_ci_when_changed ui

  # The page's build output, embedded by the native build: rebuilt only when
  # a source of the page, its packages or its build tools changed.
  page_stamp=ui/node_modules/.dist-stamp
  page_sum=$(find ui -path ui/node_modules -prune -o -path ui/static -prune -o -path ui/placeholder -prune \
    -o -path ui/tests -prune -o -type f -print | LC_ALL=C sort | xargs sha256sum | sha256sum)
  if [[ ! -f dist/index.html || ! -f $page_stamp || "$(cat "$page_stamp")" != "$page_sum" ]]; then
    (cd ui && npm run build --silent)
    echo "$page_sum" >"$page_stamp"
  fi
fi

# The end-to-end tests' WebDriver client.
npm_ci_when_changed tests/e2e

# The build folder (build/ unless VELNORA_BUILD_DIR names another), configured the first time
# with VELNORA_CMAKE_ARGS added; VELNORA_TARGETS limits what is built (everything by default).
build_type="${VELNORA_BUILD_TYPE:-RelWithDebInfo}"
build_dir="${VELNORA_BUILD_DIR:-build}"
if [[ ! -f $build_dir/CMakeCache.txt ]]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # shellcheck disable=SC2086 # the extra arguments are words on purpose
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${launcher[@]}" \
    ${VELNORA_CMAKE_ARGS:-}
fi
targets=()
for target in ${VELNORA_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" --parallel "${VELNORA_JOBS:-$(nproc)}" "${targets[@]}"
