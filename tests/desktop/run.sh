#!/usr/bin/env bash
# The desktop window under Xvfb, on a private D-Bus session with a real
# gnome-keyring, against the local account stand-ins: a user's sign-in through
# the system browser and the hand-over of the link, the workbench, and the
# in-app OAuth 2.0 sign-in window (desktop.test.mjs). Screenshots are kept in
# tests/desktop/artifacts/.
# Usage: tests/desktop/run.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
bin="$(realpath "$build/src/brevane" 2>/dev/null || echo "$build/src/brevane")"

need() {
  if [ -n "${CI:-}" ]; then echo "desktop test: $1 is missing" >&2; exit 1; fi
  echo "desktop test: skipped ($1 not installed)"; exit 0
}
command -v xvfb-run >/dev/null || need xvfb-run
command -v dbus-run-session >/dev/null || need dbus-run-session
command -v gnome-keyring-daemon >/dev/null || need gnome-keyring-daemon
command -v xdotool >/dev/null || need xdotool
command -v node >/dev/null || need node
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null || need "python3-gi with the Atspi typelib"
[ -x "$bin" ] || { echo "desktop test: $bin not built" >&2; exit 1; }
[ -d "$here/../../stand-ins/accounts/node_modules" ] || (cd "$here/../../stand-ins/accounts" && npm ci --no-audit --no-fund --loglevel=error)
[ -d "$here/../../stand-ins/oauth-provider/node_modules" ] || (cd "$here/../../stand-ins/oauth-provider" && npm ci --no-audit --no-fund --loglevel=error)

# Window titles hold non-ASCII text ("Sign in — Brevane"): xdotool matches them by
# regular expression, and the typed values go through the keyboard map, both by the
# locale's character set. The test sets its own rather than take the caller's.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

mkdir -p "$here/artifacts"
BREVANE_BIN="$bin" ARTIFACTS="$here/artifacts" \
  timeout 240 xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- node --test-reporter=spec "$here/desktop.test.mjs"
