#!/usr/bin/env bash
# Checks per second of kestrune-cli against kestrune-checkd, beside ab (no
# keep-alive: the loopback limit for one connection per query) and a plain
# Python client, at the same concurrency; the CPU the client uses while its
# workers wait on a slow service; and memory per recorded row.
#
#   bench/client_throughput.sh [build-dir]     (default build/release, built first)
#
# Environment: QUICK=1 for smaller runs.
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

# start_checkd NAME LATENCY: starts a service, sets port_NAME.
start_checkd() {
  "$checkd" --listen 127.0.0.1:0 --registry data/demo-registry.txt --latency-ms "$2" >"$tmp/$1.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 300); do
    grep -q listening "$tmp/$1.out" && break
    sleep 0.1
  done
  local port
  port=$(sed -nE 's/.*127\.0\.0\.1:([0-9]+) with.*/\1/p' "$tmp/$1.out")
  [[ -n $port ]] || { echo "kestrune-checkd did not start" >&2; exit 1; }
  printf -v "port_$1" %s "$port"
}

now() { date +%s.%N; }

# cli_rate PORT THREADS LENGTH: checks per second of a digits search of that length.
cli_rate() {
  local begin end rows
  begin=$(now)
  rows=$("$cli" -q -c digits -l "$3" -t com -j "$2" --host "127.0.0.1:$1" | wc -l)
  end=$(now)
  echo "$rows $begin $end" | awk '{ printf "%.0f", $1 / ($3 - $2) }'
}

ab_rate() {
  ab -q -n "$3" -c "$2" "http://127.0.0.1:$1/cgi-bin/check.cgi?area_domain=abc.com" 2>/dev/null |
    awk '/Requests per second/ { printf "%.0f", $4 }'
}

start_checkd fast 0
pid_fast=${pids[-1]}
start_checkd slow 20
start_checkd idle 1000

# cpu_of PID: user + system seconds the process has used so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }

quick=${QUICK:-0}
echo "## Checks per second (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
echo
echo "| latency | threads | kestrune-cli | ab (no keep-alive) | Python client | cli / ab | cli / Python | target |"
echo "|---|---|---|---|---|---|---|---|"
service_rows=()
for threads in 5 64; do
  len=5; n=100000
  [[ $quick == 1 ]] && { len=4; n=10000; }
  c=$(cli_rate "$port_fast" "$threads" "$len")
  # ab again, timed, with the service's processor time over the same run: the
  # service keeps up when it needs less processor time than ab to ask.
  s1=$(cpu_of "$pid_fast"); t1=$(now)
  TIMEFORMAT="%U %S"
  { time a=$(ab_rate "$port_fast" "$threads" "$n"); } 2>"$tmp/abtime"
  t2=$(now); s2=$(cpu_of "$pid_fast")
  service_rows+=("$(awk -v c="$threads" -v a="$a" -v s1="$s1" -v s2="$s2" -v t1="$t1" -v t2="$t2" \
    '{ abcpu = $1 + $2; w = t2 - t1; printf "| %s | %s | %.0f %% | %.0f %% |", c, a, 100 * abcpu / w, 100 * (s2 - s1) / w }' "$tmp/abtime")")
  p=$(python3 bench/py_client.py 127.0.0.1 "$port_fast" "$threads" $((n / 5)))
  echo "| 0 ms | $threads | $c | $a | $p | $(awk "BEGIN{printf \"%.0f %%\", 100*$c/$a}") | $(awk "BEGIN{printf \"%.1f x\", $c/$p}") | ≥ 90 % of ab, ≥ 5 x Python |"
done
for threads in 5 64; do
  len=3; [[ $threads == 64 ]] && len=4
  [[ $quick == 1 ]] && len=3
  n=$((10 ** len))
  c=$(cli_rate "$port_slow" "$threads" "$len")
  a=$(ab_rate "$port_slow" "$threads" "$n")
  p=$(python3 bench/py_client.py 127.0.0.1 "$port_slow" "$threads" "$n")
  ideal=$((threads * 50))
  echo "| 20 ms | $threads | $c | $a | $p | $(awk "BEGIN{printf \"%.0f %%\", 100*$c/$a}") | $(awk "BEGIN{printf \"%.1f x\", $c/$p}") | ≥ 95 % of $ideal: $(awk "BEGIN{printf \"%.0f %%\", 100*$c/$ideal}") |"
done

echo
echo "## The service under ab (0 ms): ab's and the service's share of one core"
echo
echo "| ab -c | requests/s | ab | kestrune-checkd (two event loops) |"
echo "|---|---|---|---|"
printf '%s\n' "${service_rows[@]}"

echo
echo "## CPU while 64 workers wait on a service with 1000 ms latency"
echo
"$cli" -q -c digits -l 4 -t com -j 64 --host "127.0.0.1:$port_idle" >/dev/null &
clipid=$!
pids+=("$clipid")
sleep 3
ticks=$(getconf CLK_TCK)
read -r u1 s1 < <(awk '{ print $14, $15 }' "/proc/$clipid/stat")
t1=$(now)
sleep 10
read -r u2 s2 < <(awk '{ print $14, $15 }' "/proc/$clipid/stat")
t2=$(now)
kill -INT "$clipid"; kill -INT "$clipid" 2>/dev/null || true
wait "$clipid" 2>/dev/null || true
echo "| window | CPU time | share of one core | target |"
echo "|---|---|---|---|"
awk -v u="$((u2 - u1 + s2 - s1))" -v hz="$ticks" -v a="$t1" -v b="$t2" \
  'BEGIN { cpu = u / hz; printf "| %.1f s | %.2f s | %.2f %% | < 1 %% |\n", b - a, cpu, 100 * cpu / (b - a) }'

echo
echo "## Memory per recorded row"
echo
"$build/bench/row_memory" 1000000
"$build/bench/row_memory" 10000000 | tail -1
