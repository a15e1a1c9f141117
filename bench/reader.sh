#!/usr/bin/env bash
# Reader benchmarks on a generated ~1 GB CSV in the page cache, with `wc -l` on the same file
# measured in the same run as the reference.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh" release
export GRIDLARK_BENCH_DIR="${GRIDLARK_BENCH_DIR:-/tmp/gridlark-bench}"
export GRIDLARK_BENCH_ROWS="${GRIDLARK_BENCH_ROWS:-10000000}"
bench="$here/build/release/bench/reader_bench"
# The first run creates the file; read it once so that it sits in the page cache.
"$bench" --benchmark_filter=BM_ReadLines --benchmark_min_time=0 >/dev/null
file="$GRIDLARK_BENCH_DIR/rows_${GRIDLARK_BENCH_ROWS}.csv"
cat "$file" >/dev/null
size=$(stat -c %s "$file")
echo "file: $file ($size bytes)"
for i in 1 2 3; do
  start=$(date +%s.%N); wc -l "$file" >/dev/null; end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v n="$size" 'BEGIN { printf "wc -l: %.3f s, %.2f GB/s\n", e - s, n / (e - s) / 1e9 }' 
done
"$bench" "$@"
