#!/bin/sh
# brevane-mock-runner: runs the mock runner script (main.cjs) with Node.js.
# The script is found from where this launcher lies, so the build tree and an
# installed copy both work wherever they are: installed, the launcher is
# <prefix>/bin/brevane-mock-runner and the script <prefix>/lib/brevane/runner/;
# in the build tree, the script is in the runner folder beside the launcher.
here=$(dirname "$(readlink -f "$0")")
for script in "$here/../lib/brevane/runner/main.cjs" "$here/runner/main.cjs"; do
  if [ -f "$script" ]; then exec node "$script" "$@"; fi
done
echo "brevane-mock-runner: main.cjs not found under $here/../lib/brevane/runner or $here/runner" >&2
exit 127
