#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks per second of kestrune-cli against kestrune-checkd, beside ab (no
# keep-alive: the loopback limit for one connection per query) and a plain
# Python client, at the same concurrency against the same service; the
# processor time each client and the service use meanwhile (which of them is
# the limit); the CPU the client uses while its workers wait on a slow
# service; and memory per recorded row.
#
#   bench/client_throughput.sh [build-dir]     (default build/release, built first)
#
# Environment: QUICK=1 for smaller runs; ROUNDS (default 1) repeats the
# 0 ms comparison, each round running the three clients one after another.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
cd "$root"
if [[ $build == "$root/build/release" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target kestrune-cli kestrune-checkd row_memory >/dev/null
fi
command -v ab >/dev/null || { apt-get update -qq && apt-get install -y -qq apache2-utils >/dev/null; }

cli=$build/src/cli/kestrune-cli
checkd=$build/src/checkd/kestrune-checkd
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# start_checkd NAME LATENCY: starts a service, sets port_NAME and pid_NAME.
start_checkd() {
  "$checkd" --listen 127.0.0.1:0 --registry data/demo-registry.txt --latency-ms "$2" >"$tmp/$1.out" 2>&1 &
  pids+=($!)
  printf -v "pid_$1" %s "$!"
  for _ in $(seq 1 300); do
    grep -q listening "$tmp/$1.out" && break
    sleep 0.1
  done
  local port
  port=$(sed -nE 's/.*127\.0\.0\.1:([0-9]+) .*/\1/p' "$tmp/$1.out")
  [[ -n $port ]] || { echo "kestrune-checkd did not start" >&2; exit 1; }
  printf -v "port_$1" %s "$port"
}

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
# cpu_of PID: user + system seconds the process has used so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }

# measure SERVICE_PID COMMAND...: runs the client command (its stdout to
# $tmp/out), then sets wall (s), client_cpu and service_cpu (s of processor
# time over the run).
measure() {
  local service=$1 s1 s2 t1 t2
  shift
  s1=$(cpu_of "$service")
  t1=$(now)
  TIMEFORMAT="%U %S"
  { time "$@" >"$tmp/out" 2>"$tmp/err"; } 2>"$tmp/time"
  t2=$(now)
  s2=$(cpu_of "$service")
  wall=$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.3f", b - a }')
  client_cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$tmp/time")
  service_cpu=$(awk -v a="$s1" -v b="$s2" 'BEGIN { printf "%.2f", b - a }')
}

share() { awk -v c="$1" -v w="$2" 'BEGIN { printf "%.0f %%", 100 * c / w }'; }

# Each sets rate (checks per second) and the processor times of measure.
cli_run() {  # PORT SERVICE_PID THREADS LENGTH
  measure "$2" "$cli" -q -c digits -l "$4" -t com -j "$3" --host "127.0.0.1:$1"
  rate=$(awk -v w="$wall" '{ n++ } END { printf "%.0f", n / w }' "$tmp/out")
}
ab_run() {  # PORT SERVICE_PID THREADS REQUESTS
  measure "$2" ab -q -n "$4" -c "$3" "http://127.0.0.1:$1/cgi-bin/check.cgi?area_domain=abc.com"
  rate=$(awk '/Requests per second/ { printf "%.0f", $4 }' "$tmp/out")
  local failed
  failed=$(awk '/^Failed requests/ { print $3 }' "$tmp/out")
  [[ $failed == 0 ]] || echo "ab: $failed failed requests" >&2
}
py_run() {  # PORT SERVICE_PID THREADS QUERIES
  measure "$2" python3 bench/py_client.py 127.0.0.1 "$1" "$3" "$4"
  rate=$(cat "$tmp/out")
}

start_checkd fast 0
start_checkd slow 20
start_checkd idle 1000

quick=${QUICK:-0}
rounds=${ROUNDS:-1}
echo "## Checks per second at 0 ms (load before: $(load))"
echo
echo "Each client's and the service's processor time over the client's run, as a share of one core."
echo
echo "| threads | round | kestrune-cli | ab | Python | cli / ab | cli / Python | cli, service CPU | ab, service CPU | Python, service CPU | load after |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for threads in 5 64; do
  len=5; n=100000
  [[ $quick == 1 ]] && { len=4; n=10000; }
  for round in $(seq 1 "$rounds"); do
    cli_run "$port_fast" "$pid_fast" "$threads" "$len"
    c=$rate; cs="$(share "$client_cpu" "$wall"), $(share "$service_cpu" "$wall")"
    ab_run "$port_fast" "$pid_fast" "$threads" "$n"
    a=$rate; as="$(share "$client_cpu" "$wall"), $(share "$service_cpu" "$wall")"
    py_run "$port_fast" "$pid_fast" "$threads" $((n / 5))
    p=$rate; ps="$(share "$client_cpu" "$wall"), $(share "$service_cpu" "$wall")"
    echo "| $threads | $round | $c | $a | $p | $(awk "BEGIN{printf \"%.0f %%\", 100*$c/$a}") | $(awk "BEGIN{printf \"%.1f x\", $c/$p}") | $cs | $as | $ps | $(load) |"
  done
done

echo
echo "## Checks per second at 20 ms (load before: $(load))"
echo
echo "| threads | kestrune-cli | ab | Python | ideal (threads / 20 ms) | cli / ideal | ab / ideal | cli CPU | load after |"
echo "|---|---|---|---|---|---|---|---|---|"
for threads in 5 64; do
  len=3; [[ $threads == 64 ]] && len=4
  [[ $quick == 1 ]] && len=3
  n=$((10 ** len))
  cli_run "$port_slow" "$pid_slow" "$threads" "$len"
  c=$rate; cc=$(share "$client_cpu" "$wall")
  ab_run "$port_slow" "$pid_slow" "$threads" "$n"
  a=$rate
  py_run "$port_slow" "$pid_slow" "$threads" "$n"
  p=$rate
  ideal=$((threads * 50))
  echo "| $threads | $c | $a | $p | $ideal | $(awk "BEGIN{printf \"%.1f %%\", 100*$c/$ideal}") | $(awk "BEGIN{printf \"%.1f %%\", 100*$a/$ideal}") | $cc | $(load) |"
done

echo
echo "## CPU while 64 workers wait on a service with 1000 ms latency (load before: $(load))"
echo
"$cli" -q -c digits -l 5 -t com -j 64 --host "127.0.0.1:$port_idle" >/dev/null 2>&1 &
clipid=$!
pids+=("$clipid")
# Processor time of all the process's threads, in nanoseconds (schedstat is
# exact where /proc/PID/stat counts whole clock ticks).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f", n }'; }
idle_seconds=${IDLE_SECONDS:-20}
sleep 3
c1=$(cpu_ns "$clipid"); t1=$(now)
sleep "$idle_seconds"
c2=$(cpu_ns "$clipid"); t2=$(now)
threads_alive=$(ls "/proc/$clipid/task" | wc -l)
kill -INT "$clipid"; kill -INT "$clipid" 2>/dev/null || true
wait "$clipid" 2>/dev/null || true
echo "| window | threads in the process | checks answered | CPU time | share of one core | target |"
echo "|---|---|---|---|---|---|"
awk -v c="$((c2 - c1))" -v a="$t1" -v b="$t2" -v n="$threads_alive" \
  'BEGIN { w = b - a; printf "| %.1f s | %d | about %.0f | %.3f s | %.2f %% | < 1 %% |\n", w, n, 64 * w, c / 1e9, 100 * c / 1e9 / w }'
echo
echo "(load after: $(load))"

echo
echo "## Memory per recorded row (load before: $(load))"
echo
"$build/bench/row_memory" 1000000
"$build/bench/row_memory" 10000000 | tail -1
