#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's responsiveness while rows arrive as fast as the core records
# them, and memory per shown row (bench/gui_bench.cpp says what it measures).
# The check service runs as its own process, at a lower priority, the way a
# service on another machine would not compete with the window at all.
#
#   bench/gui_bench.sh [build-dir]     (default build/release, built first)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
cd "$root"
if [[ $build == "$root/build/release" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target gui_bench kestrune-checkd >/dev/null
fi

tmp=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

nice -n 10 "$build/src/checkd/kestrune-checkd" --listen 127.0.0.1:0 \
  --registry data/demo-registry.txt >"$tmp/out" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  grep -q listening "$tmp/out" && break
  sleep 0.1
done
port=$(sed -nE 's/.*127\.0\.0\.1:([0-9]+) .*/\1/p' "$tmp/out")
[[ -n $port ]] || { echo "kestrune-checkd did not start" >&2; exit 1; }

QT_QPA_PLATFORM=offscreen "$build/bench/gui_bench" "127.0.0.1:$port" "${ROWS:-3000000}" 2>/dev/null
