#!/usr/bin/env bash
# Desktop shell under Xvfb: the window shows the UI (the page reports ready),
# a screenshot is kept, and a second launch with a link hands it over: the
# link's query is redacted in the log and the first window is asked for focus.
# Usage: tests/desktop/run.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
bin="$build/src/brevane"

if ! command -v xvfb-run >/dev/null; then
  if [ -n "${CI:-}" ]; then echo "desktop test: xvfb-run is missing" >&2; exit 1; fi
  echo "desktop test: skipped (xvfb-run not installed)"; exit 0
fi
[ -x "$bin" ] || { echo "desktop test: $bin not built" >&2; exit 1; }

mkdir -p "$here/artifacts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"

XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" BREVANE_BIN="$bin" ARTIFACTS="$here/artifacts" \
  xvfb-run -a -s "-screen 0 1600x1000x24" bash -s <<'INNER'
set -uo pipefail
log="$XDG_DATA_HOME/com.ravokin.brevane/logs/brevane.log"
"$BREVANE_BIN" >"$XDG_DATA_HOME.out" 2>&1 &
first=$!
fail() { echo "desktop test: FAIL: $*"; kill "$first" 2>/dev/null; wait "$first" 2>/dev/null; exit 1; }
for _ in $(seq 1 300); do
  grep -q "stage: frontend:ready" "$log" 2>/dev/null && break
  kill -0 "$first" 2>/dev/null || { cat "$XDG_DATA_HOME.out"; fail "the program ended before the page was ready"; }
  sleep 0.1
done
grep -q "stage: frontend:ready" "$log" 2>/dev/null || { tail -20 "$log" 2>/dev/null; fail "no frontend:ready within 30 s"; }
sleep 1
if command -v import >/dev/null; then
  import -window root "$ARTIFACTS/desktop-main.png" || echo "desktop test: screenshot failed (ignored)"
fi

"$BREVANE_BIN" "brevane://invite?server=https%3A%2F%2Fteam.example&token=s3cr3t-token"
rc=$?
[ "$rc" = 0 ] || fail "second launch ended with $rc"
for _ in $(seq 1 50); do
  grep -q "focus requested for main" "$log" && break
  sleep 0.1
done
grep -q 'single-instance argv=\[.*"brevane://invite?\[REDACTED\]"\]' "$log" || { tail -5 "$log"; fail "no redacted hand-over line"; }
if grep -q "s3cr3t-token" "$log"; then fail "the token reached the log"; fi
grep -q "focus requested for main" "$log" || fail "the first instance was not asked for focus"

kill -TERM "$first"
for _ in $(seq 1 50); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$first" 2>/dev/null; then kill -KILL "$first"; fail "the program did not end on SIGTERM"; fi
echo "desktop test: 1 passed, 0 failed"
INNER
