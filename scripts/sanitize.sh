#!/usr/bin/env bash
# Builds the native program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (leak checks on) in a build folder of its own and
# runs the tests there with ctest. Not part of the test command: run it by hand
# after a change to memory handling, threads or sockets.
#   scripts/sanitize.sh [ctest arguments...]        e.g. -R SshJumpHost
# BREVANE_SANITIZE_BUILD (default build-asan) names the folder,
# BREVANE_SANITIZE_JOBS (default 4) the compile jobs and ctest's parallel tests,
# BREVANE_SANITIZE_TARGETS (default all) what is built, e.g.
# "brevane_infrastructure_db_client_tests" to build one test program.
# A sanitizer's first report ends the program that made it, so the test fails
# with the report in its output.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BREVANE_SANITIZE_BUILD:-build-asan}
jobs=${BREVANE_SANITIZE_JOBS:-4}
read -r -a targets <<<"${BREVANE_SANITIZE_TARGETS:-all}"
# -O1 keeps the run near the speed of the normal build; the frame pointers
# give whole stacks in the reports.
flags="-O1 -g1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
link="-fsanitize=address,undefined"

mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DBREVANE_TESTS=ON -DBREVANE_MIMALLOC=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DBREVANE_TEST_OPTIMIZATION= \
  -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
nice cmake --build "$build" -j "$jobs" --target "${targets[@]}" || exit 1

# The mock runner's tests start it with Node.js, in a fresh clone too: its
# packages come from its lock file, as the set-up installs them.
npm_env=()
source scripts/npm-install.sh
npm_install runner || exit 1

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=print_suppressions=0
export BREVANE_SOURCE_DIR=$root BREVANE_BINARY_DIR=$root/$build

# A few tests need options of their own. The crash-capture tests die by a
# fatal signal that the program's own handler must catch and record; the
# sanitizer's handler would answer it first (handle_segv=0 leaves it to the
# program). The stalled-reader test measures what a reader that falls behind
# costs in resident memory, which the sanitizer's quarantine of freed blocks
# (256 MB) would fill on its own (quarantine_size_mb=0).
special_names=(signals memory)
special_regex=('^(DiagCrash\.|CommandThreads\.AStackOverflow)' '^Fixture\.AStalledEventReaderIsDroppedNotBuffered$')
special_options=(handle_segv=0 quarantine_size_mb=0)
all_special=$(IFS='|'; echo "${special_regex[*]}")

status=0
# Every other test chosen by the arguments (an -E among them gives way to this one).
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@" -E "$all_special" || status=1
# Of the special ones, those the arguments choose, each group with its options.
mapfile -t chosen < <(ctest --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p')
for i in "${!special_names[@]}"; do
  names=()
  for t in "${chosen[@]}"; do [[ $t =~ ${special_regex[$i]} ]] && names+=("${t//./\\.}"); done
  [ ${#names[@]} -gt 0 ] || continue
  echo "sanitize: the ${special_names[$i]} tests, with ${special_options[$i]}"
  ASAN_OPTIONS="$ASAN_OPTIONS:${special_options[$i]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" \
    -R "^($(IFS='|'; echo "${names[*]}"))\$" || status=1
done
exit $status
