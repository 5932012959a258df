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

run layers node scripts/check-layers.cjs
run format bash scripts/check-format.sh
run native ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
# The load tester's tests and fuzz replays under UBSan, in a build folder of their own.
run meter-ubsan bash meter/ubsan.sh "$build-ubsan"
[ -f ui/package.json ] && run ui-lint bash -c 'cd ui && npm run --silent lint'
[ -f ui/package.json ] && run ui bash -c 'cd ui && npx vitest run'
# End-to-end files run side by side: each has its own program, data folder,
# browser and peers on free ports, and most of a file's time is spent waiting
# for the program, the browser or a peer, not computing.
export BREVANE_E2E_JOBS=${BREVANE_E2E_JOBS:-2}
[ -f tests/e2e/package.json ] && run e2e bash -c 'cd tests/e2e && npm test --silent'
[ -x tests/desktop/run.sh ] && run desktop tests/desktop/run.sh "$build"

# Each stage's duration, so a slow one shows in every run.
echo "stage times: ${stages[*]} (total $((SECONDS - started))s)"
passed=$((total - ${#failed[@]}))
echo "suites: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}"; exit 1; }
