#!/usr/bin/env bash
# Foundation benchmarks (by hand, not CI): launch to "setup:done" over fresh
# data folders, and the get_settings round trip from the page in each shell.
# Usage: bench/foundation/run.sh <build dir> [starts] [calls]
# The build dir should be configured with -DBREVANE_BENCH=ON (for the desktop probe).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh <build dir> [starts] [calls]}" && pwd)"
starts="${2:-20}"
calls="${3:-10000}"

targets=(brevane)
if ninja -C "$build" -t targets all 2>/dev/null | grep -q '^brevane_bench_page_probe:'; then
  targets+=(brevane_bench_page_probe)
fi
log="$(mktemp)"
if ! ninja -C "$build" -j3 "${targets[@]}" >"$log" 2>&1; then
  tail -15 "$log" >&2
  [ -x "$build/src/brevane" ] || { rm -f "$log"; exit 1; }
  echo "WARNING: the build failed; measuring the program built before" >&2
fi
rm -f "$log"

args=("$build/src/brevane" --starts "$starts" --calls "$calls")
probe="$build/bench/foundation/libbrevane_bench_page_probe.so"
if [ -f "$probe" ] && command -v xvfb-run >/dev/null; then
  args+=(--probe "$probe")
else
  echo "desktop shell: skipped (no probe module in $build or no xvfb-run)" >&2
fi

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
node "$here/bench.mjs" "${args[@]}" --json "$out"

node - "$out" <<'JS'
const r = JSON.parse(require('node:fs').readFileSync(process.argv[2], 'utf8'));
const f = (v) => (Number.isFinite(v) ? v.toFixed(3) : '-').padStart(9);
const rows = [
  ['launch to setup:done (ms)', r.start_wall],
  ['load and exit, bad flag (ms)', r.load_floor],
  ['setup_app in-process (ms)', r.setup_app],
  ['launch again, same data (ms)', r.start_again_wall],
  ['setup_app again (ms)', r.setup_again],
  ['get_settings browser (ms)', r.browser_rt],
  ['bare node server, same (ms)', r.browser_baseline],
  ['get_settings desktop (ms)', r.desktop_rt],
];
console.log('measure'.padEnd(30) + '    n' + ['mean', 'p50', 'p90', 'p99', 'max'].map((h) => h.padStart(9)).join(''));
for (const [name, s] of rows) {
  if (!s) continue;
  console.log(name.padEnd(30) + String(s.n).padStart(5) + f(s.mean) + f(s.p50) + f(s.p90) + f(s.p99) + f(s.max));
}
JS
