#!/usr/bin/env bash
# Runs the README's scripting example, as written there, against a real
# `brevane --browser`, and checks that the command answered with success.
#   readme_scripting_test.sh <brevane binary> <README.md>
set -euo pipefail
bin=$1
readme=$2
home=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT

# The first sh block after the scripting heading, without its comment lines.
example=$(awk '/^## The browser shell and scripting/ {s=1} s && /^```sh/ {b=1; next} b && /^```/ {exit} b && !/^#/ {print}' "$readme")
[ -n "$example" ] || { echo "no scripting example in $readme" >&2; exit 1; }

HOME=$home XDG_DATA_HOME=$home XDG_RUNTIME_DIR=$home "$bin" --browser --print-url-file "$home/url" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 200); do
    [ -s "$home/url" ] && break
    sleep 0.05
done
url=$(cat "$home/url")
[ -n "$url" ] || { echo "the program did not start" >&2; exit 1; }
ORIGIN=${url%%/\?*}
SECRET=${url#*secret=}
export ORIGIN SECRET

answer=$(bash -c "$example")
echo "$answer"
case "$answer" in
    '{"ok":true'*) ;;
    *) echo "the README's example failed" >&2; exit 1 ;;
esac
