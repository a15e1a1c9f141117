#!/usr/bin/python3
"""Compares the cells of a workbook written by gridlark-cli --format xlsx with its source CSV.

    bench/xlsx_check.py SOURCE.csv WORKBOOK.xlsx

Reads the workbook with openpyxl (Debian: python3-openpyxl) in read-only mode and the CSV with
Python's csv module; every cell must hold the source text, or the number it reads as (a number
cell compares by value). Prints the first differences and a summary; exits 1 on any difference.
"""
import csv
import sys

import openpyxl


def same(text, value):
    if value is None:
        return text == ""
    if isinstance(value, (int, float)):
        try:
            return float(text.replace(",", "")) == float(value)
        except ValueError:
            return False
    kept = "".join(ch for ch in text if ch >= " " or ch in "\r\n")
    return str(value) == kept


def main():
    source, workbook = sys.argv[1], sys.argv[2]
    sheet = openpyxl.load_workbook(workbook, read_only=True).worksheets[0]
    differences = 0
    rows = 0
    with open(source, newline="", encoding="utf-8") as f:
        for line, (expected, got) in enumerate(zip(csv.reader(f), sheet.iter_rows(values_only=True)), start=1):
            rows += 1
            got = list(got) + [None] * (len(expected) - len(got))
            for column, (text, value) in enumerate(zip(expected, got), start=1):
                if not same(text, value):
                    differences += 1
                    if differences <= 10:
                        print(f"row {line} column {column}: source {text!r}, workbook {value!r}")
    print(f"{rows} rows compared, {differences} differing cells, sheet {sheet.title!r}")
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
