#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Throughput of kestrune-checkd under ab without keep-alive (one connection per
# query, as the program's client does it), and the time it takes to load a
# registry of ten million names. Builds nothing: pass a built kestrune-checkd.
#
#   bench/checkd_ab.sh [path/to/kestrune-checkd]
#
# Environment: REQUESTS (per ab run, default 50000), BIG_NAMES (default 10000000).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
checkd=${1:-$root/build/release/src/checkd/kestrune-checkd}
requests=${REQUESTS:-50000}
bigNames=${BIG_NAMES:-10000000}

if [[ ! -x $checkd ]]; then
  echo "checkd_ab.sh: no kestrune-checkd at $checkd (build it first)" >&2
  exit 1
fi
if ! command -v ab >/dev/null; then
  apt-get update -qq && apt-get install -y -qq apache2-utils >/dev/null
fi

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

# start_server REGISTRY: sets pid, port and startMs (launch to "listening" line).
start_server() {
  local begin end
  begin=$(date +%s%N)
  "$checkd" --listen 127.0.0.1:0 --registry "$1" >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  for _ in $(seq 1 1200); do  # at most two minutes
    grep -q listening "$tmp/out" && break
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$tmp/err" >&2
      exit 1
    fi
    sleep 0.1
  done
  end=$(date +%s%N)
  if ! grep -q listening "$tmp/out"; then
    echo "checkd_ab.sh: kestrune-checkd did not start" >&2
    exit 1
  fi
  port=$(sed -nE 's/.*127\.0\.0\.1:([0-9]+) .*/\1/p' "$tmp/out")
  startMs=$(((end - begin) / 1000000))
}

stop_server() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
}

# check NAME: the body of one query, over bash's own /dev/tcp.
check() {
  local reply
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /cgi-bin/check.cgi?area_domain=%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' "$1" >&3
  reply=$(cat <&3)
  exec 3<&-
  printf '%s\n' "${reply##*$'\r\n\r\n'}"
}

echo "kestrune-checkd: $checkd"
echo "machine: $(nproc) cores, $(uname -sr)"
echo

start_server "$root/data/demo-registry.txt"
echo "| query | ab -c | requests | failed | requests/s | mean ms/request |"
echo "|---|---:|---:|---:|---:|---:|"
for name in abc.com zz.com; do
  for concurrency in 64 5; do
    ab -q -n "$requests" -c "$concurrency" \
      "http://127.0.0.1:$port/cgi-bin/check.cgi?area_domain=$name" >"$tmp/ab" 2>&1 || true
    rps=$(awk '/^Requests per second/ {print $4}' "$tmp/ab")
    failed=$(awk '/^Failed requests/ {print $3}' "$tmp/ab")
    complete=$(awk '/^Complete requests/ {print $3}' "$tmp/ab")
    mean=$(awk '/^Time per request.*\(mean\)$/ {print $4}' "$tmp/ab")
    echo "| $name | $concurrency | ${complete:-?} | ${failed:-?} | ${rps:-?} | ${mean:-?} |"
  done
done
stop_server

echo
echo "Generating a registry of $bigNames names ..."
awk -v n="$bigNames" 'BEGIN {
  split("com cn net org", tld, " ")
  for (i = 0; i < n; i++) printf "name%d.%s\n", i * 7919 % n, tld[i % 4 + 1]
}' >"$tmp/big.txt"
echo "file: $(du -h "$tmp/big.txt" | cut -f1)"
start_server "$tmp/big.txt"
rss=$(awk '/^VmRSS/ {print $2 / 1024 " MiB"}' "/proc/$pid/status")
echo "$(cat "$tmp/out")"
echo "$(grep loaded "$tmp/err")"
echo "launch to listening: $startMs ms, resident memory: $rss"
echo "name7919.cn -> $(check name7919.cn)"
echo "name7919.com -> $(check name7919.com)"
stop_server
