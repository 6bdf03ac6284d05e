#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Answer rate of kestrune-checkd with a big zone index mapped, beside registry
# mode: ab without keep-alive (one connection per query, as the program's
# client does it). Builds nothing: pass a built kestrune-checkd and a zone
# file whose saved index is in place (bench/zone_bench index --for-zone ZONE
# makes one of any size for a small zone file).
#
#   bench/checkd_zone_ab.sh CHECKD ZONE
#
# Environment: REQUESTS (per ab run, default 30000), CONCURRENCY (default 16),
# ROUNDS (alternating runs of each mode, default 3), SETTLE_SECONDS (wait
# after a zone start while a big saved index is checked and moved to huge
# pages in the background, default 15). Each row ends with the
# load average when its run ended: the machine may be shared.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
checkd=$1
zone=$2
requests=${REQUESTS:-30000}
concurrency=${CONCURRENCY:-16}
rounds=${ROUNDS:-3}
tmp=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n $pid ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# start ARGS...: sets pid and port once the service says where it listens.
start() {
  local begin end
  begin=$(date +%s%N)
  "$checkd" --listen 127.0.0.1:0 "$@" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  for _ in $(seq 1 1200); do
    grep -q listening "$tmp/out" && break
    kill -0 "$pid" 2>/dev/null || { cat "$tmp/err" >&2; exit 1; }
    sleep 0.1
  done
  end=$(date +%s%N)
  port=$(sed -nE 's/.*127\.0\.0\.1:([0-9]+) .*/\1/p' "$tmp/out")
  echo "  started in $(((end - begin) / 1000000)) ms: $(grep -h 'zone\|loaded' "$tmp/err" | tr '\n' ' ')"
}

stop() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
}

rate() {
  ab -q -n "$requests" -c "$concurrency" \
    "http://127.0.0.1:$port/cgi-bin/check.cgi?area_domain=$1" >"$tmp/ab" 2>&1 || true
  awk '/^Requests per second/ {print $4}' "$tmp/ab"
}

load() { cut -d' ' -f1 /proc/loadavg; }

echo "| round | mode | name | answer | requests/s | load |"
echo "|---|---|---|---|---:|---:|"
for round in $(seq 1 "$rounds"); do
  start --registry "$root/data/demo-registry.txt"
  echo "| $round | registry | zz-free.com | 210 | $(rate zz-free.com) | $(load) |"
  stop
  start --zone "$zone" --offline
  sleep "${SETTLE_SECONDS:-15}"
  echo "| $round | zone | zz-free.com | 214 | $(rate zz-free.com) | $(load) |"
  echo "| $round | zone | example.com | 211 | $(rate example.com) | $(load) |"
  stop
done
