#!/usr/bin/env bash
# The generator refuses answer, record and plug-in lines it cannot use,
# naming the line and the fault, and writes nothing for them.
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
record A cpp=x::A (items:B list)\nrecord B cpp=x::B (id:text)|commands.txt:2: unknown field type B list (a record is described before it is used)
record A cpp=x::A (id:text,id:int64)|commands.txt:2: key twice: id
record A cpp=x::A (id:number)|commands.txt:2: unknown field type number
record A cpp=x::A (on:flag=yes)|commands.txt:2: a fallback is true, false, digits, "text" or []: on=yes
record A cpp=x::A (n:uint32=-1)|commands.txt:2: a fallback is true, false, digits, "text" or []: n=-1
record A cpp=x::A (mode:text=url)|commands.txt:2: a fallback is true, false, digits, "text" or []: mode=url
record A cpp=x::A (mode:text="a"b")|commands.txt:2: a fallback is true, false, digits, "text" or []: mode="a"b"
record A cpp=x::A order=document (extra:JSON?)|commands.txt:2: a record read in document order has no JSON and no ?= field: extra
record A cpp=x::A order=document (n:int64?=5)|commands.txt:2: a record read in document order has no JSON and no ?= field: n
record A cpp=x::A (extra:JSON)|commands.txt:2: a JSON field is written JSON? (null when absent): extra
record A cpp=x::A (m:map list)|commands.txt:2: no list of map: m
record A cpp=x::A include=a.hpp (id:text)|commands.txt:2: a record the build writes has no include=
record A cpp=x::A (items:B list)\nrecord B (id:text)|commands.txt:2: unknown field type B list (a record is described before it is used)
record A cpp=x::A (id:text)\nrecord A cpp=x::A (id:text)|commands.txt:3: record twice: A
record A cpp=x::A (rate:f64?)|commands.txt:2: a type only a hand-written reader reads: rate
record A cpp=x::A (to:pair list=[])|commands.txt:2: a type only a hand-written reader reads: to
record A cpp=x::A (m:text map)|commands.txt:2: a type only a hand-written reader reads: m
enum Mode a b\nrecord A cpp=x::A (mode:Mode)|commands.txt:3: a type only a hand-written reader reads: mode
record A cpp=x::A read=x::read_a include=a.hpp (m:Nope map)|commands.txt:2: unknown map value type Nope: m
record A cpp=x::A read=x::read_a include=a.hpp|commands.txt:2: a record without its fields: A
save_things sync shell (args:Things) -> null|commands.txt:2: a record no record line describes: Things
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
# A described record without a reader comes out as a struct with its
# fallbacks, a strict reader of its keys in order and the page's type.
printf 'area shell "core" provided\nrecord Part cpp=x::Part (id:text)\nrecord Whole cpp=x::y::Whole (on:flag=true,limit:uint32?=10,note:text?,parts:Part list?=[],seen?:text list)\n' >"$dir/commands.txt"
"$gen" "$dir/commands.txt" "$dir/out"
for want in 'namespace brevane_lib::x::y {' 'bool on = true;' 'std::uint32_t limit = 10;' 'std::optional<std::string> note;' \
    'std::vector<::brevane_lib::x::Part> parts;' 'std::expected<Whole, std::string> read_whole(const nlohmann::json& value);'; do
    grep -qF -- "$want" "$dir/out/commands/records.gen.hpp" || { echo "records.gen.hpp lacks: $want" >&2; status=1; }
done
grep -qF 'sj::RecordReader::open(value, "Whole", {"on", "limit", "note", "parts", "seen"})' "$dir/out/records.gen.cpp" ||
    { echo "the reader does not open the keys in order" >&2; status=1; }
grep -qF 'if (!r.seen.empty()) {' "$dir/out/records.gen.cpp" || { echo "an empty seen is not left out" >&2; status=1; }
grep -qF 'export type Whole = { on?: boolean; limit?: number | null; note?: string | null; parts?: Part[] | null; seen?: string[] };' \
    "$dir/out/commands.gen.ts" || { echo "no page type of Whole" >&2; status=1; }
# A record read by hand may hold numbers, pairs, maps and enums: the page gets their types.
printf 'area shell "core" provided\nenum Mode on off\nrecord Part (id:text)\nrecord Hand cpp=x::Hand read=x::read_hand include=x.hpp (rate:f64?,to:pair list=[],ids:text? map,parts:Part list map,mode:Mode)\n' >"$dir/commands.txt"
"$gen" "$dir/commands.txt" "$dir/out"
grep -qF "export type Hand = { rate?: number | null; to?: [string, string][]; ids: Record<string, string | null>; parts: Record<string, Part[]>; mode: Mode };" \
    "$dir/out/commands.gen.ts" || { echo "no page type of Hand" >&2; status=1; }
# A record read in document order: one field rule per field, required only
# where the field has neither ? nor a fallback; a text fallback is the member's.
printf 'area shell "core" provided\nrecord Part cpp=x::Part order=document (id:text)\nrecord Ask cpp=x::Ask order=document (to:text,mode:text="url",note:text?,parts:Part list=[])\n' >"$dir/commands.txt"
"$gen" "$dir/commands.txt" "$dir/out"
grep -qF 'std::string mode = "url";' "$dir/out/commands/records.gen.hpp" || { echo "no text fallback on mode" >&2; status=1; }
grep -A6 -F 'sj::read_fields(value, "Ask", {' "$dir/out/records.gen.cpp" | tr -d '\n' | tr -s ' ' |
    grep -qF '{"to", true, true, sj::into(out.to, sj::Reader<std::string>(sj::as_text))}, {"mode", false, false, sj::into(out.mode, sj::Reader<std::string>(sj::as_text))}, {"note", false, false, sj::into_opt(out.note, sj::Reader<std::string>(sj::as_text))}, {"parts", false, false, sj::into(out.parts, sj::as_list<::brevane_lib::x::Part>(::brevane_lib::x::read_part))},' ||
    { echo "the document-order reader does not take each field by its rule" >&2; status=1; }
exit $status
