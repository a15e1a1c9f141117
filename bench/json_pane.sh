#!/usr/bin/env bash
# The JSON pane beside the grid ("Table and Tree") and the node export, as the program runs them:
#  1. a table of 1,000 rows whose "detail" cells hold 10 KB of JSON each: the Down key held on
#     the grid (a key every 20 ms) through every row while a 10 ms timer watches the event loop;
#     the program prints the longest stall and whether the pane shows the row the focus rests on;
#  2. the generated 300 MB flat JSON array opened as a tree and written whole through the node
#     export's job; `gridlark-cli --json-view tree -o` writes the same bytes in the same run.
# Runs under the display in DISPLAY when there is one (real painting), else offscreen.
#
#   bench/json_pane.sh [RUNS]     (default 3)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh" release >/dev/null
dir="${GRIDLARK_BENCH_DIR:-/tmp/gridlark-bench}"
mkdir -p "$dir"
cells="$dir/cells_1000.json"
flat="$dir/flat_300.json"
[[ -e "$cells" ]] || "$here/build/release/bench/generate" json-cells "$cells" 1000 >/dev/null
[[ -e "$flat" ]] || "$here/build/release/bench/generate" json-flat "$flat" 300 >/dev/null
cat "$cells" "$flat" >/dev/null
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/pane/.config/Ostervale" "$out/tree/.config/Ostervale"
printf '[General]\nJSONView=2\nJSONFindArray=true\n' >"$out/pane/.config/Ostervale/Gridlark.conf"
printf '[General]\nJSONView=1\n' >"$out/tree/.config/Ostervale/Gridlark.conf"
platform=offscreen
[[ -n "${DISPLAY:-}" ]] && platform=xcb
app="$here/build/release/src/gridlark"
for ((i = 0; i < ${1:-3}; i++)); do
  HOME="$out/pane" QT_QPA_PLATFORM=$platform GRIDLARK_TRACE_PANE=1 "$app" "$cells" 2>&1 | grep "gridlark: pane" || true
  HOME="$out/tree" QT_QPA_PLATFORM=$platform GRIDLARK_TRACE_EXPORT="$out/node.json" "$app" "$flat" 2>&1 |
    grep "gridlark: export" || true
  ls -l "$out/node.json" | awk '{print "node export: " $5 " bytes"}'
  "$here/build/release/src/cli/gridlark-cli" --json-view tree --stats -o "$out/cli.json" "$flat" 2>&1 |
    grep -E "build|total" | tr '\n' ' ' | sed 's/^/gridlark-cli /;s/$/\n/'
  cmp -s "$out/node.json" "$out/cli.json" && echo "same bytes as gridlark-cli" || echo "BYTES DIFFER"
  rm -f "$out"/*.json
done
