#!/usr/bin/env bash
# Fails when a tracked C++ file differs from the project's .clang-format style,
# naming each file; `clang-format -i FILE` mends it.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format check: clang-format is not installed"; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc' '*.ipp' | grep -v -E '(^|/)(node_modules|vendor|third_party)/')
# One clang-format looks at every file (a process per file took five times
# as long); each place that differs is reported as "FILE:LINE:COL: error: ...".
report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1)
rc=$?
mapfile -t bad < <(grep -oE '^[^:]+:[0-9]+:[0-9]+: error: code should be clang-formatted' <<<"$report" | cut -d: -f1 | sort -u)
for f in "${bad[@]}"; do echo "not formatted: $f"; done
if [ "$rc" -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
  # clang-format failed for another reason (a file it cannot read, say).
  echo "$report"
  echo "format check: clang-format failed"
  exit 1
fi
echo "format check: ${#files[@]} files, ${#bad[@]} not formatted"
[ "${#bad[@]}" -eq 0 ]
