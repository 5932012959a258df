#!/usr/bin/env bash
# Installs what Brevane needs on a Debian 12 machine and builds it.
# Idempotent: packages already present are skipped, npm ci runs only when the
# lock file changed, and the build is incremental (ccache).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

packages=(
  build-essential cmake ninja-build ccache pkg-config clang-format lld
  libsqlite3-dev libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev
  libpq-dev libssh-dev libssl-dev libpcre2-dev zlib1g-dev libbrotli-dev libpsl-dev libidn2-dev
  libsecret-1-dev libcli11-dev libkainjow-mustache-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  duktape-dev libsodium-dev libmimalloc-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  nodejs npm curl openssl
)
if [ "${BREVANE_TEST_PACKAGES:-0}" = 1 ]; then
  packages+=(xvfb xauth xdotool chromium-headless-shell minisign tmux nginx tinyproxy dbus-x11 libglib2.0-bin imagemagick wrk gnome-keyring mosquitto
    xdg-utils python3-gi gir1.2-atspi-2.0 at-spi2-core postgresql-15 openssh-server)
fi
# Benchmarks compare with public tools; CI never needs them.
if [ "${BREVANE_BENCH_PACKAGES:-0}" = 1 ]; then
  packages+=(hey wrk chromium)
fi

# How long each step took, printed at the end so a slow one is seen.
setup_times=()
step_began=$SECONDS
step_done() { setup_times+=("$1 $((SECONDS - step_began))s"); step_began=$SECONDS; }

missing=()
for p in "${packages[@]}"; do
  # node and npm may come from outside Debian; accept any working install.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# JavaScript packages (web UI, stand-ins, end-to-end tests), from the lock files.
# With BREVANE_NPM_FRESH=1 (CI sets it) npm runs with a throwaway home and an
# empty cache, as on a new machine: a package that needs a file installed by
# hand (an ~/.npmrc, node-gyp's downloaded headers, a warm cache) fails here.
npm_env=()
if [ "${BREVANE_NPM_FRESH:-0}" = 1 ]; then
  npm_home=$(mktemp -d)
  npm_env=(env HOME="$npm_home" npm_config_cache="$npm_home/.npm" npm_config_userconfig="$npm_home/.npmrc")
fi
source scripts/npm-install.sh
step_done packages

# The JavaScript packages and the UI build run beside the native build: npm
# mostly waits on the network and the disk, and of the native build only the
# embedding of ui/dist and the links after it need the UI. Their output is kept
# and printed whole when they end.
js_log=$(mktemp)
js_times=$(mktemp)
trap 'rm -rf "${npm_home:-}" "$js_log" "$js_times"' EXIT
(
  set -e
  began=$SECONDS
  npm_install ui
  [ "${BREVANE_TEST_PACKAGES:-0}" = 1 ] && npm_install tests/e2e
  # The MCP conformance suite needs Node.js 22; this folder holds that release.
  [ "${BREVANE_TEST_PACKAGES:-0}" = 1 ] && npm_install tests/e2e/conformance
  npm_install runner
  npm_install stand-ins
  npm_install stand-ins/accounts
  npm_install stand-ins/oauth-provider
  npm_install stand-ins/relay
  echo "npm $((SECONDS - began))s" >>"$js_times"
  began=$SECONDS
  if [ -f ui/package.json ]; then
    (cd ui && npm run --silent build)
  fi
  echo "ui-build $((SECONDS - began))s" >>"$js_times"
) >"$js_log" 2>&1 &
js_pid=$!

# Let clones in other folders (CI) reuse the compiler cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build=${BREVANE_BUILD_DIR:-build}
jobs=$(nproc)
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${BREVANE_CONFIGURE_ARGS:-} >/dev/null
# The start command builds only the programs (BREVANE_BUILD_TARGETS); the test
# command builds everything, tests included.
read -ra targets <<<"${BREVANE_BUILD_TARGETS:-all}"
# First every object file of those targets while the UI builds. Their order
# takes the embedding step along, which may then read a ui/dist that is being
# written: the mark tells whether it ran, and if so it runs again once the UI
# is done. The embedded table's own objects wait for that.
embedded="$build/config/embedded_ui_files"
mark="$build/.embed-mark"
touch "$mark"
mapfile -t objects < <(ninja -C "$build" -t inputs "${targets[@]}" | grep '\.o$' | grep -v '/embedded_ui_files\.')
[ ${#objects[@]} -eq 0 ] || ninja -C "$build" -j "$jobs" "${objects[@]}" || { wait "$js_pid"; cat "$js_log"; exit 1; }
step_done native-compile
js_ok=0
wait "$js_pid" || js_ok=$?
cat "$js_log"
[ "$js_ok" -eq 0 ] || { echo "setup: the JavaScript packages or the UI build failed"; exit 1; }
mapfile -t js_steps <"$js_times"
setup_times+=("${js_steps[@]/%/ (beside the compile)}")
step_began=$SECONDS
if [ "$embedded.cpp" -nt "$mark" ] || [ "$embedded.S" -nt "$mark" ]; then
  rm -f "$embedded.cpp" "$embedded.S"
fi
rm -f "$mark"
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" ${BREVANE_BUILD_TARGETS:+--target $BREVANE_BUILD_TARGETS}
step_done native-link
echo "setup times: ${setup_times[*]}"
