#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A plain Python check client for comparison: a thread pool, one
http.client connection per query, the same request as kestrune's client.

    py_client.py HOST PORT THREADS QUERIES   -> prints queries per second
"""
import http.client
import sys
import time
from concurrent.futures import ThreadPoolExecutor


def check(host, port, name):
    conn = http.client.HTTPConnection(host, port, timeout=30)
    try:
        conn.request("GET", "/cgi-bin/check.cgi?area_domain=" + name)
        body = conn.getresponse().read()
        return b"<original>210 : " in body
    finally:
        conn.close()


def main():
    host, port, threads, queries = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    names = ["%05d.com" % i for i in range(queries)]
    start = time.monotonic()
    with ThreadPoolExecutor(max_workers=threads) as pool:
        list(pool.map(lambda n: check(host, port, n), names))
    elapsed = time.monotonic() - start
    print("%.0f" % (queries / elapsed))


if __name__ == "__main__":
    main()
