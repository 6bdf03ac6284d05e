#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A loopback RDAP server for the remote-source benchmarks: answers at once,
404 with an RDAP error body for every name but nic.<tld> (a domain object),
and writes the time of each request to a log.

    fake_rdap.py LOGFILE   -> prints "port N" once listening on 127.0.0.1
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

NOT_FOUND = json.dumps({"errorCode": 404, "title": "Not Found",
                        "description": ["The domain could not be found."]}).encode()
lock = threading.Lock()
log = open(sys.argv[1], "a", buffering=1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in separate writes: without this, Nagle's
    # algorithm and the client's delayed ACK hold each reply ~40 ms.
    disable_nagle_algorithm = True

    def do_GET(self):
        name = self.path.rsplit("/", 1)[-1]
        with lock:
            log.write("%.6f %s\n" % (time.monotonic(), name))
        if name.startswith("nic."):
            status, body = 200, json.dumps({"objectClassName": "domain", "ldhName": name}).encode()
        else:
            status, body = 404, NOT_FOUND
        self.send_response(status)
        self.send_header("Content-Type", "application/rdap+json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
