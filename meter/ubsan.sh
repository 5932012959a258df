#!/usr/bin/env bash
# Builds the load tester's tests and fuzz replays with UndefinedBehaviorSanitizer
# (float-cast-overflow included, which -fsanitize=undefined leaves out: a
# double outside an integer's range is how a rate or a duration typed too large
# goes wrong) into a build folder of its own, and runs them; the first report
# stops the program that made it. Only the meter's targets are built, so the
# desktop program's code is not compiled twice.
# The desktop program's server kit, which the meter links, is taken from the
# main build when that has made it (BREVANE_BUILD_DIR, default build): it is
# not the code checked here, and its Beast units were a fifth of the compile.
#   meter/ubsan.sh [BUILD_DIR]   (default build-ubsan)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-ubsan}
jobs=${BREVANE_UBSAN_JOBS:-$(nproc)}
flags="${BREVANE_UBSAN_OPT:--O0} -fsanitize=undefined,float-cast-overflow -fno-sanitize-recover=all"

# No build type of its own: no optimisation and no debug information keep the
# compile short (a tenth less than -O1, and the checks are the same); the
# sanitizer's reports name file and line without debug information.
mkdir -p "$build"
net_lib="$root/${BREVANE_BUILD_DIR:-build}/src/support/net/libbrevane_net.a"
prebuilt=()
[ -f "$net_lib" ] && prebuilt=(-DBREVANE_NET_PREBUILT="$net_lib")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DBREVANE_TESTS=ON -DBREVANE_METER_TESTS=ON "${prebuilt[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=undefined" \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
mapfile -t tests < <(ninja -C "$build" -t targets all | sed -n 's/^\(meter_[a-z_]*_tests\): .*/\1/p' | sort -u)
mapfile -t fuzz < <(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz_meter_[a-z_]*\): .*/\1/p' | sort -u)
[ ${#tests[@]} -gt 0 ] || { echo "no meter test targets found"; exit 1; }
cmake --build "$build" -j "$jobs" --target brevane-meter "${tests[@]}" "${fuzz[@]}" || exit 1

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export BREVANE_SOURCE_DIR=$root BREVANE_BINARY_DIR=$root/$build
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# One program per line: "name command...". Programs run side by side, each test
# program's tests one after another as GoogleTest runs them.
{
  for t in "${tests[@]}"; do echo "$t $build/meter/$t"; done
  for f in "${fuzz[@]}"; do echo "$f $build/fuzz/$f fuzz/${f#fuzz_}/corpus"; done
} | xargs -P "$jobs" -L 1 bash -c 'name=$0; if "$@" >"'"$logs"'/$name.log" 2>&1; then echo "ok      $name"; else echo "FAILED  $name"; fi' \
  | tee "$logs/summary"
failed=$(grep -c '^FAILED' "$logs/summary")
for name in $(awk '$1=="FAILED" {print $2}' "$logs/summary"); do
  echo "=== $name"
  # Each report with what follows it: the values compared and the trace that
  # names the case of a table; the end of the output when there is none (a crash).
  if grep -qE 'runtime error|Failure|error:' "$logs/$name.log"; then
    grep -E -A10 'runtime error|Failure|error:' "$logs/$name.log" | head -200
    grep -E '^\[  FAILED  \]' "$logs/$name.log"
  else
    tail -40 "$logs/$name.log"
  fi
done
[ "$failed" -eq 0 ]
