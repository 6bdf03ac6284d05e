#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Load for the remote-source benchmarks: THREADS threads ask kestrune-checkd
about distinct names (NNNNNNN-T.TLD), one connection per query, until
QUERIES are answered or SECONDS have passed.

    remote_load.py HOST PORT THREADS QUERIES SECONDS TLD
      -> prints "answers A seconds S rate R" and the count of each code
"""
import collections
import http.client
import sys
import threading
import time

host, port, threads, queries, seconds, tld = (sys.argv[1], int(sys.argv[2]), int(sys.argv[3]),
                                              int(sys.argv[4]), float(sys.argv[5]), sys.argv[6])
lock = threading.Lock()
counts = collections.Counter()
issued = [0]
start = time.monotonic()
deadline = start + seconds


def worker(index):
    n = 0
    while time.monotonic() < deadline:
        with lock:
            if issued[0] >= queries:
                return
            issued[0] += 1
        name = "q%07d-%d.%s" % (n, index, tld)
        n += 1
        conn = http.client.HTTPConnection(host, port, timeout=60)
        try:
            conn.request("GET", "/cgi-bin/check.cgi?area_domain=" + name)
            body = conn.getresponse().read()
            code = body.split(b"<original>", 1)[-1][:3].decode(errors="replace")
        except Exception:
            code = "error"
        finally:
            conn.close()
        with lock:
            counts[code] += 1


pool = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
for t in pool:
    t.start()
for t in pool:
    t.join()
elapsed = time.monotonic() - start
answers = sum(counts.values())
print("answers %d seconds %.1f rate %.0f" % (answers, elapsed, answers / elapsed))
print(" ".join("%s:%d" % kv for kv in sorted(counts.items())))
