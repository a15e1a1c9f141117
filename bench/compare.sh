#!/usr/bin/env bash
# Runs bench/run's gridlark-cli tasks with two builds side by side, interleaved run by run, so that
# the two are compared in the same minutes of a shared machine.
#
#   bench/compare.sh BEFORE_CLI AFTER_CLI [RUNS]     (RUNS per build and task, default 5; median)
#
# Uses the data bench/run generated under GRIDLARK_BENCH_DIR (default /tmp/gridlark-bench).
set -euo pipefail
before=$1 after=$2 runs=${3:-5}
dir="${GRIDLARK_BENCH_DIR:-/tmp/gridlark-bench}"
big="$dir/rows_10000000.csv"
parts=("$dir/part1_3333334.csv" "$dir/part2_3333334.csv" "$dir/part3_3333334.csv")
flat="$dir/flat_300.json" nested="$dir/nested_300.json"
for f in "$big" "${parts[@]}" "$flat" "$nested"; do
  [[ -e "$f" ]] || { echo "bench/compare.sh: $f is missing (run bash bench/run once)" >&2; exit 1; }
  cat "$f" >/dev/null
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

declare -a names=() args=()
task() { names+=("$1"); args+=("$2"); }
task "load + full pass" "--info $big"
task "contains filter (name)" "--filter 2=anna --columns 1 $big"
task "numeric range (price)" "--filter 3=100-200 --columns 1 $big"
task "search all columns" "--search lisbon --columns 1 $big"
task "accent-insensitive filter" "--remove-accents --filter 7=tieng\ viet --columns 1 $big"
task "export CSV" "-o $out/all.csv $big"
task "export JSON" "--format json -o $out/all.json $big"
task "sort by a number" "--sort 3 -o $out/all.csv $big"
task "sort by a text" "--sort 2 -o $out/all.csv $big"
task "load 3 parts" "--info ${parts[*]}"
task "JSON flat, tabular" "--info $flat"
task "JSON nested, tabular" "--info $nested"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "| task | before (median of $runs) | after | after ÷ before | before runs | after runs |"
echo "|---|---|---|---|---|---|"
for i in "${!names[@]}"; do
  b=() a=()
  for ((r = 0; r < runs; r++)); do
    for which in before after; do
      cli=${!which}
      eval "set -- ${args[$i]}"
      /usr/bin/time -f "%e" -o "$out/time" "$cli" "$@" >/dev/null
      t=$(cat "$out/time")
      rm -f "$out"/all.*
      if [[ $which == before ]]; then b+=("$t"); else a+=("$t"); fi
    done
  done
  mb=$(printf '%s\n' "${b[@]}" | median) ma=$(printf '%s\n' "${a[@]}" | median)
  awk -v n="${names[$i]}" -v b="$mb" -v a="$ma" -v bs="${b[*]}" -v as="${a[*]}" \
    'BEGIN { printf "| %s | %.2f s | %.2f s | %.2f | %s | %s |\n", n, b, a, a / b, bs, as }'
done
