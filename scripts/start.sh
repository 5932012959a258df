#!/usr/bin/env bash
# Sets up and starts Brevane: the desktop window when a display is available,
# otherwise the browser shell, which prints the address to open.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BREVANE_BUILD_DIR:-build}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/src/brevane" "$@"
else
  exec "$build/src/brevane" --browser "$@"
fi
