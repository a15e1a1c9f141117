#!/usr/bin/python3
"""Load test of the HTTP share (loopback only): REQUESTS requests, CONCURRENCY at a time, mixing
filtered JSON requests on a large table with small full requests on a small one.

    bench/share_load.py BIG_PORT SMALL_PORT [REQUESTS] [CONCURRENCY]

Both ports serve with `gridlark-cli --serve`. Every tenth request is `?d=json&q=...` on the big
table (a condition that scans every row and keeps few); the others fetch the whole small table.
Prints the failed requests, the time taken and the slowest request.
"""
import concurrent.futures
import sys
import time
import urllib.request

big, small = int(sys.argv[1]), int(sys.argv[2])
requests = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
concurrency = int(sys.argv[4]) if len(sys.argv) > 4 else 50


def one(i):
    if i % 10 == 0:
        url = f"http://127.0.0.1:{big}/gridlark?d=json&q=1%3D{1000 + i}"
    else:
        url = f"http://127.0.0.1:{small}/gridlark?d={'csv' if i % 2 else 'txt'}"
    started = time.monotonic()
    try:
        with urllib.request.urlopen(url, timeout=120) as response:
            body = response.read()
            ok = response.status == 200 and len(body) > 0
    except Exception as error:  # noqa: BLE001 - every failure counts
        print(f"request {i} failed: {error}")
        ok = False
    return ok, time.monotonic() - started


started = time.monotonic()
with concurrent.futures.ThreadPoolExecutor(concurrency) as pool:
    results = list(pool.map(one, range(requests)))
failed = sum(1 for ok, _ in results if not ok)
print(f"{requests} requests, {concurrency} at a time: {failed} failed, {time.monotonic() - started:.1f} s, "
      f"slowest {max(t for _, t in results):.2f} s")
sys.exit(1 if failed else 0)
