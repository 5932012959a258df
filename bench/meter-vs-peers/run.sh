#!/usr/bin/env bash
# Compares brevane-meter with wrk and hey against one local nginx:
# 1, 64 and 256 connections, 10 s each (override with DURATION=5).
# Prints requests per second, p50/p99 and client CPU side by side, and checks
# that brevane-meter's request count matches nginx's own log.
# BASELINE=/path/to/an/older/brevane-meter also runs that build right after,
# so a change can be judged against its parent in one go.
# With nginx's default two workers the server itself is the ceiling at 64 and
# 256 connections; NGINX_WORKERS=4 leaves the clients as the limit.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
meter=${METER:-$root/build-meter/bin/brevane-meter}
[ -x "$meter" ] || meter=$root/build/bin/brevane-meter
dur=${DURATION:-10}
work=$(mktemp -d)
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
pid $work/nginx.pid;
error_log $work/error.log;
worker_processes ${NGINX_WORKERS:-2};
events { worker_connections 8192; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/body;
  keepalive_requests 10000000;
  server { listen 127.0.0.1:$port; location / { return 200 "ok"; } }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
sleep 0.5
url="http://127.0.0.1:$port/"

# runs "$@" and prints the client's CPU seconds (user+sys)
cpu() { /usr/bin/time -f '%U %S' -o "$work/time" "$@" >"$work/out" 2>&1 || true; awk '{printf "%.2f", $1+$2}' "$work/time"; }

# one brevane-meter run: label, binary, connections
run_meter() {
  : >"$work/access.log"
  local t rps p50 p99 total logged
  t=$(cpu env BREVANE_ACCESS_TOKEN=bench "$2" "$url" -u "$3" -d "${dur}s" --plain --out "$work/r.html" --json "$work/s.json")
  read -r rps p50 p99 total < <(python3 -c "import json;s=json.load(open('$work/s.json'));l=s['latency'];print(round(s['total']/max(s['elapsedSeconds'],1e-9)), l['p50'], l['p99'], s['total'])")
  kill -USR1 "$(cat "$work/nginx.pid")"  # reopen logs so the count is flushed
  sleep 0.3
  logged=$(wc -l <"$work/access.log")
  printf '%-14s %5s %12s %9s %9s %8s   (sent %s, nginx logged %s)\n' "$1" "$3" "$rps" "$p50" "$p99" "$t" "$total" "$logged"
}

printf '%-14s %5s %12s %9s %9s %8s\n' tool conns req/s p50_ms p99_ms cpu_s
for c in 1 64 256; do
  threads=$(( c < 4 ? c : 4 ))
  t=$(cpu wrk -t"$threads" -c"$c" -d"${dur}s" --latency "$url")
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/out")
  p50=$(awk '$1=="50%" {print $2}' "$work/out"); p99=$(awk '$1=="99%" {print $2}' "$work/out")
  printf '%-14s %5s %12s %9s %9s %8s\n' wrk "$c" "$rps" "$p50" "$p99" "$t"
  if command -v hey >/dev/null; then
    t=$(cpu hey -z "${dur}s" -c "$c" "$url")
    rps=$(awk '/Requests\/sec/ {print $2}' "$work/out")
    p50=$(awk '/50%/ {print $3*1000}' "$work/out"); p99=$(awk '/99%/ {print $3*1000}' "$work/out")
    printf '%-14s %5s %12s %9s %9s %8s\n' hey "$c" "$rps" "$p50" "$p99" "$t"
  fi
  run_meter brevane-meter "$meter" "$c"
  if [ -n "${BASELINE:-}" ]; then run_meter meter-baseline "$BASELINE" "$c"; fi
done

# aggregator memory for a one-hour soak at 1,000 req/s, and the cost of
# recording from several workers at once
lib=${METER_LIB:-$(dirname "$meter")/../meter/libmeter_metrics.a}
if [ -f "$lib" ]; then
  g++ -std=c++23 -O2 -I"$root/meter" "$here/soak_memory.cpp" "$lib" -o "$work/soak_memory" -lpthread && "$work/soak_memory"
  g++ -std=c++23 -O2 -I"$root/meter" "$here/record_contention.cpp" "$lib" -o "$work/record_contention" -lpthread && "$work/record_contention"
fi
