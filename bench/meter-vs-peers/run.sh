#!/usr/bin/env bash
# Compares brevane-meter (both HTTP paths) with wrk and hey against one local
# nginx, on equal terms: nginx runs on its own cores, and every client on the
# same number of other cores (NGINX_CPUS=0,1 CLIENT_CPUS=2,3 by default; wrk
# gets one thread per client core). Runs are interleaved and repeated
# (REPEAT=3, DURATION=5 seconds each) at CONNS="1 64 256"; the table shows
# medians of requests per second, CPU microseconds per request, peak memory
# and p50/p99, and checks each meter run's count against nginx's own log.
# Loopback only; not part of CI. Needs wrk and nginx (hey when installed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
meter=${METER:-$root/build/bin/brevane-meter}
dur=${DURATION:-5}
repeat=${REPEAT:-3}
conns=${CONNS:-1 64 256}
nginx_cpus=${NGINX_CPUS:-0,1}
client_cpus=${CLIENT_CPUS:-2,3}
client_threads=$(awk -F, '{print NF}' <<<"$client_cpus")
nginx_workers=$(awk -F, '{print NF}' <<<"$nginx_cpus")
work=$(mktemp -d)
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
pid $work/nginx.pid;
error_log $work/error.log;
worker_processes $nginx_workers;
events { worker_connections 8192; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/body;
  keepalive_requests 10000000;
  server { listen 127.0.0.1:$port; location / { return 200 "ok"; } }
}
CONF
taskset -c "$nginx_cpus" nginx -c "$work/nginx.conf" -p "$work"
sleep 0.5
url="http://127.0.0.1:$port/"
results=$work/results.tsv
: >"$results"

# Runs the client pinned to the client cores; leaves "user sys maxrss_kb" in $work/time.
measure() { /usr/bin/time -f '%U %S %M' -o "$work/time" taskset -c "$client_cpus" "$@" >"$work/out" 2>&1 || true; }
logged() {
  kill -USR1 "$(cat "$work/nginx.pid")"  # reopen logs so the count is flushed
  sleep 0.3
  wc -l <"$work/access.log"
}
# tool conns requests rps p50 p99 (and the time file) -> one line of results
keep() { read -r u s m <"$work/time"; printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$(awk -v u="$u" -v s="$s" 'BEGIN{print u+s}')" "$m" >>"$results"; }

run_wrk() {
  local c=$1 t=$(( $1 < client_threads ? $1 : client_threads ))
  : >"$work/access.log"
  measure wrk -t"$t" -c"$c" -d"${dur}s" --latency "$url"
  local n rps p50 p99
  n=$(logged)
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/out")
  p50=$(awk '$1=="50%" {print $2}' "$work/out"); p99=$(awk '$1=="99%" {print $2}' "$work/out")
  keep wrk "$c" "$n" "$rps" "$p50" "$p99"
}
run_hey() {
  command -v hey >/dev/null || return 0
  : >"$work/access.log"
  measure hey -z "${dur}s" -c "$1" -cpus "$client_threads" "$url"
  local n rps p50 p99
  n=$(logged)
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/out")
  p50=$(awk '/50%/ {print $3*1000}' "$work/out"); p99=$(awk '/99%/ {print $3*1000}' "$work/out")
  keep hey "$1" "$n" "$rps" "$p50" "$p99"
}
run_meter() {
  local engine=$1 c=$2
  : >"$work/access.log"
  measure env BREVANE_ACCESS_TOKEN=bench "$meter" "$url" --engine "$engine" -u "$c" -d "${dur}s" --plain \
    --out "$work/r.html" --json "$work/s.json"
  local n rps p50 p99 total
  n=$(logged)
  read -r rps p50 p99 total < <(python3 -c "import json;s=json.load(open('$work/s.json'));l=s['latency'];print(round(s['total']/max(s['elapsedSeconds'],1e-9)), l['p50'], l['p99'], s['total'])")
  [ "$total" = "$n" ] || echo "warning: meter ($engine) counted $total, nginx logged $n" >&2
  keep "meter-$engine" "$c" "$total" "$rps" "$p50" "$p99"
}

# The figures only mean something on a quiet machine: the load is shown with the table.
load_before=$(cut -d' ' -f1 /proc/loadavg)
for c in $conns; do
  for ((r = 1; r <= repeat; r++)); do
    run_wrk "$c"
    run_meter builtin "$c"
    run_meter curl "$c"
    run_hey "$c"
  done
done

echo "load average: $load_before before, $(cut -d' ' -f1 /proc/loadavg) after ($(nproc) cores)"
python3 - "$results" <<'PY'
import sys, statistics, collections
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    tool, conns, n, rps, p50, p99, cpu, rss = line.rstrip("\n").split("\t")
    rows[(int(conns), tool)].append((float(n), float(rps), p50, p99, float(cpu), int(rss)))
print(f"{'conns':>5} {'tool':<14} {'req/s':>10} {'x wrk':>6} {'cpu us/req':>10} {'x wrk':>6} {'peak MB':>8}  p50 / p99")
for conns in sorted({k[0] for k in rows}):
    base = rows.get((conns, "wrk"))
    def med(runs, f): return statistics.median(f(r) for r in runs)
    wrk_rps = med(base, lambda r: r[1]) if base else None
    wrk_cpu = med(base, lambda r: r[4] / max(r[0], 1) * 1e6) if base else None
    for tool in ("wrk", "meter-builtin", "meter-curl", "hey"):
        runs = rows.get((conns, tool))
        if not runs: continue
        rps = med(runs, lambda r: r[1]); cpu = med(runs, lambda r: r[4] / max(r[0], 1) * 1e6)
        rss = med(runs, lambda r: r[5]) / 1024
        mid = sorted(runs, key=lambda r: r[1])[len(runs) // 2]
        xr = f"{rps / wrk_rps:.2f}" if wrk_rps else "-"
        xc = f"{cpu / wrk_cpu:.2f}" if wrk_cpu else "-"
        print(f"{conns:>5} {tool:<14} {rps:>10.0f} {xr:>6} {cpu:>10.2f} {xc:>6} {rss:>8.1f}  {mid[2]} / {mid[3]}")
PY
