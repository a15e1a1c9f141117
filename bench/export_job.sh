#!/usr/bin/env bash
# The export command as the program runs it: the generated 1 GB CSV is loaded (offscreen), then
# exported to CSV (UTF-8) by an export job while a 10 ms timer watches the event loop; the
# program prints the job's time and the longest stall. gridlark-cli's write time for the same
# rows and encoding is measured in the same run, interleaved.
#
#   bench/export_job.sh [RUNS]     (default 3)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh" release >/dev/null
dir="${GRIDLARK_BENCH_DIR:-/tmp/gridlark-bench}"
file="$dir/rows_10000000.csv"
mkdir -p "$dir"
[[ -e "$file" ]] || "$here/build/release/bench/generate" csv "$file" 10000000 >/dev/null
cat "$file" >/dev/null
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
home="$out/home"
mkdir -p "$home"
for ((i = 0; i < ${1:-3}; i++)); do
  HOME="$home" QT_QPA_PLATFORM=offscreen GRIDLARK_TRACE_EXPORT="$out/job.csv" \
    "$here/build/release/src/gridlark" "$file" 2>&1 | grep "gridlark: export" || true
  "$here/build/release/src/cli/gridlark-cli" --stats --encoding 65001 -o "$out/cli.csv" "$file" 2>&1 | grep "write" |
    sed 's/^/gridlark-cli /'
  rm -f "$out"/*.csv
done
