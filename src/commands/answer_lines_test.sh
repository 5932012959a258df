#!/usr/bin/env bash
# The generator refuses answer and plug-in lines it cannot use, naming the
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
plugin window minimize|commands.txt:2: plugin <plug-in> body=<body> grant=<grant> <command>...
plugin window body=window grant=everyone minimize|commands.txt:2: unknown grant everyone
plugin Window body=window grant=main minimize|commands.txt:2: a plug-in name is of a-z, 0-9 and -: Window
plugin window body=window grant=main minimize\nplugin window body=window grant=main close minimize|commands.txt:3: plug-in command twice: window|minimize
plugin window body=window grant=main minimize\nplugin window body=event grant=main close|commands.txt:3: the lines of plug-in window name another body or grant
scope opener url http://*|commands.txt:2: a scope of an unknown plug-in: opener
CASES

# A good record comes out as a struct, a writer and a page type.
printf 'area shell "core" provided\nanswer Part (id:text)\nanswer Whole (id:text,note?:text,parts:Part list,at:int64?)\n' >"$dir/commands.txt"
"$gen" "$dir/commands.txt" "$dir/out"
grep -qF 'std::optional<std::string> note;' "$dir/out/commands/answers.gen.hpp" || { echo "no member note" >&2; status=1; }
grep -qF 'if (r.note) o["note"]' "$dir/out/answers.gen.cpp" || { echo "note is not left out when none" >&2; status=1; }
grep -qF 'export type Whole = { id: string; note?: string; parts: Part[]; at: number | null };' "$dir/out/commands.gen.ts" ||
    { echo "no page type of Whole" >&2; status=1; }
# Plug-in rows come out sorted by key, with their body, and the scope with its patterns.
printf 'area shell "core" provided\nplugin window body=window grant=main minimize close\nplugin app body=app grant=main version\nscope app url http://*\n' >"$dir/commands.txt"
"$gen" "$dir/commands.txt" "$dir/out"
grep -qF 'enum class PluginBody : unsigned char { window, app };' "$dir/out/commands/plugins.gen.hpp" ||
    { echo "no body enum" >&2; status=1; }
grep -A3 -F 'kPlugins[] = {' "$dir/out/plugins.gen.cpp" | tr -d '\n' |
    grep -qF '{"plugin:app|version", "app", "version", PluginBody::app, PluginGrant::main},    {"plugin:window|close"' ||
    { echo "plug-in rows not sorted by key" >&2; status=1; }
grep -qF '{"app", "url", s_0}' "$dir/out/plugins.gen.cpp" || { echo "no scope row" >&2; status=1; }
exit $status
