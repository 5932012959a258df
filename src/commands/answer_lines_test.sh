#!/usr/bin/env bash
# The generator refuses answer lines it cannot turn into a record, naming the
# line and the fault, and writes nothing for them.
#   answer_lines_test.sh <brevane_commands_gen>
set -euo pipefail
gen=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

status=0
# Each case: the answer lines after one area, and a text the refusal must hold.
while IFS='|' read -r lines want; do
    printf 'area shell "core" provided\n%b\n' "$lines" >"$dir/commands.txt"
    rm -rf "$dir/out"
    if "$gen" "$dir/commands.txt" "$dir/out" 2>"$dir/err"; then
        echo "accepted: $lines" >&2
        status=1
    elif ! grep -qF -- "$want" "$dir/err"; then
        echo "for: $lines" >&2
        echo "  wanted: $want" >&2
        echo "  got:    $(cat "$dir/err")" >&2
        status=1
    elif [ -e "$dir/out" ]; then
        echo "wrote output for: $lines" >&2
        status=1
    fi
done <<'CASES'
answer A (items:B list)\nanswer B (id:text)|commands.txt:2: unknown answer type B list (a record is described before it is used)
answer A (id:text,id:int64)|commands.txt:2: key twice: id
answer A (note?:text?)|commands.txt:2: a key that may be left out is not also null: note
answer A (id:number)|commands.txt:2: unknown answer type number
answer A (id)|commands.txt:2: a key without a type: id
answer A id:text|commands.txt:2: answer <Name> (<key>:<type>,...)
answer A (id:text)\nanswer A (id:text)|commands.txt:3: answer record twice: A
CASES

# A good record comes out as a struct, a writer and a page type.
printf 'area shell "core" provided\nanswer Part (id:text)\nanswer Whole (id:text,note?:text,parts:Part list,at:int64?)\n' >"$dir/commands.txt"
"$gen" "$dir/commands.txt" "$dir/out"
grep -qF 'std::optional<std::string> note;' "$dir/out/commands/answers.gen.hpp" || { echo "no member note" >&2; status=1; }
grep -qF 'if (r.note) o["note"]' "$dir/out/answers.gen.cpp" || { echo "note is not left out when none" >&2; status=1; }
grep -qF 'export type Whole = { id: string; note?: string; parts: Part[]; at: number | null };' "$dir/out/commands.gen.ts" ||
    { echo "no page type of Whole" >&2; status=1; }
exit $status
