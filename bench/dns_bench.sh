#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The live DNS source's figures, on loopback only: NSD serves a "com" zone on
# 127.0.0.1 (a free port) in which most of the names are delegated (NS and
# glue) and the rest are absent (NXDOMAIN); bench/fake_rdap.py stands in for
# com's RDAP server, paced at 5 queries/s. kestrune-checkd asks NSD through
# --dns-resolver, keeps no cache, and bench/dns_load.py asks it about every
# name and notes when each answer arrives. Two runs:
#  1. DNS on: time until the last registered (211) name is answered, time
#     until every name is settled (the absent ones wait for RDAP at 5/s),
#     the service's and NSD's CPU while the DNS answers flow;
#  2. DNS off (--no-dns): every name waits for RDAP at 5/s, so the run is
#     stopped after OFF_SECONDS and the rest is extrapolated from its rate.
# Builds nothing: pass a built kestrune-checkd.
#
#   bench/dns_bench.sh [path/to/kestrune-checkd]
#
# Environment: NAMES (default 10000), ABSENT (of them, default 1000),
# CONCURRENCY (client connections at once, default 1200: more than the
# absent names, so that names waiting minutes for RDAP do not hold back the
# delegated ones), ON_SECONDS (limit of run 1, default 600), OFF_SECONDS
# (default 60), DNS_RATE (the pace allowed to NSD's address, default
# 100000/1000: the benchmark measures the source, not a pace).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
checkd=${1:-$root/build/release/src/checkd/kestrune-checkd}
names=${NAMES:-10000}
absent=${ABSENT:-1000}
concurrency=${CONCURRENCY:-1200}
onSeconds=${ON_SECONDS:-600}
offSeconds=${OFF_SECONDS:-60}
dnsRate=${DNS_RATE:-100000/1000}
nsd=/usr/sbin/nsd

if [[ ! -x $checkd ]]; then
  echo "dns_bench.sh: no kestrune-checkd at $checkd (build it first)" >&2
  exit 1
fi
if [[ ! -x $nsd ]]; then
  echo "dns_bench.sh: $nsd is missing (scripts/install-deps installs nsd)" >&2
  exit 1
fi
delegated=$((names - absent))

tmp=$(mktemp -d)
pid=""
fakePid=""
nsdPid=""
# Stops one process by its pid: TERM, then KILL if it is still there after 10 s.
stop_pid() {
  [[ -n $1 ]] || return 0
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  for p in $pid $fakePid $nsdPid; do stop_pid "$p"; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# The names (delegated regNNNNN.com, absent freeNNNNN.com, in a seeded random
# order) and the zone that delegates the first kind.
python3 - "$tmp" "$delegated" "$absent" <<'PY'
import random, sys
tmp, delegated, absent = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(tmp + "/com.zone", "w") as z:
    z.write("$ORIGIN com.\n$TTL 3600\n"
            "@ SOA ns.nic.com. hostmaster.nic.com. 1 3600 600 86400 3600\n"
            "@ NS ns.nic.com.\nns.nic A 127.0.0.1\n")
    for i in range(delegated):
        z.write("reg%05d NS ns1.reg%05d\nns1.reg%05d A 127.0.%d.%d\n"
                % (i, i, i, 1 + i // 250, 1 + i % 250))
names = ["reg%05d.com" % i for i in range(delegated)] + ["free%05d.com" % i for i in range(absent)]
random.Random(1).shuffle(names)
open(tmp + "/names.txt", "w").write("\n".join(names) + "\n")
PY

# A port free for both UDP and TCP on 127.0.0.1 just now.
free_port() {
  python3 - <<'PY'
import socket
for _ in range(20):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    port = u.getsockname()[1]
    t = socket.socket()
    try:
        t.bind(("127.0.0.1", port))
        print(port)
        break
    except OSError:
        pass
    finally:
        t.close()
        u.close()
PY
}

# Whether NSD answers a SOA question for com on its port.
nsd_answers() {
  python3 - "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.2)
try:
    s.sendto(b"\x4b\x45\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03com\x00\x00\x06\x00\x01",
             ("127.0.0.1", int(sys.argv[1])))
    sys.exit(0 if len(s.recv(512)) >= 12 else 1)
except OSError:
    sys.exit(1)
PY
}

# The NSD configuration the tests' DNS server writes, for one zone.
start_nsd() {
  for _ in 1 2 3 4 5; do
    nsdPort=$(free_port)
    cat >"$tmp/nsd.conf" <<EOF
server:
  ip-address: 127.0.0.1@$nsdPort
  port: $nsdPort
  do-ip6: no
  username: ""
  chroot: ""
  database: ""
  zonesdir: "$tmp"
  pidfile: "$tmp/nsd.pid"
  zonelistfile: "$tmp/zone.list"
  xfrdfile: "$tmp/xfrd.state"
  xfrdir: "$tmp"
  logfile: "$tmp/nsd.log"
  server-count: 1
  verbosity: 1
  hide-version: yes
  hide-identity: yes
  tcp-count: 16
remote-control:
  control-enable: no
zone:
  name: "com."
  zonefile: "com.zone"
EOF
    "$nsd" -d -c "$tmp/nsd.conf" >>"$tmp/nsd.out" 2>&1 &
    nsdPid=$!
    for _ in $(seq 1 200); do
      nsd_answers "$nsdPort" && return 0
      kill -0 "$nsdPid" 2>/dev/null || break
      sleep 0.1
    done
    stop_pid "$nsdPid"
    nsdPid=""
  done
  cat "$tmp/nsd.log" "$tmp/nsd.out" >&2 || true
  echo "dns_bench.sh: NSD did not start" >&2
  exit 1
}

# NSD's processes: the one started and its children (the main process and the
# server that answers), joined by "+" for dns_load.py.
nsd_pids() {
  local all=() queue=("$nsdPid") p
  while ((${#queue[@]} > 0 && ${#all[@]} < 20)); do
    p=${queue[0]}
    queue=("${queue[@]:1}")
    all+=("$p")
    queue+=($(pgrep -P "$p" || true))
  done
  (IFS=+; echo "${all[*]}")
}

python3 "$root/bench/fake_rdap.py" "$tmp/fake.log" >"$tmp/fake.out" &
fakePid=$!
for _ in $(seq 1 100); do
  grep -q port "$tmp/fake.out" && break
  sleep 0.1
done
fakePort=$(sed -nE 's/port ([0-9]+)/\1/p' "$tmp/fake.out")
echo "com http://127.0.0.1:$fakePort/ trust404=yes" >"$tmp/servers.txt"
start_nsd

# start_server ARGS...: sets pid and port. Real mode with RDAP only, unless
# ARGS start with --registry.
start_server() {
  if [[ $1 == --registry ]]; then
    "$checkd" --listen 127.0.0.1:0 "$@" >"$tmp/out" 2>"$tmp/err" &
  else
    "$checkd" --listen 127.0.0.1:0 --rdap --rdap-servers "$tmp/servers.txt" --cache none \
      --max-wait 3600 --rate "127.0.0.1:$fakePort=5" "$@" >"$tmp/out" 2>"$tmp/err" &
  fi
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
  stop_pid "$pid"
  pid=""
}

echo "== $names names under com: $delegated delegated in NSD's zone, $absent absent;" \
  "RDAP paced at 5/s; $concurrency connections at once; the tree at $(git -C "$root" rev-parse --short HEAD)"

echo "-- the client's ceiling: the same names in registry mode, each answered at once;" \
  "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
start_server --registry "$root/data/demo-registry.txt"
python3 "$root/bench/dns_load.py" 127.0.0.1 "$port" "$tmp/names.txt" "$tmp/registry.log" \
  "$concurrency" 120 0 "$pid" | sed -n '1p;$p'
stop_server

echo "-- DNS on (--dns-resolver 127.0.0.1:$nsdPort), limit $onSeconds s; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
start_server --dns-resolver "127.0.0.1:$nsdPort" --rate "127.0.0.1:$nsdPort=$dnsRate"
echo "threads of the service in start order: main, RDAP I/O, DNS I/O, then the event loops"
python3 "$root/bench/dns_load.py" 127.0.0.1 "$port" "$tmp/names.txt" "$tmp/on.log" \
  "$concurrency" "$onSeconds" "$delegated" "$pid" "$(nsd_pids)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$tmp/on.log" <<'PY'
import sys
times = sorted(float(l.split()[0]) for l in open(sys.argv[1]) if l.split()[1] == "211")
if times:
    half = times[len(times) // 2]
    print("211 answers: first at %.2f s, half by %.2f s, all %d by %.2f s = %.0f/s"
          % (times[0], half, len(times), times[-1], len(times) / max(times[-1], 1e-6)))
PY
curl -s --max-time 5 "http://127.0.0.1:$port/status.json" >"$tmp/status.json" || true
python3 - "$tmp/status.json" <<'PY' || true
import json, sys
dns = json.load(open(sys.argv[1])).get("dns")
print("status.json dns: " + json.dumps(dns)[:600])
PY
stop_server

echo "-- DNS off (--no-dns), stopped after $offSeconds s; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
start_server --no-dns
python3 "$root/bench/dns_load.py" 127.0.0.1 "$port" "$tmp/names.txt" "$tmp/off.log" \
  "$concurrency" "$offSeconds" "$delegated" "$pid" | tee "$tmp/off.out"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$tmp/off.log" "$names" "$delegated" <<'PY'
import sys
rows = [l.split() for l in open(sys.argv[1])]
settled = [float(r[0]) for r in rows if r[1] in ("210", "211")]
names, delegated = int(sys.argv[2]), int(sys.argv[3])
if len(settled) > 1:
    rate = (len(settled) - 1) / (settled[-1] - settled[0])
    # The names are in a random order, so the last delegated one comes near the end.
    print("settled %d names at %.2f/s: all %d (the %d delegated among them) would take %.0f s"
          % (len(settled), rate, names, delegated, names / rate))
PY
stop_server
