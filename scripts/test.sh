#!/usr/bin/env bash
# Sets up and runs every test: native (CTest), web UI (Vitest), end to end
# (Playwright with Chromium against the browser shell) and the desktop window
# under Xvfb. Tests that need a server start their own on loopback.
set -uo pipefail
cd "$(dirname "$0")/.."
export BREVANE_TEST_PACKAGES=1
# Tests need the whole build, not only the programs the start command builds.
unset BREVANE_BUILD_TARGETS
# The load tester's tests and fuzz replays are built and run once, under UBSan
# (the meter-ubsan stage below), not a second time in the main build.
export BREVANE_CONFIGURE_ARGS="-DBREVANE_METER_TESTS=OFF ${BREVANE_CONFIGURE_ARGS:-}"
started=$SECONDS
bash scripts/setup.sh || { echo "setup failed"; exit 1; }
stages=("setup $((SECONDS - started))s")
build=${BREVANE_BUILD_DIR:-build}
jobs=$(nproc)

failed=()
total=0
run() {
  local name=$1; shift
  total=$((total + 1))
  echo "=== $name"
  local began=$SECONDS
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
  stages+=("$name $((SECONDS - began))s")
}

# Stages that only compute run beside the ones that mostly wait (the native
# tests, then the end-to-end files, which wait on the program, the browser and
# the peers), one after another in a session of their own at a lower CPU
# priority (nice 10, about a tenth of the CPU while the others want it): they
# take the cores the waiting stages leave idle. Where the kernel schedules by
# session, the session's own priority is what counts against the browsers,
# which run in sessions of their own; the lowest one starved these stages
# behind any other work on the machine. Each one's output is kept and printed
# whole, with its result and duration, once the stage in front has ended.
# A stage that hangs fails the run with what it printed, well inside CI's own
# limit, instead of holding the run until that limit cuts it off unread (a
# hung test worker once did). Each limit is several times the stage's time on
# two busy cores.
guard="timeout --kill-after=30 1500"
beside=$(mktemp -d)
beside_pid=
trap '[ -z "$beside_pid" ] || kill -- "-$(cat "$beside/pgid" 2>/dev/null || echo "$beside_pid")" 2>/dev/null; rm -rf "$beside"' EXIT
logged() {
  local name=$1; shift
  echo "$name" >>"$beside/names"
  local began=$SECONDS rc=0
  "$@" >"$beside/$name.log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - began))" >"$beside/$name.tmp"
  mv "$beside/$name.tmp" "$beside/$name.done"
}
beside_stages() {
  # The ones that keep one core busy go first, while the stages in front
  # leave a core idle now and then; what may be left at the end (when only
  # these run) uses every core.
  # clang-format over every file computes and waits on nothing.
  logged format bash scripts/check-format.sh
  [ -f ui/package.json ] && logged ui-lint bash -c 'cd ui && npm run --silent lint'
  # The load tester's tests and fuzz replays under UBSan, in a build folder of their own.
  logged meter-ubsan $guard bash meter/ubsan.sh "$build-ubsan"
  # Vitest keeps a core for itself by default (one worker on two cores).
  [ -f ui/package.json ] && logged ui bash -c "cd ui && $guard npx vitest run --maxWorkers=$(nproc)"
  return 0
}
shown=()
show_beside() {
  local name rc took
  [ -f "$beside/names" ] || return 0
  while read -r name; do
    [ -f "$beside/$name.done" ] || continue
    [[ " ${shown[*]} " == *" $name "* ]] && continue
    shown+=("$name")
    read -r rc took <"$beside/$name.done"
    total=$((total + 1))
    echo "=== $name (beside)"
    cat "$beside/$name.log"
    if [ "$rc" -eq 0 ]; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
    stages+=("$name ${took}s (beside)")
  done <"$beside/names"
}
export -f logged beside_stages
export beside build guard
# BREVANE_TEST_BESIDE=0 runs them one after another after the native tests
# instead, as a way to tell whether a failure comes from the sharing.
if [ "${BREVANE_TEST_BESIDE:-1}" != 0 ]; then
  setsid -w bash -c 'echo $$ >"$beside/pgid"; echo 10 >/proc/self/autogroup 2>/dev/null; renice -n 10 $$ >/dev/null 2>&1; beside_stages' </dev/null &
  beside_pid=$!
fi

run layers node scripts/check-layers.cjs
run circles node scripts/check-circles.cjs
run native ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
[ -n "$beside_pid" ] || bash -c beside_stages </dev/null
show_beside
# End-to-end files run side by side: each has its own program, data folder,
# browser and peers on free ports, and most of a file's time is spent waiting
# for the program, the browser or a peer, not computing.
export BREVANE_E2E_JOBS=${BREVANE_E2E_JOBS:-2}
[ -f tests/e2e/package.json ] && run e2e timeout --kill-after=30 2700 bash -c 'cd tests/e2e && npm test --silent'
show_beside
[ -x tests/desktop/run.sh ] && run desktop tests/desktop/run.sh "$build"
waited=$SECONDS
[ -z "$beside_pid" ] || wait "$beside_pid"
beside_pid=
[ $((SECONDS - waited)) -eq 0 ] || stages+=("waiting-beside $((SECONDS - waited))s")
show_beside
# A stage beside that did not end (its session was killed) is a failure too.
expected=(format meter-ubsan)
[ -f ui/package.json ] && expected+=(ui-lint ui)
for name in "${expected[@]}"; do
  [ -f "$beside/$name.done" ] && continue
  total=$((total + 1))
  echo "=== $name: FAILED (did not end)"
  failed+=("$name")
done

# Each stage's duration, so a slow one shows in every run.
echo "stage times: ${stages[*]} (total $((SECONDS - started))s)"
passed=$((total - ${#failed[@]}))
echo "suites: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}"; exit 1; }
