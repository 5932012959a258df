#!/usr/bin/env bash
# Runs one fuzz target with libFuzzer for a set time (not part of CI).
#   fuzz/run.sh TARGET SECONDS
# Builds into build-fuzz/ with clang (clang-16 from Debian; installed when
# missing). New inputs that widen coverage go to fuzz/TARGET/corpus/; a
# crashing input is written to fuzz/TARGET/crash-* (move it into the corpus
# once mended, so the test command replays it).
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: fuzz/run.sh TARGET SECONDS}
seconds=${2:?usage: fuzz/run.sh TARGET SECONDS}
[ -d "fuzz/$target/corpus" ] || { echo "no such target: $target" >&2; exit 2; }

cxx=${FUZZ_CXX:-clang++-16}
cc=${FUZZ_CC:-clang-16}
if ! command -v "$cxx" >/dev/null || [ ! -d /usr/lib/llvm-16/lib/clang/16/lib/linux ]; then
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
fi

# clang 16 can build libstdc++'s <expected> but does not announce the
# concepts level it checks for.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -D__cpp_concepts=202002L -Wno-macro-redefined -g -O1"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DBREVANE_FUZZ=ON -DBREVANE_TESTS=OFF >/dev/null
cmake --build build-fuzz --target "fuzz_$target" -j "${FUZZ_JOBS:-$(nproc)}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# New inputs land in a scratch folder first; only those that add coverage
# are merged into the kept corpus.
ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="fuzz/$target/" "$work" "fuzz/$target/corpus"
"build-fuzz/fuzz/fuzz_$target" -merge=1 "fuzz/$target/corpus" "$work" >/dev/null 2>&1 || true
