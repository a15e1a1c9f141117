#!/usr/bin/env bash
# Wide delimited files in the program: a file of 20,000 columns (10 rows) and one line of 5.8
# million fields (46 MB), each opened half a second after the window is up. The program prints
# when the load completed and the longest time its event loop went without running a 10 ms timer
# during the load and in the two seconds after it (columns, filter boxes, passes, detection).
# Runs under the display in DISPLAY when there is one (real painting), else offscreen.
#
#   bench/wide.sh [RUNS]     (default 3)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh" release >/dev/null
dir="${GRIDLARK_BENCH_DIR:-/tmp/gridlark-bench}"
mkdir -p "$dir"
wide="$dir/wide_20000.csv"
line="$dir/wide_5800000.csv"
[[ -e "$wide" ]] || python3 -c "
n = 20000
with open('$wide', 'w') as f:
    f.write(','.join('c%d' % i for i in range(n)) + '\n')
    for r in range(10):
        f.write(','.join(str(r * i) for i in range(n)) + '\n')
"
[[ -e "$line" ]] || python3 -c "
import random
rng = random.Random(1)  # the same fields on every machine
with open('$line', 'w') as f:
    f.write(','.join(str(rng.randint(1000000, 9999999)) for i in range(5800000)))
"
cat "$wide" "$line" >/dev/null
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
platform=offscreen
[[ -n "${DISPLAY:-}" ]] && platform=xcb
app="$here/build/release/src/gridlark"
for ((i = 0; i < ${1:-3}; i++)); do
  for f in "$wide" "$line"; do
    echo "== $(basename "$f")"
    HOME="$out" QT_QPA_PLATFORM=$platform GRIDLARK_TRACE_STARTUP=quit GRIDLARK_TRACE_OPEN_LATER=1 timeout 120 "$app" "$f" 2>&1 |
      grep -E "completion|stall" || true
  done
done
