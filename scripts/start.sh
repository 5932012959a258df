#!/usr/bin/env bash
# Sets up and starts Brevane: the desktop window when a display is available,
# otherwise the browser shell, which prints the address to open. The local
# stand-ins of the online account services start first, on loopback, and
# Brevane is pointed at them (unless BREVANE_*_URL already names a service).
set -euo pipefail
cd "$(dirname "$0")/.."
BREVANE_BUILD_TARGETS=${BREVANE_BUILD_TARGETS:-brevane brevane-meter} bash scripts/setup.sh
build=${BREVANE_BUILD_DIR:-build}

state=${XDG_STATE_HOME:-$HOME/.local/state}/brevane-stand-ins
mkdir -p "$state"
info="$state/urls.json"
rm -f "$info"
bin=$(realpath "$build/src/brevane")
node stand-ins/accounts/main.mjs --state "$state" --deliver "$bin" --write "$info" >"$state/stand-ins.log" 2>&1 &
stand_ins=$!
node stand-ins/releases/main.mjs --folder "$state/releases" --port 47820 >"$state/releases.log" 2>&1 &
releases=$! && export BREVANE_UPDATE_URL=${BREVANE_UPDATE_URL:-http://127.0.0.1:47820/desktop/latest.json}
node stand-ins/oauth-provider/main.mjs --port 47830 >"$state/oauth-provider.log" 2>&1 &
oauth_provider=$!
# The share relay: tunnels publish under http://<subdomain>.localhost:47840/.
node stand-ins/relay/main.mjs --port 47840 --state "$state/relay-names.json" >"$state/relay.log" 2>&1 &
relay=$! && export BREVANE_SHARE_SERVER=${BREVANE_SHARE_SERVER:-ws://127.0.0.1:47840/tunnel}
trap 'kill "$stand_ins" "$releases" "$oauth_provider" "$relay" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$info" ] && break; sleep 0.1; done
if [ -s "$info" ]; then
  eval "$(node -e 'const j=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8"));for(const[k,v]of Object.entries(j.env))console.log(`export ${k}=\${${k}:-${v}}`);console.log(`echo "Local sign-in: ${j.demo.email} / ${j.demo.password} (stand-in demo account)"`)' "$info")"
else
  echo "start: the local account stand-ins did not start (see $state/stand-ins.log)" >&2
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$build/src/brevane" "$@"
else
  "$build/src/brevane" --browser "$@"
fi
