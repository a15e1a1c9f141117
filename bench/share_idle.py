#!/usr/bin/python3
"""The HTTP share under idle and slow clients (loopback only).

    bench/share_idle.py PORT [IDLE] [STUCK] [REQUESTS]

PORT serves a large table with `gridlark-cli --serve`. Times REQUESTS small requests (a filter
that keeps one row) first alone, then while IDLE connections send nothing, IDLE / 10 of them send
half a request head, and STUCK clients ask for the whole table and read nothing. Prints the
median and slowest request of both rounds; a request that fails or takes over 10 s is counted.
"""
import socket
import statistics
import sys
import time
import urllib.request

port = int(sys.argv[1])
idle = int(sys.argv[2]) if len(sys.argv) > 2 else 500
stuck = int(sys.argv[3]) if len(sys.argv) > 3 else 50
requests = int(sys.argv[4]) if len(sys.argv) > 4 else 20


def timed_round(label):
    times, failed = [], 0
    for i in range(requests):
        started = time.monotonic()
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/gridlark?d=json&q=1%3D{1000 + i}", timeout=10) as r:
                r.read()
                ok = r.status == 200
        except Exception:
            ok = False
        times.append(time.monotonic() - started)
        failed += not ok
    print(f"{label}: median {statistics.median(times) * 1000:.1f} ms, slowest {max(times) * 1000:.1f} ms, "
          f"{failed} failed")


timed_round("alone")
held = []
for i in range(idle):
    s = socket.create_connection(("127.0.0.1", port))
    if i % 10 == 1:
        s.sendall(b"GET /gridlark HTTP/1.1\r\nHost: localhost")
    held.append(s)
for i in range(stuck):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.sendall(b"GET /gridlark?d=json HTTP/1.1\r\nHost: localhost\r\n\r\n")
    held.append(s)
time.sleep(1)
timed_round(f"with {idle} idle and {stuck} stuck downloads")
for s in held:
    s.close()
