#!/usr/bin/python3
"""Compares the cells of a workbook written by gridlark-cli --format xlsx with its source CSV.

    bench/xlsx_check.py SOURCE.csv WORKBOOK.xlsx
    bench/xlsx_check.py --libreoffice SOURCE.csv WORKBOOK.xlsx

Reads the workbook with openpyxl (Debian: python3-openpyxl) in read-only mode, or, with
--libreoffice, converts it to CSV with LibreOffice headless (which fails on a package it would
have to repair) and reads that; the source with Python's csv module. Every cell must hold the
source text, or the number it reads as (a number cell compares by value). Prints the first
differences and a summary; exits 1 on any difference.
"""
import csv
import os
import subprocess
import sys
import tempfile


def same(text, value):
    if value is None:
        return text == ""
    if isinstance(value, (int, float)):
        try:
            return float(text.replace(",", "")) == float(value)
        except ValueError:
            return False
    if isinstance(value, str) and value != text:
        try:  # LibreOffice's CSV writes numbers in its own way (9.9 for 9.90)
            return float(text.replace(",", "")) == float(value)
        except ValueError:
            pass
    kept = "".join(ch for ch in text if ch >= " " or ch in "\r\n")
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
    libreoffice = sys.argv[1] == "--libreoffice"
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
                if not same(text, value):
                    differences += 1
                    if differences <= 10:
                        print(f"row {line} column {column}: source {text!r}, workbook {value!r}")
    print(f"{rows} rows compared, {differences} differing cells")
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
