#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Load for the live DNS benchmark: asks kestrune-checkd about every name of a
file, CONCURRENCY at a time, one connection per query (asyncio, so a name
that waits minutes for its RDAP turn holds a connection, not a thread), and
notes when each answer arrives. A 212 is asked again after its Retry-After.

    dns_load.py HOST PORT NAMES LOG CONCURRENCY SECONDS EXPECT_211 [PID[+PID...]...]

Stops when every name is settled or SECONDS have passed. LOG gets one line an
answer: seconds since the start, code, name. Prints the time of the last 211
and of the last answer, the count of each code, and for each PID the share
of one core its threads used from the start until the EXPECT_211-th 211
arrived, from the first 211 to that one, and over the whole run (for the
first PID, each thread's share too; this client's own share beside them).
PIDs joined by "+" are counted together (a server and its children).
"""
import asyncio
import collections
import glob
import os
import sys
import time

HZ = os.sysconf("SC_CLK_TCK")


def process_ticks(pid):
    """User + system clock ticks of a process, 0 once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def thread_ticks(pid):
    """Each thread's user + system clock ticks, by thread id."""
    out = {}
    for path in glob.glob("/proc/%d/task/*/stat" % pid):
        try:
            with open(path) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[path.split("/")[4]] = int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return out


class Snapshot:
    def __init__(self, pids):
        self.time = time.monotonic()
        self.ticks = [sum(process_ticks(p) for p in group) for group in pids]
        self.threads = thread_ticks(pids[0][0]) if pids else {}
        self.own = sum(os.times()[:2])  # this client's own processor seconds


def describe_cpu(pids, before, after):
    seconds = max(after.time - before.time, 1e-6)
    parts = []
    for i, group in enumerate(pids):
        parts.append("pid %s %.1f %%" % ("+".join(map(str, group)),
                                         100.0 * (after.ticks[i] - before.ticks[i]) / HZ / seconds))
    if pids:
        # Thread ids grow in the order the threads started.
        shares = ["%.1f" % (100.0 * (after.threads[t] - before.threads.get(t, 0)) / HZ / seconds)
                  for t in sorted(after.threads, key=int)]
        parts.append("its threads in start order %s %%" % " / ".join(shares))
    parts.append("this client %.1f %%" % (100.0 * (after.own - before.own) / seconds))
    return "over %.2f s: %s" % (seconds, ", ".join(parts))


async def ask(host, port, name):
    """The answer code and its Retry-After (0 when none) for one name."""
    reader, writer = await asyncio.open_connection(host, port)
    try:
        writer.write(("GET /cgi-bin/check.cgi?area_domain=%s HTTP/1.1\r\nHost: %s\r\n"
                      "Connection: close\r\n\r\n" % (name, host)).encode())
        await writer.drain()
        reply = await reader.read()
    finally:
        writer.close()
    head, _, body = reply.partition(b"\r\n\r\n")
    code = body.split(b"<original>", 1)[-1][:3].decode(errors="replace")
    retry = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"retry-after:"):
            retry = int(line.split(b":", 1)[1].strip() or b"1")
    return code, retry


async def main():
    host, port, names_path, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    concurrency, seconds, expect = int(sys.argv[5]), float(sys.argv[6]), int(sys.argv[7])
    pids = [[int(p) for p in group.split("+")] for group in sys.argv[8:]]
    names = [line.strip() for line in open(names_path) if line.strip()]
    queue = collections.deque(names)
    counts = collections.Counter()
    log = open(log_path, "w")
    start = Snapshot(pids)
    marks = {"last211": None, "last": None, "first211": None, "cpu211": None}
    done = asyncio.Event()
    deadline = start.time + seconds

    async def worker():
        while queue and time.monotonic() < deadline:
            name = queue.popleft()
            for _ in range(100):  # a 212 is asked again, a bounded number of times
                try:
                    code, retry = await asyncio.wait_for(ask(host, port, name),
                                                         max(deadline - time.monotonic(), 0.01))
                except asyncio.TimeoutError:
                    return
                except OSError:
                    code, retry = "error", 0
                now = time.monotonic()
                log.write("%.3f %s %s\n" % (now - start.time, code, name))
                if code != "212" or now + retry >= deadline:
                    break
                await asyncio.sleep(max(retry, 1))
            counts[code] += 1
            marks["last"] = now
            if code == "211":
                marks["last211"] = now
                if counts["211"] == 1:
                    marks["first211"] = Snapshot(pids)
                if counts["211"] == expect:
                    marks["cpu211"] = Snapshot(pids)
            if sum(counts.values()) == len(names):
                done.set()

    tasks = [asyncio.ensure_future(worker()) for _ in range(concurrency)]
    try:
        await asyncio.wait_for(done.wait(), seconds)
    except asyncio.TimeoutError:
        pass
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    end = Snapshot(pids)
    log.close()

    def since(t):
        return "%.2f s" % (t - start.time) if t else "none"

    settled = sum(v for k, v in counts.items() if k in ("210", "211", "213", "214"))
    print("names %d answered %d settled %d in %.2f s%s" %
          (len(names), sum(counts.values()), settled, end.time - start.time,
           "" if done.is_set() else " (stopped at the time limit)"))
    print("last 211 at %s (%d of %d expected); last answer at %s" %
          (since(marks["last211"]), counts["211"], expect, since(marks["last"])))
    print("codes " + " ".join("%s:%d" % kv for kv in sorted(counts.items())))
    if marks["cpu211"]:
        print("cpu from the start to the last 211 " + describe_cpu(pids, start, marks["cpu211"]))
        print("cpu from the first 211 to the last " +
              describe_cpu(pids, marks["first211"], marks["cpu211"]))
    print("cpu over the run " + describe_cpu(pids, start, end))


asyncio.run(main())
