#!/usr/bin/env bash
# Table of gridlark-cli invocations: arguments, expected exit status and expected output.
set -u
cli="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'id,name,price\r\n1,Anna,2.5\r\n2,"Berg, Bao",10\r\n3,Vi\xe1\xbb\x87t,7\r\n' > "$work/a.csv"
printf 'id,name,price\n4,Dana,1\n' > "$work/b.csv"
printf 'x\ty\n1\t2\n' > "$work/t.txt"
printf '[{"a": 1, "b": {"c": "x"}}, {"a": 2, "B": {"C": "y"}}]' > "$work/j.json"
printf '{"meta": {"n": 1}, "rows": [[5, 6]]}' > "$work/k.txt"
printf 'n\n\xe9t\xe9\n' > "$work/l.csv"
printf 'd;p\n31/12/2024;2,5\n28/2/2023;3\n' > "$work/dp.csv"
# Zeros and decimals below one are numbers, codes with a leading zero text; zero-padded and ISO
# dates are dates.
printf 'stock,code,due,iso\n0,007,05/12/2024,2025-01-02\n15,012,12/25/2019,2024-12-31T23:00:00\n7,100,01/03/2026,2025-01-02 08:00\n0.15,9,12/01/2025,2023-06-30\n' > "$work/types.csv"
pass=0
fail=0
check() {  # name, expected status, expected stdout (exact), command...
  local name="$1" status="$2" expected="$3"
  shift 3
  local out rc
  out=$("$@" 2>"$work/stderr")
  rc=$?
  if [[ "$rc" == "$status" && "$out" == "$expected" ]]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAIL: $name (status $rc, expected $status)"
    echo "  got:      $(printf '%q' "$out")"
    echo "  expected: $(printf '%q' "$expected")"
    cat "$work/stderr"
  fi
}
nl=$'\r\n'
check "csv of one file" 0 "\"id\",\"name\",\"price\"$nl\"1\",\"Anna\",\"2.5\"$nl\"2\",\"Berg, Bao\",\"10\"$nl\"3\",\"Việt\",\"7\"" \
  "$cli" "$work/a.csv"
check "appended file drops its first line" 0 "\"id\"$nl\"1\"$nl\"2\"$nl\"3\"$nl\"4\"" \
  "$cli" --columns 1 "$work/a.csv" "$work/b.csv"
check "filter box on a number column" 0 "\"name\"$nl\"Berg, Bao\"$nl\"Việt\"" \
  "$cli" --filter "3=>=5" --columns 2 "$work/a.csv"
check "search text, accent-insensitive" 0 "\"id\"$nl\"3\"" \
  "$cli" --search viet --remove-accents --columns 1 "$work/a.csv"
check "json data table" 0 '[{"id":"1","name":"Anna"}]' \
  "$cli" --format json --filter 1=1 --columns 1,2 "$work/a.csv"
check "json 2-D array without order column" 0 '[["2"]]' \
  "$cli" --format json2d --no-order-column --filter 0=2 --columns 0 "$work/a.csv"
check "txt source is read with tab" 0 "\"x\"	\"y\"$nl\"1\"	\"2\"" \
  "$cli" --format txt --filter 1=1 "$work/t.txt"
out=$("$cli" --info "$work/a.csv")
expected=$'3\n3\nid\tNUMBER/DOUBLE\nname\tTEXT\nprice\tNUMBER/DOUBLE\nUTF-8'
if [[ "$out" == "$expected" ]]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL: info"; printf '%q\n' "$out"; fi
check "encoding given by code page" 0 "\"n\"$nl\"été\"" "$cli" --encoding 1252 --columns 1 "$work/l.csv"
check "encoding given by name" 0 "\"n\"$nl\"été\"" "$cli" --encoding "Western (Windows Latin 1)" --columns 1 "$work/l.csv"
# The chosen encoding is the first file's; a further file goes by its own mark (UTF-8 here).
printf 'n\n\xc3\xa9t\xc3\xa9\n' > "$work/u.csv"
check "encoding of the first of several files" 0 "\"n\"$nl\"été\"$nl\"été\"" "$cli" --encoding 1252 --columns 1 "$work/l.csv" "$work/u.csv"
# --type reads the first file as told, whatever its name; a lone JSON scalar is a one-row table.
printf '[1,2]\n' > "$work/t.json"
check "--type csv of a .json file" 0 "\"[1\",\"2]\"" "$cli" --type csv --no-header --no-order-column "$work/t.json"
printf '{"a":1}' > "$work/t.csv"
check "--type json of a .csv file" 0 "\"a\"$nl\"1\"" "$cli" --type json --no-order-column "$work/t.csv"
check "--type of an unknown kind" 2 "" "$cli" --type xml "$work/t.csv"
printf ' 42 ' > "$work/scalar.json"
check "a lone JSON scalar" 0 "\"value\"$nl\"42\"" "$cli" --no-order-column "$work/scalar.json"
# A JSON number keeps every digit where the 15-digit form would change it.
printf '[{"x":9007199254740993.0,"y":0.25}]' > "$work/digits.json"
check "json number digits" 0 "\"x\",\"y\"$nl\"9007199254740993,0\",\"0,25\"" "$cli" --decimal comma --no-order-column "$work/digits.json"
check "separator by name" 0 "\"p\"$nl\"2,5\"$nl\"3\"" "$cli" --separator semicolon --columns 2 "$work/dp.csv"
check "no header: the first line is data" 0 "\"id\",\"name\"$nl\"4\",\"Dana\"" "$cli" --no-header --columns 1,2 "$work/b.csv"
check "file-name column" 0 "\"FileName\"$nl\"b.csv\"" "$cli" --file-column --columns 4 "$work/b.csv"
check "full path" 0 "\"FileName\"$nl\"$work/b.csv\"" "$cli" --full-path --columns 4 "$work/b.csv"
check "no order column shifts columns" 0 "\"name\"$nl\"Dana\"" "$cli" --no-order-column --columns 1 "$work/b.csv"
out=$("$cli" --detect none --info "$work/b.csv")
[[ "$out" == $'1\n3\nid\tTEXT\nname\tTEXT\nprice\tTEXT\nUTF-8' ]] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: detect none"; printf '%q\n' "$out"; }
out=$("$cli" --separator semicolon --date-format dd/mm/yyyy --decimal comma --info "$work/dp.csv")
[[ "$out" == $'2\n2\nd\tDATETIME\np\tNUMBER/DOUBLE\nUTF-8' ]] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: date format and decimal"; printf '%q\n' "$out"; }
out=$("$cli" --separator semicolon --info "$work/dp.csv")
[[ "$out" == $'2\n2\nd\tTEXT\np\tTEXT\nUTF-8' ]] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: defaults do not read those"; printf '%q\n' "$out"; }
out=$("$cli" --info "$work/types.csv")
[[ "$out" == $'4\n4\nstock\tNUMBER/DOUBLE\ncode\tTEXT\ndue\tDATETIME\niso\tDATETIME\nUTF-8' ]] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: zero, code and date types"; printf '%q\n' "$out"; }
check "numbers compare as numbers with zeros in the column" 0 "\"stock\"$nl\"15\"" "$cli" --filter "1=>=10" --columns 1 "$work/types.csv"
check "dates compare as dates" 0 "\"due\"$nl\"01/03/2026\"$nl\"12/01/2025\"" "$cli" --filter "3=>=12/01/2025" --columns 3 "$work/types.csv"
check "dates sort by day" 0 "\"due\"$nl\"12/25/2019\"$nl\"05/12/2024\"$nl\"12/01/2025\"$nl\"01/03/2026\"" "$cli" --sort 3 --columns 3 "$work/types.csv"
check "an ISO date in a date column is one value" 0 "\"iso\"$nl\"2025-01-02\"" "$cli" --filter "4=2025-01-02" --columns 4 "$work/types.csv"
check "an ISO date after an operator" 0 "\"iso\"$nl\"2025-01-02\"$nl\"2025-01-02 08:00\"" "$cli" --filter "4=>=2025-01-02" --columns 4 "$work/types.csv"
check "a quoted value is literal" 0 "\"code\"$nl\"007\"" "$cli" --filter '2="007"' --columns 2 "$work/types.csv"
check "ISO dates and date-times sort by time" 0 "\"iso\"$nl\"2023-06-30\"$nl\"2024-12-31T23:00:00\"$nl\"2025-01-02\"$nl\"2025-01-02 08:00\"" "$cli" --sort 4 --columns 4 "$work/types.csv"
# Numbers out of range or missing are usage errors, never a crash; a search never fails.
check "filter column not a number" 2 "" "$cli" --filter "x=1" "$work/b.csv"
check "empty entry in --columns" 2 "" "$cli" --columns "1,,2" "$work/b.csv"
check "encoding number out of range" 2 "" "$cli" --encoding 99999999999 "$work/b.csv"
check "sort column out of range" 2 "" "$cli" --sort 99999999999 "$work/b.csv"
check "search column out of range matches nothing" 0 "\"id\"" "$cli" --search "99999999999>1" --columns 1 "$work/b.csv"
# A cut-off .json file is a JSON error, never a table of fragments; another name is sniffed.
printf '["a",4,1,' > "$work/cut.json"
check "cut-off json file" 1 "" "$cli" "$work/cut.json"
grep -q 'Invalid JSON at byte 9' "$work/stderr" && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: cut-off json message"; cat "$work/stderr"; }
cp "$work/cut.json" "$work/cut.txt"
out=$("$cli" --info --no-header "$work/cut.txt")
[[ "$out" == $'1\n1\n'* ]] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: cut-off json text under another name"; printf '%q\n' "$out"; }
# A code page nobody knows is a usage error naming it; one ICU knows decodes by its table.
check "unknown code page" 2 "" "$cli" --encoding 4242 "$work/l.csv"
grep -q "code page 4242 is not known" "$work/stderr" && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: unknown code page message"; }
check "code page 437" 0 "\"n\"$nl\"ΘtΘ\"" "$cli" --encoding 437 --no-order-column --columns 0 "$work/l.csv"
# A stray quote is a character; one that never closes does not swallow the lines after it.
printf 'id,name\n1,12" pizza\n2,"I forgot\n3,x\n' > "$work/stray.csv"
check "stray quotes read as characters" 0 "\"name\"$nl\"12\"\" pizza\"$nl\"\"\"I forgot\"$nl\"x\"" \
  "$cli" --columns 2 "$work/stray.csv"
grep -q '^gridlark-cli: 1 lines with an unclosed quote were read as plain text' "$work/stderr" && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: unclosed quote count"; cat "$work/stderr"; }
# JSON Lines: a line a record, by its extension or by its look; a broken line names its line.
printf '{"id":1,"n":"a"}\n\n{"id":2,"n":"b"}\n' > "$work/r.jsonl"
cp "$work/r.jsonl" "$work/r.json"
check "json lines by extension" 0 "\"id\",\"n\"$nl\"1\",\"a\"$nl\"2\",\"b\"" "$cli" --no-order-column "$work/r.jsonl"
check "json lines by their look" 0 "\"id\",\"n\"$nl\"1\",\"a\"$nl\"2\",\"b\"" "$cli" --no-order-column "$work/r.json"
printf '{"id":1}\n{"id":2,}\n' > "$work/bad.ndjson"
check "broken json line" 1 "" "$cli" "$work/bad.ndjson"
grep -q 'Invalid JSON at line 2, byte 17' "$work/stderr" && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: broken json line message"; cat "$work/stderr"; }
check "missing file" 1 "" "$cli" "$work/none.csv"
grep -q '^gridlark-cli: Cannot open file' "$work/stderr" && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: missing-file message"; }
check "json source, tabular, keys that differ in case apart" 0 "\"a\",\"b.c\",\"B.C\"$nl\"1\",\"x\",\"\"$nl\"2\",\"\",\"y\"" \
  "$cli" --no-order-column "$work/j.json"
check "json table and tree keeps nested values as text" 0 "\"b\"$nl\"{\"\"b\"\":{\"\"c\"\":\"\"x\"\"}}\"" \
  "$cli" --json-view table-tree --columns 2 --filter 1=1 "$work/j.json"
check "json path into an array of arrays" 0 '[["5","6"]]' \
  "$cli" --format json2d --no-order-column --json-path ROWS "$work/k.txt"
out=$("$cli" --info --json-path rows "$work/k.txt")
# JSON tables are typed as delimited ones are, in both views.
[[ "$out" == $'1\n2\nCol 1\tNUMBER/DOUBLE\nCol 2\tNUMBER/DOUBLE\nUTF-8\nKeyPath: rows' ]] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: json info"; printf '%q\n' "$out"; }
out=$("$cli" --info --json-view table-tree "$work/j.json")
[[ "$out" == $'2\n2\na\tNUMBER/DOUBLE\nb\tTEXT\nUTF-8\nKeyPath: ' ]] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: json table-tree info"; printf '%q\n' "$out"; }
printf '[{"a": 1}, {"a" 2}]' > "$work/bad.json"
check "malformed json" 1 "" "$cli" "$work/bad.json"
grep -q '^gridlark-cli: Invalid JSON at byte 16' "$work/stderr" && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: malformed json message"; cat "$work/stderr"; }
check "usage error" 2 "" "$cli" --format pdf "$work/a.csv"
check "sorting by a number column, descending" 0 "\"id\"$nl\"2\"$nl\"3\"$nl\"1\"" \
  "$cli" --sort 3:desc --columns 1 "$work/a.csv"
check "sorting filtered rows by text, then file order" 0 "\"name\"$nl\"Berg, Bao\"$nl\"Việt\"" \
  "$cli" --filter "3=>=5" --sort 2 --columns 2 "$work/a.csv"
check "sorting two appended files by a text column" 0 "\"name\"$nl\"Anna\"$nl\"Berg, Bao\"$nl\"Dana\"$nl\"Việt\"" \
  "$cli" --sort 2,0 --columns 2 "$work/a.csv" "$work/b.csv"
# A number in a search finds no Boolean cell by being non-zero: only the cells' own words do.
printf 'id,ok\n10001,false\n2,true\n3,true\n' > "$work/flags.csv"
check "a number searched among Booleans" 0 "\"id\"$nl\"10001\"" "$cli" --search 10001 --columns 1 "$work/flags.csv"
check "a Boolean searched by its word" 0 "\"id\"$nl\"2\"$nl\"3\"" "$cli" --search "2=true" --columns 1 "$work/flags.csv"
check "sort key that is not a column" 2 "" "$cli" --sort name "$work/a.csv"
check "a filter box of 50,000 dashes is no crash" 0 "\"id\"$nl\"1\"$nl\"2\"$nl\"3\"" "$cli" --filter "2=$(printf -- '-%.0s' $(seq 1 50000))" --columns 1 "$work/a.csv"
printf '[]' > "$work/empty.json"
check "JSON of a table without columns is an empty array" 0 "[]" "$cli" --format json "$work/empty.json"
check "xlsx needs an output file" 2 "" "$cli" --format xlsx "$work/a.csv"
check "xlsx workbook" 0 "" "$cli" --format xlsx -o "$work/a.xlsx" "$work/a.csv"
head -c 4 "$work/a.xlsx" | od -An -tx1 | grep -q '50 4b 03 04' && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: xlsx is a ZIP archive"; }
# A workbook without a row is no workbook: exit 1, a file that was there stays, nothing beside it.
printf 'old' > "$work/none.xlsx"
check "xlsx without a row" 1 "" "$cli" --no-header --filter 1=99 --format xlsx -o "$work/none.xlsx" "$work/a.csv"
grep -q '^gridlark-cli: Can not read data.$' "$work/stderr" && [[ "$(cat "$work/none.xlsx")" == old && ! -e "$work/none.xlsx.gridlark-partial" ]] \
  && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: xlsx without a row"; cat "$work/stderr"; }
# Columns beyond the sheet's 16,384 are said as rows beyond it are.
seq -s, 1 16386 > "$work/wide.csv"
seq -s, 1 16386 >> "$work/wide.csv"
check "xlsx of 16,386 columns" 0 "" "$cli" --format xlsx -o "$work/wide.xlsx" "$work/wide.csv"
grep -q '^gridlark-cli: 2 columns beyond the sheet limit were not written$' "$work/stderr" \
  && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: columns beyond the sheet"; cat "$work/stderr"; }
check "no partial output after a failure" 1 "" "$cli" -o "$work/out.csv" "$work/none.csv"
[[ ! -e "$work/out.csv" && ! -e "$work/out.csv.gridlark-partial" ]] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: partial file left"; }
check "output file" 0 "" "$cli" -o "$work/out.csv" --columns 1 "$work/b.csv"
[[ "$(cat "$work/out.csv")" == "\"id\"$nl\"4\"" ]] && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: output file content"; }
# A pipe or device given as the output is written straight, never replaced by a file renamed
# over it (as root, -o /dev/null would otherwise turn /dev/null into a file).
mkfifo "$work/pipe"
for format in csv xlsx; do
  timeout 20 cat "$work/pipe" >"$work/from-pipe" &
  reader=$!
  check "output to a pipe ($format)" 0 "" timeout 20 "$cli" --format "$format" -o "$work/pipe" --columns 1 "$work/b.csv"
  wait "$reader"
  head -c 2 "$work/from-pipe" >>"$work/pipe-starts"
done
[[ -p "$work/pipe" && ! -e "$work/pipe.gridlark-partial" && "$(cat "$work/pipe-starts")" == '"iPK' ]] \
  && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: pipe output"; ls -la "$work"; }
# A pipe or a device as input is refused at once with a reason (a device such as /dev/zero never
# ends).
check "a pipe as input" 1 "" timeout 10 "$cli" "$work/pipe"
grep -q "^gridlark-cli: Cannot open file \"$work/pipe\": it is a pipe, not a file.$" "$work/stderr" \
  && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: pipe input message"; cat "$work/stderr"; }
check "a device as input" 1 "" timeout 10 "$cli" /dev/zero
grep -q '^gridlark-cli: Cannot open file "/dev/zero": it is a device, not a file.$' "$work/stderr" \
  && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: device input message"; cat "$work/stderr"; }
"$cli" --out-encoding UTF-8 --columns 1 "$work/b.csv" | head -c 3 | od -An -tx1 | grep -q 'ef bb bf' && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: UTF-8 mark"; }
"$cli" --out-encoding "Unicode (UTF-16LE)" --columns 1 "$work/b.csv" | head -c 4 | od -An -tx1 | grep -q 'ff fe 22 00' && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: UTF-16 mark"; }
# UTF-7 is written without a mark, as a code page is.
[[ "$("$cli" --out-encoding "Unicode (UTF-7)" --columns 2 "$work/a.csv" | iconv -f UTF-7 -t UTF-8)" == "\"name\"$nl\"Anna\"$nl\"Berg, Bao\"$nl\"Việt\"" ]] \
  && ! "$cli" --out-encoding "Unicode (UTF-7)" --columns 1 "$work/b.csv" | head -c 5 | grep -q '^+/v8-' \
  && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: UTF-7 without a mark"; }
[[ "$("$cli" --format json --out-encoding "Unicode (UTF-16LE)" --filter 1=3 --columns 2 "$work/a.csv" | iconv -f UTF-16 -t UTF-8)" == '[{"name":"Việt"}]' ]] \
  && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: JSON in UTF-16"; }
"$cli" --stats --search anna --columns 1 -o "$work/s.csv" "$work/a.csv" 2>"$work/stats"
grep -q '^rows in: 3$' "$work/stats" && grep -q '^rows out: 1$' "$work/stats" && grep -q '^load: [0-9.]* s$' "$work/stats" \
  && grep -q '^peak memory: [0-9]* MiB$' "$work/stats" && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: stats"; cat "$work/stats"; }
# Outputs are complete or absent, and a failure says what failed where.
mkdir "$work/folder.csv"
check "output over a folder" 1 "" "$cli" -o "$work/folder.csv" "$work/b.csv"
grep -q "^gridlark-cli: Cannot replace file \"$work/folder.csv\": Is a directory$" "$work/stderr" && [[ -d "$work/folder.csv" && ! -e "$work/folder.csv.gridlark-partial" ]] \
  && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: output over a folder"; cat "$work/stderr"; }
if [[ -e /dev/full ]]; then
  for tree in "" "--json-view tree"; do
    # shellcheck disable=SC2086
    check "a full disk ($tree)" 1 "" "$cli" $tree -o /dev/full "$work/j.json"
    grep -q '^gridlark-cli: Cannot write file "/dev/full": No space left on device$' "$work/stderr" \
      && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: full disk message"; cat "$work/stderr"; }
  done
fi
printf 'old' > "$work/tree.json"
check "a node written over a file" 0 "" "$cli" --json-view tree --tree-path "[1].a" -o "$work/tree.json" "$work/j.json"
[[ "$(cat "$work/tree.json")" == {\"a\":2} && ! -e "$work/tree.json.gridlark-partial" ]] \
  && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: node output"; cat "$work/tree.json"; }
# A termination signal while the output is written removes the temporary file.
awk 'BEGIN { print "id,name,qty"; for (i = 0; i < 1500000; i++) print i ",name " i "," i % 97 }' > "$work/long.csv"
"$cli" --format xlsx -o "$work/long.xlsx" "$work/long.csv" 2>/dev/null &
writer=$!
for _ in $(seq 400); do [[ -e "$work/long.xlsx.gridlark-partial" ]] && break; sleep 0.025; done
seen=no
[[ -e "$work/long.xlsx.gridlark-partial" ]] && seen=yes
kill -TERM "$writer"
wait "$writer"
[[ $seen == yes && ! -e "$work/long.xlsx.gridlark-partial" && ! -e "$work/long.xlsx" ]] \
  && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: partial output after SIGTERM (seen: $seen)"; ls "$work"; }
# An IPv6 bind address is printed in brackets (where this machine has IPv6 loopback).
if grep -q '^00000000000000000000000000000001 ' /proc/net/if_inet6 2>/dev/null; then
  "$cli" --serve 0 --bind ::1 "$work/b.csv" 2>"$work/serve" &
  server=$!
  for _ in $(seq 100); do grep -q serving "$work/serve" && break; sleep 0.05; done
  kill "$server"
  wait "$server"
  grep -q '^gridlark-cli: serving http://\[::1\]:[0-9]*/gridlark ' "$work/serve" \
    && pass=$((pass + 1)) || { fail=$((fail + 1)); echo "FAIL: IPv6 address"; cat "$work/serve"; }
fi
echo "cli: $pass passed, $fail failed"
[[ $fail -eq 0 ]]
