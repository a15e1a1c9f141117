#!/usr/bin/env bash
# Writes workbooks of awkward cells with gridlark-cli and reads them back with openpyxl and with
# LibreOffice headless (bench/xlsx_check.py): no cell may change. The cells: numbers with a
# decimal comma, values beyond a double, texts that look like the format's _xHHHH_ escape,
# carriage returns, tabs, markup characters, codes with leading
# zeros, long identifiers, four-byte characters.
#   bench/xlsx_awkward.sh [path/to/gridlark-cli]
# Needs python3-openpyxl and LibreOffice (libreoffice-calc-nogui) from Debian.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/release/src/cli/gridlark-cli}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%s\r\n' \
  'kind,text,number' \
  'escape,a_x000D_b,1' \
  'not an escape,_x00zz_ and _X000D_,3' \
  '"carriage return","one'$'\r''two",4' \
  '"tab","a'$'\t''b",6' \
  'markup,"<b>&amp;""q""</b>",7' \
  'beyond a double,1E400,8' \
  'below a double,-1e309,9' \
  'underflow,1e-400,10' \
  'subnormal,1e-310,11' \
  'large,1E308,12' \
  'code,007,13' \
  'identifier,1234567890123456,14' \
  'emoji,'$'\xF0\x9F\x98\x80''x,15' \
  'exponent,-2.5E3,16' >"$work/awkward.csv"

printf '%s\n' \
  'kind,value' \
  'comma,"1,5"' \
  'comma,"10,25"' \
  'comma,"-0,75"' \
  'two commas,"1,234,5"' \
  'whole,42' >"$work/comma.csv"

# Each reader has a limit of its own, so these cells are checked by the other alone: LibreOffice
# holds no carriage return before a line feed in a cell (its own CSV import makes "one\r\ntwo"
# "one\ntwo"), and openpyxl 3.0.9 reads shared strings by deleting every "x005F_" instead of
# decoding the escapes, which loses the text "_x005F_" itself.
printf '%s\r\n' 'kind,text' '"CR LF","one'$'\r\n''two"' >"$work/crlf.csv"
printf '%s\r\n' 'kind,text' 'escape of the underscore,_x0041__x005F_' 'escape of an escape,a_x005F_x000D_b' \
  >"$work/underscore.csv"

status=0
check() {  # what, check options, source, workbook[, readers]
  local what="$1" options="$2" source="$3" workbook="$4" readers="${5:-openpyxl libreoffice}"
  for reader in $readers; do
    local flag=""
    [[ $reader == libreoffice ]] && flag="--libreoffice"
    # shellcheck disable=SC2086
    if out=$(/usr/bin/python3 "$here/xlsx_check.py" $flag $options "$source" "$workbook" 2>&1); then
      echo "$what, $reader: $(tail -1 <<<"$out")"
    else
      echo "$what, $reader: FAILED"
      echo "$out"
      status=1
    fi
  done
}

"$cli" --format xlsx -o "$work/awkward.xlsx" "$work/awkward.csv"
check "awkward texts and numbers" "" "$work/awkward.csv" "$work/awkward.xlsx"
"$cli" --decimal comma --format xlsx -o "$work/comma.xlsx" "$work/comma.csv"
check "decimal comma" "--decimal-comma" "$work/comma.csv" "$work/comma.xlsx"
"$cli" --format xlsx -o "$work/crlf.xlsx" "$work/crlf.csv"
check "CR LF in a cell" "" "$work/crlf.csv" "$work/crlf.xlsx" openpyxl
"$cli" --format xlsx -o "$work/underscore.xlsx" "$work/underscore.csv"
check "the text _x005F_" "" "$work/underscore.csv" "$work/underscore.xlsx" libreoffice
exit $status
