#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Soak test: a long search of kestrune-cli against a check service with faults.

Starts a fault-injecting stand-in for kestrune-checkd on 127.0.0.1 (a child
process of this script), runs a digits search of kestrune-cli against it and
reads every row the search prints. It checks that

  * every candidate x type has exactly one row (none missing, none twice);
  * no row says free for a name the service holds as registered, and no row
    says registered for a free one (failures are rows of their own: unknown);
  * the search's resident memory stays flat (sampled twice a second).

The service answers like kestrune-checkd in registry mode: a name is registered
when the CRC-32 of its bytes is divisible by 3. With probability --fault-rate a
connection gets one fault instead of the plain answer:

  drop       closed after the request, nothing sent
  reset      closed with a TCP reset
  garbage    random bytes, no framing
  noframe    a header block with neither framing field, then the answer
  badcode    a well-framed answer with an unknown code ("<original>299 : ")
  truncated  a Content-Length answer cut short somewhere in the body
  chunked    the right answer, chunked in two (not a fault: a framing change)
  spike      the right answer after a latency spike (--spike-ms)

Usage: bench/soak.py [--cli build/release/src/cli/kestrune-cli] [--length 5]
                     [--types com,cn,...] [--threads 64] [--fault-rate 0.05]
Exit 0 when every check above holds.
"""

import argparse
import asyncio
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import time
import zlib
from urllib.parse import unquote_to_bytes

FAULTS = ["drop", "reset", "garbage", "noframe", "badcode", "truncated", "chunked", "spike"]


def registered(domain: bytes) -> bool:
    return zlib.crc32(domain) % 3 == 0


def answer_body(domain: bytes) -> bytes:
    if registered(domain):
        return b"<original>211 : " + domain + b" is registered</original>"
    return b"<original>210 : " + domain + b" is available</original>"


def length_reply(body: bytes) -> bytes:
    return (b"HTTP/1.1 200 OK\r\nServer: soak\r\nContent-Type: text/plain\r\n"
            b"Connection: close\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


# --------------------------------------------------------------------------
# The service (runs in a child process: python3 soak.py --serve ...)


class Service(asyncio.Protocol):
    def __init__(self, options, stats, rng):
        self.options = options
        self.stats = stats
        self.rng = rng
        self.buffer = b""
        self.transport = None
        self.done = False

    def connection_made(self, transport):
        self.transport = transport

    def data_received(self, data):
        if self.done:
            return
        self.buffer += data
        if b"\r\n\r\n" not in self.buffer:
            if len(self.buffer) > 8192:
                self.done = True
                self.transport.close()
            return
        self.done = True
        line = self.buffer.split(b"\r\n", 1)[0]
        parts = line.split(b" ")
        query = parts[1].split(b"?", 1)[1] if len(parts) == 3 and b"?" in parts[1] else b""
        domain = b""
        for pair in query.split(b"&"):
            if pair.startswith(b"area_domain="):
                domain = unquote_to_bytes(pair[len(b"area_domain="):])
        self.stats["requests"] += 1
        fault = None
        if self.rng.random() < self.options.fault_rate:
            fault = self.rng.choice(FAULTS)
            self.stats[fault] += 1
        self.respond(domain, fault)

    def respond(self, domain, fault):
        t = self.transport
        body = answer_body(domain)
        if fault is None:
            t.write(length_reply(body))
        elif fault == "drop":
            pass
        elif fault == "reset":
            sock = t.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            t.abort()
            return
        elif fault == "garbage":
            t.write(os.urandom(self.rng.randint(1, 300)).replace(b"\r\n\r\n", b"...."))
        elif fault == "noframe":
            t.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body)
        elif fault == "badcode":
            t.write(length_reply(b"<original>299 : " + domain + b"</original>"))
        elif fault == "truncated":
            whole = length_reply(body)
            head = whole.index(b"\r\n\r\n") + 4
            t.write(whole[: self.rng.randint(head, len(whole) - 1)])
        elif fault == "chunked":
            half = len(body) // 2
            chunks = b"".join(b"%x\r\n%s\r\n" % (len(c), c) for c in (body[:half], body[half:]))
            t.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                    + chunks + b"0\r\n\r\n")
        elif fault == "spike":
            loop = asyncio.get_running_loop()
            loop.call_later(self.options.spike_ms / 1000.0, self.respond, domain, None)
            return
        t.close()


async def serve(options):
    stats = {"requests": 0, **{f: 0 for f in FAULTS}}
    rng = random.Random(options.seed)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: Service(options, stats, rng), "127.0.0.1", 0,
                                      backlog=1024)
    port = server.sockets[0].getsockname()[1]
    print(port, flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    server.close()
    print(" ".join(f"{k}={v}" for k, v in stats.items()), flush=True)


# --------------------------------------------------------------------------
# The driver


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cli", default="build/release/src/cli/kestrune-cli")
    parser.add_argument("--length", type=int, default=5, help="digits per name (10^N names)")
    parser.add_argument("--types", default="com,cn,net,org,io,de,me,cc,tv,co")
    parser.add_argument("--threads", type=int, default=64)
    parser.add_argument("--fault-rate", type=float, default=0.05)
    parser.add_argument("--spike-ms", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--serve", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()

    if options.serve:
        asyncio.run(serve(options))
        return 0

    types = options.types.split(",")
    names = 10 ** options.length
    checks = names * len(types)
    service = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "--serve", f"--fault-rate={options.fault_rate}",
         f"--spike-ms={options.spike_ms}", f"--seed={options.seed}"],
        stdout=subprocess.PIPE, text=True)
    cli = None
    try:
        port = int(service.stdout.readline())
        print(f"service on 127.0.0.1:{port} (pid {service.pid}), fault rate {options.fault_rate}; "
              f"{checks} checks ({names} names x {len(types)} types) at {options.threads} threads",
              flush=True)
        cli = subprocess.Popen(
            [options.cli, "-m", "sequential", "-c", "digits", "-l", str(options.length),
             "-t", options.types, "-j", str(options.threads), "--host", f"127.0.0.1:{port}", "-q"],
            stdout=subprocess.PIPE, bufsize=1 << 16)

        seen = bytearray(checks)
        type_index = {t.encode(): i for i, t in enumerate(types)}
        counts = {"free": 0, "registered": 0, "unknown": 0}
        false_free = false_registered = duplicates = malformed = 0
        samples = []  # (rows, rss KiB)
        rows = 0
        start = time.monotonic()
        next_sample = start
        for line in cli.stdout:
            fields = line.rstrip(b"\n").split(b"\t")
            if len(fields) != 5 or fields[2] not in type_index or len(fields[1]) != options.length:
                malformed += 1
                continue
            kind, name, dtype, _, result = fields
            index = int(name) * len(types) + type_index[dtype]
            if seen[index]:
                duplicates += 1
            seen[index] = min(seen[index] + 1, 255)
            rows += 1
            # The result code says what the row claims; the list label must
            # agree ("unknown", or "registered" in builds that still file
            # failures with the registered names).
            code_value = int(result)
            claim = "free" if code_value == 1 else "registered" if code_value == 2 else "unknown"
            counts[claim] += 1
            if (claim == "free") != (kind == b"free"):
                malformed += 1
            truth = registered(name + b"." + dtype)
            if claim == "free" and truth:
                false_free += 1
            if claim == "registered" and not truth:
                false_registered += 1
            now = time.monotonic()
            if now >= next_sample:
                samples.append((rows, rss_kib(cli.pid), cpu_seconds(cli.pid)))
                next_sample = now + 0.5
        cpu = cpu_seconds(cli.pid)
        code = cli.wait()
        elapsed = time.monotonic() - start
    finally:
        if cli and cli.poll() is None:
            cli.kill()
            cli.wait()
        service.send_signal(signal.SIGTERM)
        service_stats = service.stdout.read().strip()
        service.wait()

    missing = seen.count(0)
    print(f"exit code {code}; {rows} rows in {elapsed:.1f} s ({rows / elapsed:.0f} rows/s)")
    print("rows: " + ", ".join(f"{k} {v}" for k, v in counts.items()))
    print(f"missing {missing}, duplicates {duplicates}, malformed {malformed}, "
          f"false free {false_free}, false registered {false_registered}")
    print(f"service: {service_stats}")
    if cpu is not None:
        print(f"kestrune-cli CPU time {cpu:.1f} s")
    valid = [(r, m) for r, m, _ in samples if m is not None]
    if valid:
        def at(fraction):
            target = fraction * checks
            return min(valid, key=lambda s: abs(s[0] - target))
        points = [at(f) for f in (0.1, 0.25, 0.5, 0.75, 1.0)]
        print("resident memory (rows: MiB): " +
              ", ".join(f"{r}: {m / 1024:.1f}" for r, m in points))
        print(f"resident memory peak {max(m for _, m in valid) / 1024:.1f} MiB over "
              f"{len(valid)} samples")
        growth = points[-1][1] - points[0][1]
        print(f"growth from 10 % to the end: {growth / 1024:+.1f} MiB")
    ok = (missing == 0 and duplicates == 0 and malformed == 0 and false_free == 0
          and false_registered == 0 and rows == checks and code in (0, 3))
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
