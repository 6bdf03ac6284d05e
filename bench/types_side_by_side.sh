#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One name across many domain types: the wall-clock time of a single search
# of "abc" with the types of @popular against a demo service that answers
# every query after LATENCY_MS, beside the same names given as full names.
# When a candidate's types go to different workers at once, the six checks
# take one latency with six workers or more; checked one after another by
# one worker they take six.
#
#   bench/types_side_by_side.sh [build-dir]     (default build/release)
#
# The build folder must hold src/cli/kestrune-cli and
# src/checkd/kestrune-checkd (cmake --build DIR --target kestrune-cli
# kestrune-checkd). Environment: ROUNDS (default 5) runs of each command,
# the median reported; LATENCY_MS (default 1000).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
cd "$root"

cli=$build/src/cli/kestrune-cli
checkd=$build/src/checkd/kestrune-checkd
for program in "$cli" "$checkd"; do
  [[ -x $program ]] || { echo "$program is missing: build kestrune-cli and kestrune-checkd in $build first" >&2; exit 1; }
done
rounds=${ROUNDS:-5}
latency=${LATENCY_MS:-1000}
[[ $rounds =~ ^[1-9][0-9]?$ ]] || { echo "ROUNDS must be 1 to 99" >&2; exit 2; }
[[ $latency =~ ^[0-9]{1,5}$ ]] || { echo "LATENCY_MS must be 0 to 99999" >&2; exit 2; }

tmp=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# No settings file of the user's: @popular and the host are the built-in ones.
export XDG_CONFIG_HOME=$tmp/config
mkdir -p "$XDG_CONFIG_HOME"

types=$("$cli" --types-list | awk -F'\t' '$1 == "@popular" { print $2 }')
[[ -n $types ]] || { echo "kestrune-cli --types-list names no @popular" >&2; exit 1; }
IFS=, read -r -a type_list <<<"$types"
full_names=()
for t in "${type_list[@]}"; do full_names+=("abc.$t"); done
checks=${#type_list[@]}

"$checkd" --demo --latency-ms "$latency" --listen 127.0.0.1:0 >"$tmp/checkd.out" 2>"$tmp/checkd.err" &
pid=$!
for _ in $(seq 1 100); do
  grep -q listening "$tmp/checkd.out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
port=$(sed -nE 's/.*listening on 127\.0\.0\.1:([0-9]+) .*/\1/p' "$tmp/checkd.out")
[[ -n $port ]] || { echo "kestrune-checkd did not start:" >&2; cat "$tmp/checkd.err" >&2; exit 1; }
host=127.0.0.1:$port

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# run KEY COMMAND...: runs the client once (60 s at most), checks that it
# printed one row per check with exit status 0, and appends its wall-clock
# seconds to $tmp/KEY.times and its rows, sorted, to $tmp/KEY.rows.
run() {
  local key=$1 t1 t2 status=0
  shift
  t1=$(now)
  timeout 60 "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
  t2=$(now)
  if [[ $status != 0 || $(wc -l <"$tmp/out") != "$checks" ]]; then
    echo "$key: exit status $status, $(wc -l <"$tmp/out") rows of $checks:" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.3f\n", b - a }' >>"$tmp/$key.times"
  sort "$tmp/out" >"$tmp/$key.rows"
}

single=("$cli" -m single --name abc -t @popular -q --host "$host")
echo "## One name across $checks domain types ($types), service latency $latency ms"
echo
echo "kestrune-cli: $cli"
echo "load before: $(load)"
for _ in $(seq 1 "$rounds"); do
  run a "${single[@]}" -j 10
  run b "${single[@]}" -j 1
  run c "$cli" -q -j 10 --host "$host" "${full_names[@]}"
  run d "${single[@]}" -j 6
done
echo "load after: $(load)"
for key in b c d; do
  cmp -s "$tmp/a.rows" "$tmp/$key.rows" || { echo "run $key printed other rows than run a" >&2; exit 1; }
done
echo

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rounds_of() { paste -sd' ' "$1" | sed 's/ /, /g'; }
latencies() { awk -v m="$1" -v l="$latency" 'BEGIN { if (l > 0) printf "%.2f", m * 1000 / l; else printf "-" }'; }

echo "| run | command | rounds (s) | median (s) | median in latencies |"
echo "|---|---|---|---|---|"
row() {  # KEY COMMAND-TEXT
  local m
  m=$(median "$tmp/$1.times")
  echo "| ($1) | $2 | $(rounds_of "$tmp/$1.times") | $m | $(latencies "$m") |"
}
row a "\`-m single --name abc -t @popular -j 10\`"
row b "\`-m single --name abc -t @popular -j 1\`"
row c "\`-j 10 ${full_names[*]}\`"
row d "\`-m single --name abc -t @popular -j 6\`"
