#!/usr/bin/python3
"""Compares the cells of a workbook written by gridlark-cli --format xlsx with its source CSV.

    bench/xlsx_check.py SOURCE.csv WORKBOOK.xlsx
    bench/xlsx_check.py --libreoffice SOURCE.csv WORKBOOK.xlsx
    bench/xlsx_check.py [--libreoffice] --decimal-comma SOURCE.csv WORKBOOK.xlsx

Reads the workbook with openpyxl (Debian: python3-openpyxl) in read-only mode, or, with
--libreoffice, converts it to CSV with LibreOffice headless (which fails on a package it would
have to repair) and reads that; the source with Python's csv module. Every cell must hold the
source text, or the number it reads as (a number cell compares by value; with --decimal-comma
the source's comma is its decimal mark). Controls other than tab, line feed and carriage return
are the only characters a cell may lose. Prints the first differences and a summary; exits 1 on
any difference.
"""
import csv
import math
import os
import re
import subprocess
import sys
import tempfile


def as_number(text, decimal_comma):
    return float(text.replace(",", ".") if decimal_comma else text.replace(",", ""))


def numeric_match(text, number, decimal_comma):
    """Whether the number a reader shows is the value of the text: finite, and 0 only for a zero."""
    try:
        expected = as_number(text, decimal_comma)
    except ValueError:
        return False
    if not math.isfinite(number) or expected != number:
        return False
    return number != 0 or not re.search("[1-9]", re.split("[eE]", text)[0])


def same(text, value, decimal_comma=False):
    if value is None:
        return text == ""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return numeric_match(text, float(value), decimal_comma)
    kept = "".join(ch for ch in text if ch >= " " or ch in "\t\r\n")
    if isinstance(value, str) and value != kept:
        try:  # LibreOffice's CSV writes numbers in its own way (9.9 for 9.90)
            return numeric_match(text, float(value), decimal_comma)
        except ValueError:
            pass
    return str(value) == kept


def workbook_rows(workbook, libreoffice):
    if not libreoffice:
        import openpyxl

        sheet = openpyxl.load_workbook(workbook, read_only=True).worksheets[0]
        print(f"sheet {sheet.title!r}")
        yield from sheet.iter_rows(values_only=True)
        return
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["soffice", "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
                        "--outdir", folder, workbook], check=True, env={**os.environ, "HOME": folder},
                       stdout=subprocess.DEVNULL)
        converted = os.path.join(folder, os.path.splitext(os.path.basename(workbook))[0] + ".csv")
        with open(converted, newline="", encoding="utf-8") as f:
            yield from csv.reader(f)


def main():
    libreoffice = "--libreoffice" in sys.argv[1:-2]
    decimal_comma = "--decimal-comma" in sys.argv[1:-2]
    source, workbook = sys.argv[-2], sys.argv[-1]
    differences = 0
    rows = 0
    with open(source, newline="", encoding="utf-8") as f:
        for line, (expected, got) in enumerate(zip(csv.reader(f), workbook_rows(workbook, libreoffice)), start=1):
            rows += 1
            got = list(got) + [None] * (len(expected) - len(got))
            for column, (text, value) in enumerate(zip(expected, got), start=1):
                if value == "" and libreoffice:
                    value = None
                if not same(text, value, decimal_comma):
                    differences += 1
                    if differences <= 10:
                        print(f"row {line} column {column}: source {text!r}, workbook {value!r}")
    print(f"{rows} rows compared, {differences} differing cells")
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
