#!/usr/bin/env bash
# Compares brevane-meter with wrk and hey against one local nginx, on equal
# terms: nginx runs on its own cores, and every client on the same number of
# other cores (NGINX_CPUS=0,1 CLIENT_CPUS=2,3 by default; wrk gets one thread
# per client core).
#
# Part one, closed loop: at CONNS="1 64 256" connections and BODIES="3 1k 4k
# 100k" answer bodies (3 B, 1 KB, 4 KB, 100 KB), each tool of TOOLS="wrk
# meter" (also meter-curl and hey) runs DURATION=5 seconds, REPEAT=3 times,
# interleaved so a change in the machine's load falls on every tool alike;
# each round starts with the next tool in turn, so none always runs first.
# The table shows medians of requests per second, CPU microseconds per request
# (user and system time of the client over the requests nginx logged) and peak
# memory, each also as a multiple of wrk's, p50/p99, the range of the
# machine's one-minute load average over the cell's runs and, as "others %",
# the range of the share of the bench cores' time that went to neither nginx
# nor the client during each run (other programs, time the host took back):
# a round whose runs met very different shares compares little. "rest %" is
# how busy the machine's other cores were meanwhile: on a virtual machine they
# may share the host's cores with the bench's, so a busy rest slows the bench
# though no other program runs on its cores. Every meter run's
# count is checked against nginx's own log. Beside the multiples of wrk's
# requests/s, "paired" is the median (and range) of each round's own ratio:
# the two runs of a round met nearly the same load. AA=1 (the default) also
# runs the meter a second time in every round as the tool meter-again, and
# "A/A" is the same paired ratio of the meter against itself: how far apart
# two runs of one binary come at this load, so how large a difference to
# wrk's means anything. BASE_METER=path adds the tool meter-base, another
# build's meter (say, the main branch's) run the same way, so two builds are
# compared on the same load; a last table gives the meter's paired ratio to it.
#
# Part two, a fixed rate: RATE=1000 requests a second for RATE_DURATION=10
# seconds with RATE_USERS=10 users against the same healthy server, the meter's
# --rate against hey (-c users, -q rate/users each), and meter-base's when it
# runs, REPEAT times interleaved: achieved rate, p50 and p99, p99 as a multiple
# of hey's, and the load.
#
# nginx's workers are each held to one of its cores. The machine's load is
# printed before and after. Loopback only; not part of
# CI. Needs nginx and wrk, and hey for its columns (BREVANE_BENCH_PACKAGES=1
# bash scripts/setup.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
meter=${METER:-$root/build/bin/brevane-meter}
base_meter=${BASE_METER:-}
dur=${DURATION:-5}
repeat=${REPEAT:-3}
conns=${CONNS:-1 64 256}
bodies=${BODIES:-3 1k 4k 100k}
tools=${TOOLS:-wrk meter}
aa=${AA:-1}
rate=${RATE:-1000}
rate_dur=${RATE_DURATION:-10}
rate_users=${RATE_USERS:-10}
nginx_cpus=${NGINX_CPUS:-0,1}
client_cpus=${CLIENT_CPUS:-2,3}
client_threads=$(awk -F, '{print NF}' <<<"$client_cpus")
nginx_workers=$(awk -F, '{print NF}' <<<"$nginx_cpus")
for tool in nginx wrk python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool (BREVANE_BENCH_PACKAGES=1 bash scripts/setup.sh)" >&2; exit 2; }
done
# Without hey the fixed-rate part compares the meter builds alone (no "x hey").
have_hey=1
command -v hey >/dev/null || { have_hey=0; echo "note: no hey: the fixed-rate part runs without it" >&2; }
case " $tools " in *" hey "*) [ "$have_hey" = 1 ] || { echo "needs hey for TOOLS=hey" >&2; exit 2; } ;; esac
[ -x "$meter" ] || { echo "no meter at $meter (build it first)" >&2; exit 2; }
[ -z "$base_meter" ] || [ -x "$base_meter" ] || { echo "no meter at $base_meter" >&2; exit 2; }
[ -z "$base_meter" ] || tools="$tools meter-base"
case " $tools " in *" meter "*) [ "$aa" = 0 ] || tools="$tools meter-again" ;; esac

work=$(mktemp -d)
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
# nginx's workers give up root: the bodies must be readable to them, or
# every answer is a 403 page of the same size whatever the body.
chmod 755 "$work"
mkdir -p "$work/www"
body_bytes() { case $1 in *k) echo $(( ${1%k} * 1024 )) ;; *) echo "$1" ;; esac; }
for b in $bodies; do head -c "$(body_bytes "$b")" /dev/zero | tr '\0' 'x' >"$work/www/$b"; done

# One worker per nginx core, each held to its own, so the server side does
# not move about between the runs it is compared over.
nginx_affinity=$(awk -F, -v OFS=' ' '{ for (i = 1; i <= NF; i++) { m = ""; for (b = 0; b < 64; b++) m = (b == $i ? "1" : "0") m; sub(/^0+/, "", m); $i = m } print }' <<<"$nginx_cpus")
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
pid $work/nginx.pid;
error_log $work/error.log;
worker_processes $nginx_workers;
worker_cpu_affinity $nginx_affinity;
events { worker_connections 8192; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/body;
  keepalive_requests 10000000;
  default_type text/plain;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
taskset -c "$nginx_cpus" nginx -c "$work/nginx.conf" -p "$work"
# nginx writes its pid file once it holds the port.
for _ in $(seq 100); do [ -s "$work/nginx.pid" ] && break; sleep 0.05; done
[ -s "$work/nginx.pid" ] || { echo "nginx did not start" >&2; cat "$work/error.log" >&2; exit 1; }
base="http://127.0.0.1:$port"
# Every body must come back whole with a 200 before anything is measured.
for b in $bodies; do
  python3 - "$base/$b" "$(body_bytes "$b")" <<'PY' || { echo "nginx does not serve $b as it should" >&2; exit 1; }
import sys, urllib.request
r = urllib.request.urlopen(sys.argv[1])
n = len(r.read())
sys.exit(0 if r.status == 200 and n == int(sys.argv[2]) else 1)
PY
done
results=$work/results.tsv
rates=$work/rates.tsv
: >"$results"
: >"$rates"

# Runs the client pinned to the client cores; leaves "user sys maxrss_kb" in $work/time.
# Also leaves in $work/others the share of the bench cores' time that went to
# neither nginx nor the client (other programs on a shared machine, and time
# the host took back): the load that counts for these runs, which the load
# average, taken over the whole machine, does not tell.
measure() {
  local b0 n0 b1 n1
  b0=$(cores_ticks)
  r0=$(cores_ticks rest)
  n0=$(nginx_ticks)
  /usr/bin/time -f '%U %S %M' -o "$work/time" taskset -c "$client_cpus" "$@" >"$work/out" 2>&1 || true
  b1=$(cores_ticks)
  r1=$(cores_ticks rest)
  n1=$(nginx_ticks)
  read -r u s m <"$work/time"
  awk -v b0="$b0" -v b1="$b1" -v n0="$n0" -v n1="$n1" -v c="$(awk -v u="$u" -v s="$s" 'BEGIN{print u+s}')" \
    -v hz="$clk_tck" 'BEGIN { split(b0, x, " "); split(b1, y, " "); all = y[2] - x[2];
      o = (y[1] - x[1] - (n1 - n0) - c * hz) / (all > 0 ? all : 1); printf "%.0f\n", (o > 0 ? o : 0) * 100 }' >"$work/others"
  awk -v r0="$r0" -v r1="$r1" 'BEGIN { split(r0, x, " "); split(r1, y, " "); all = y[2] - x[2];
      printf "%.0f\n", (all > 0 ? (y[1] - x[1]) / all : 0) * 100 }' >"$work/rest"
}
clk_tck=$(getconf CLK_TCK)
bench_cpus="$nginx_cpus,$client_cpus"
# "busy all" clock ticks of the bench cores since boot (busy: all but idle and
# iowait); with "rest", of the machine's other cores.
cores_ticks() {
  awk -v list=",$bench_cpus," -v rest="${1:-}" '$1 ~ /^cpu[0-9]+$/ && (index(list, "," substr($1, 4) ",") > 0) != (rest != "") {
    b += $2 + $3 + $4 + $7 + $8 + $9; a += $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 } END { print b, a }' /proc/stat
}
# User and system clock ticks of nginx's workers so far.
nginx_ticks() {
  local t=0 p v
  for p in $(ps -o pid= --ppid "$(cat "$work/nginx.pid")"); do
    v=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)
    t=$((t + v))
  done
  echo "$t"
}
# Each run asks for its own query string, so the requests nginx logged for it
# are told apart from a previous run's last ones, logged after it ended. A
# line may also come just after the client saw its answer, so the count is
# read until it stops moving.
tag=0
# Sets $url for the next run of body $1 and empties the log.
next_url() {
  tag=$((tag + 1))
  url="$base/$1?run=$tag"
  : >"$work/access.log"
}
logged() {
  local n m
  n=$(grep -c "run=$tag " "$work/access.log" || true)
  for _ in $(seq 20); do
    sleep 0.05
    m=$(grep -c "run=$tag " "$work/access.log" || true)
    [ "$m" = "$n" ] && break
    n=$m
  done
  echo "$n"
}
cpu_of() { read -r u s m <"$work/time"; awk -v u="$u" -v s="$s" 'BEGIN{print u+s}'; }
rss_of() { read -r u s m <"$work/time"; echo "$m"; }
load_of() { cut -d' ' -f1 /proc/loadavg; }
# tool conns body requests rps p50_ms p99_ms -> one line of results (cpu and
# rss from the time file, the load, the round it belongs to, the others'
# share of the bench cores and how busy the rest of the machine was)
round=0
keep() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" "$(cpu_of)" "$(rss_of)" "$(load_of)" "$round" \
    "$(cat "$work/others")" "$(cat "$work/rest")" >>"$results"
}

# wrk prints latencies with units; the table uses milliseconds.
wrk_ms() { awk -v v="$1" 'BEGIN{ n=v+0; if (v ~ /us$/) n/=1000; else if (v ~ /ms$/) n=n; else if (v ~ /s$/) n*=1000; print n }'; }
run_wrk() {
  local c=$1 b=$2 t=$(( $1 < client_threads ? $1 : client_threads ))
  next_url "$b"
  measure wrk -t"$t" -c"$c" -d"${dur}s" --latency "$url"
  local n rps
  n=$(logged)
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/out")
  ! grep -q 'Non-2xx' "$work/out" || echo "warning: wrk got answers other than 200 ($c connections, body $b)" >&2
  keep wrk "$c" "$b" "$n" "$rps" "$(wrk_ms "$(awk '$1=="50%" {print $2}' "$work/out")")" \
    "$(wrk_ms "$(awk '$1=="99%" {print $2}' "$work/out")")"
}
run_hey() {
  local c=$1 b=$2
  next_url "$b"
  measure hey -z "${dur}s" -c "$c" -cpus "$client_threads" "$url"
  local n rps
  n=$(logged)
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/out")
  keep hey "$c" "$b" "$n" "$rps" "$(awk '/ 50%/ {print $3*1000}' "$work/out")" "$(awk '/ 99%/ {print $3*1000}' "$work/out")"
}
# Reads the meter's final snapshot: "rps p50 p99 total".
meter_figures() {
  python3 -c "import json;s=json.load(open('$work/s.json'));l=s['latency'];print(round(s['total']/max(s['elapsedSeconds'],1e-9)), l['p50'], l['p99'], s['total'])"
}
# run_meter binary name engine conns body; engine "auto" runs the meter as a
# user does, with no --engine (the built-in path, for these runs).
run_meter() {
  local bin=$1 name=$2 engine=$3 c=$4 b=$5
  local how=()
  [ "$engine" = auto ] || how=(--engine "$engine")
  rm -f "$work/s.json"
  next_url "$b"
  measure env BREVANE_ACCESS_TOKEN=bench "$bin" "$url" "${how[@]}" -u "$c" -d "${dur}s" --plain \
    --out "$work/r.html" --json "$work/s.json"
  [ -s "$work/s.json" ] || { echo "$name failed:" >&2; cat "$work/out" >&2; return 0; }
  local n rps p50 p99 total
  n=$(logged)
  read -r rps p50 p99 total < <(meter_figures)
  [ "$total" = "$n" ] || echo "warning: $name counted $total, nginx logged $n" >&2
  python3 -c "import json,sys;s=json.load(open('$work/s.json'));sys.exit(set(s['status'])!={'200'})" ||
    echo "warning: $name got answers other than 200 ($c connections, body $b)" >&2
  keep "$name" "$c" "$b" "$total" "$rps" "$p50" "$p99"
}
run_tool() {
  case $1 in
    wrk) run_wrk "$2" "$3" ;;
    hey) run_hey "$2" "$3" ;;
    meter) run_meter "$meter" meter-builtin auto "$2" "$3" ;;
    meter-curl) run_meter "$meter" meter-curl curl "$2" "$3" ;;
    meter-base) run_meter "$base_meter" meter-base auto "$2" "$3" ;;
    meter-again) run_meter "$meter" meter-again auto "$2" "$3" ;;
    *) echo "unknown tool $1" >&2; exit 2 ;;
  esac
}

# A fixed rate against the smallest body: "tool rps p50 p99" lines.
first_body=${bodies%% *}
# rate_meter binary name
rate_meter() {
  rm -f "$work/s.json"
  measure env BREVANE_ACCESS_TOKEN=bench "$1" "$base/$first_body" -u "$rate_users" --rate "$rate" \
    -d "${rate_dur}s" --plain --out "$work/r.html" --json "$work/s.json"
  [ -s "$work/s.json" ] || { echo "$2 --rate failed:" >&2; cat "$work/out" >&2; return 0; }
  local rps p50 p99 total
  read -r rps p50 p99 total < <(meter_figures)
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$2" "$rps" "$p50" "$p99" "$(cpu_of)" "$(load_of)" >>"$rates"
}
rate_hey() {
  local per=$(( rate / rate_users ))
  measure hey -z "${rate_dur}s" -c "$rate_users" -q "$per" -cpus "$client_threads" "$base/$first_body"
  printf 'hey\t%s\t%s\t%s\t%s\t%s\n' "$(awk '/Requests\/sec/ {print $2}' "$work/out")" \
    "$(awk '/ 50%/ {print $3*1000}' "$work/out")" "$(awk '/ 99%/ {print $3*1000}' "$work/out")" "$(cpu_of)" \
    "$(load_of)" >>"$rates"
}

# The figures only mean something next to the load they were taken at.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for c in $conns; do
  for b in $bodies; do
    for ((r = 1; r <= repeat; r++)); do
      round=$r
      read -ra list <<<"$tools"
      n=${#list[@]}
      for ((k = 0; k < n; k++)); do run_tool "${list[$(((k + r - 1) % n))]}" "$c" "$b"; done
    done
  done
done
for ((r = 1; r <= repeat; r++)); do
  # hey goes first every other round.
  [ "$have_hey" = 0 ] || [ $((r % 2)) = 1 ] || rate_hey
  rate_meter "$meter" meter
  [ -z "$base_meter" ] || rate_meter "$base_meter" meter-base
  [ "$have_hey" = 0 ] || [ $((r % 2)) = 0 ] || rate_hey
done

echo "load average: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after ($(nproc) cores);" \
  "nginx on cores $nginx_cpus, each client on $client_cpus"
python3 - "$results" "$rates" "$rate" <<'PY'
import sys, statistics, collections
med = statistics.median
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    tool, conns, body, n, rps, p50, p99, cpu, rss, load, rnd, others, rest = line.rstrip("\n").split("\t")
    rows[(int(conns), body, tool)].append(dict(n=float(n), rps=float(rps or 0), p50=p50, p99=p99,
                                                cpu=float(cpu) / max(float(n), 1) * 1e6, rss=int(rss) / 1024,
                                                load=float(load), round=int(rnd), others=int(others), rest=int(rest)))
order = ["wrk", "meter-builtin", "meter-again", "meter-base", "meter-curl", "hey"]
span = lambda runs: f"{min(r['load'] for r in runs):.1f}-{max(r['load'] for r in runs):.1f}"
others = lambda runs, k="others": f"{min(r[k] for r in runs)}-{max(r[k] for r in runs)}"
bodies = []
for k in rows:
    if k[1] not in bodies: bodies.append(k[1])
size = lambda b: int(b[:-1]) * 1024 if b.endswith("k") else int(b)
bodies.sort(key=size)

# The ratio of a's requests/s to b's within each round both ran in: "median
# (min-max)", or "-".
def paired(a, b):
    if not a or not b: return "-"
    by_round = {r["round"]: r["rps"] for r in b}
    q = sorted(r["rps"] / by_round[r["round"]] for r in a if by_round.get(r["round"]))
    return f"{med(q):.2f} ({q[0]:.2f}-{q[-1]:.2f})" if q else "-"

print(f"{'conns':>5} {'body':>5} {'tool':<14} {'req/s':>9} {'x wrk':>6} {'paired x wrk':>17} {'A/A':>17} "
      f"{'cpu us/req':>10} {'x wrk':>6} {'peak MB':>8} {'load':>9} {'others %':>8} {'rest %':>7}  p50 / p99 ms")
for conns in sorted({k[0] for k in rows}):
    for body in bodies:
        base = rows.get((conns, body, "wrk"))
        wrk_rps = med(r["rps"] for r in base) if base else None
        wrk_cpu = med(r["cpu"] for r in base) if base else None
        for tool in order:
            runs = rows.get((conns, body, tool))
            if not runs: continue
            rps = med(r["rps"] for r in runs); cpu = med(r["cpu"] for r in runs)
            mid = sorted(runs, key=lambda r: r["rps"])[len(runs) // 2]
            xr = f"{rps / wrk_rps:.2f}" if wrk_rps else "-"
            xc = f"{cpu / wrk_cpu:.2f}" if wrk_cpu else "-"
            pw = paired(runs, base) if tool != "wrk" else "-"
            aa = paired(runs, rows.get((conns, body, "meter-again"))) if tool == "meter-builtin" else ""
            label = body[:-1] + "KB" if body.endswith("k") else body + "B"
            print(f"{conns:>5} {label:>5} {tool:<14} {rps:>9.0f} {xr:>6} {pw:>17} {aa:>17} {cpu:>10.2f} {xc:>6} "
                  f"{med(r['rss'] for r in runs):>8.1f} {span(runs):>9} {others(runs):>8} {others(runs, 'rest'):>7}  {float(mid['p50']):.3f} / {float(mid['p99']):.3f}")
if any(k[2] == "meter-base" for k in rows):
    print("\nmeter-builtin over meter-base, paired per round: median (range)")
    for conns in sorted({k[0] for k in rows}):
        for body in bodies:
            label = body[:-1] + "KB" if body.endswith("k") else body + "B"
            print(f"{conns:>5} {label:>5} {paired(rows.get((conns, body, 'meter-builtin')), rows.get((conns, body, 'meter-base'))):>17}")
rates = collections.defaultdict(list)
for line in open(sys.argv[2]):
    tool, rps, p50, p99, cpu, load = line.rstrip("\n").split("\t")
    rates[tool].append((float(rps or 0), float(p50 or 0), float(p99 or 0), float(load)))
if rates:
    print(f"\nfixed rate {sys.argv[3]}/s against a healthy server (medians of the runs)")
    print(f"{'tool':<10} {'req/s':>8} {'p50 ms':>8} {'p99 ms':>8} {'p99 x hey':>9} {'load':>9}")
    hey_p99 = med(r[2] for r in rates["hey"]) if rates.get("hey") else None
    for tool in ("meter", "meter-base", "hey"):
        runs = rates.get(tool)
        if not runs: continue
        p99 = med(r[2] for r in runs)
        x = f"{p99 / hey_p99:.2f}" if hey_p99 else "-"
        load = f"{min(r[3] for r in runs):.1f}-{max(r[3] for r in runs):.1f}"
        print(f"{tool:<10} {med(r[0] for r in runs):>8.0f} {med(r[1] for r in runs):>8.3f} {p99:>8.3f} {x:>9} {load:>9}")
PY
