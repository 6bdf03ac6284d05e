#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The remote source's two figures, on loopback only (bench/fake_rdap.py stands
# in for a registry's RDAP server):
#  1. answer rate for names that need RDAP (fake answering at once, pacing
#     off, no cache) beside the registry-mode rate, with the same client;
#  2. with 5 queries/s allowed per host and 64 client threads, the rate the
#     fake host sees over 60 s and the service's CPU over that time.
# Builds nothing: pass a built kestrune-checkd.
#
#   bench/remote_bench.sh [path/to/kestrune-checkd]
#
# Environment: QUERIES (rate runs, default 20000), THREADS (default 64),
# PACED_SECONDS (default 60).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
checkd=${1:-$root/build/release/src/checkd/kestrune-checkd}
queries=${QUERIES:-20000}
threads=${THREADS:-64}
pacedSeconds=${PACED_SECONDS:-60}

if [[ ! -x $checkd ]]; then
  echo "remote_bench.sh: no kestrune-checkd at $checkd (build it first)" >&2
  exit 1
fi

tmp=$(mktemp -d)
pid=""
fakePid=""
cleanup() {
  for p in $pid $fakePid; do
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

python3 "$root/bench/fake_rdap.py" "$tmp/fake.log" >"$tmp/fake.out" &
fakePid=$!
for _ in $(seq 1 100); do
  grep -q port "$tmp/fake.out" && break
  sleep 0.1
done
fakePort=$(sed -nE 's/port ([0-9]+)/\1/p' "$tmp/fake.out")
echo "com http://127.0.0.1:$fakePort/ trust404=yes" >"$tmp/servers.txt"

# start_server ARGS...: sets pid and port.
start_server() {
  "$checkd" --listen 127.0.0.1:0 "$@" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q listening "$tmp/out" && break
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$tmp/err" >&2
      exit 1
    fi
    sleep 0.1
  done
  port=$(grep -oE '127\.0\.0\.1:[0-9]+' "$tmp/out" | head -1 | cut -d: -f2)
}

stop_server() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
}

# cpu_ticks PID: user + system time of a process in clock ticks.
cpu_ticks() {
  awk '{print $14 + $15}' "/proc/$1/stat"
}

echo "== answer rate, $threads client threads, $queries distinct names"
start_server --registry "$root/data/demo-registry.txt"
echo -n "registry mode: "
python3 "$root/bench/remote_load.py" 127.0.0.1 "$port" "$threads" "$queries" 600 com | tr '\n' ' '
echo
stop_server

start_server --rdap --rdap-servers "$tmp/servers.txt" --cache none --no-dns \
  --rate "127.0.0.1:$fakePort=1000000/1000"
echo -n "RDAP (fake, pacing off): "
python3 "$root/bench/remote_load.py" 127.0.0.1 "$port" "$threads" "$queries" 600 com | tr '\n' ' '
echo
stop_server

echo "== pacing at 5/s per host, $threads client threads, $pacedSeconds s"
start_server --rdap --rdap-servers "$tmp/servers.txt" --cache none --no-dns \
  --rate "127.0.0.1:$fakePort=5"
: >"$tmp/fake.log"
ticksBefore=$(cpu_ticks "$pid")
loadStart=$(python3 -c 'import time; print("%.6f" % time.monotonic())')
python3 "$root/bench/remote_load.py" 127.0.0.1 "$port" "$threads" 100000000 "$pacedSeconds" com \
  | tr '\n' ' '
echo
ticksAfter=$(cpu_ticks "$pid")
hz=$(getconf CLK_TCK)
# The host's rate from its first request to its last (the load's last
# queries are still answered after it stops asking), and over the load's
# time without its first and last 5 s.
python3 - "$tmp/fake.log" "$loadStart" "$pacedSeconds" <<'PY'
import sys
times = [float(line.split()[0]) for line in open(sys.argv[1])]
start, seconds = float(sys.argv[2]), float(sys.argv[3])
inside = [t for t in times if start + 5 <= t < start + seconds - 5]
span = max(times) - min(times) if len(times) > 1 else 1
print("fake host: %d requests over %.1f s = %.2f/s; from 5 s in to 5 s before the load ended: %.2f/s"
      % (len(times), span, (len(times) - 1) / span, len(inside) / (seconds - 10)))
window = sorted(times)
worst = 0
j = 0
for i, t in enumerate(window):
    while window[j] < t - 1.0:
        j += 1
    worst = max(worst, i - j + 1)
print("most requests in any 1 s window: %d" % worst)
PY
awk -v t=$((ticksAfter - ticksBefore)) -v hz="$hz" -v s="$pacedSeconds" \
  'BEGIN { printf "checkd CPU: %.2f %% of one core\n", 100 * t / hz / s }'
stop_server
