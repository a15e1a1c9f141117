/* Reference for the workbook benchmark: writes a CSV file (quoted fields allowed, one record a
 * line) as an XLSX workbook with libxlsxwriter in its constant-memory mode, every cell a number
 * when the whole text reads as one (strtod), else a string.
 *
 *     xlsxwriter_ref SOURCE.csv WORKBOOK.xlsx [MAX_ROWS]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xlsxwriter.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: xlsxwriter_ref SOURCE.csv WORKBOOK.xlsx [MAX_ROWS]\n");
        return 2;
    }
    long maxRows = argc > 3 ? atol(argv[3]) : 1048576;
    FILE* in = fopen(argv[1], "rb");
    if (!in) return 1;
    lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
    lxw_workbook* workbook = workbook_new_opt(argv[2], &options);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Sheet 1");
    char* line = NULL;
    size_t capacity = 0;
    ssize_t length;
    char* cell = malloc(1 << 20);
    long row = 0;
    while (row < maxRows && (length = getline(&line, &capacity, in)) > 0) {
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
        int column = 0;
        for (ssize_t i = 0; i <= length;) {
            size_t n = 0;
            if (line[i] == '"') {
                for (++i; i < length; ++i) {
                    if (line[i] == '"') {
                        if (line[i + 1] == '"') {
                            cell[n++] = '"';
                            ++i;
                        } else {
                            ++i;
                            break;
                        }
                    } else {
                        cell[n++] = line[i];
                    }
                }
            }
            for (; i < length && line[i] != ','; ++i) cell[n++] = line[i];
            cell[n] = 0;
            if (n > 0) {
                char* end = NULL;
                const double value = strtod(cell, &end);
                if (end && *end == 0) {
                    worksheet_write_number(sheet, (lxw_row_t)row, (lxw_col_t)column, value, NULL);
                } else {
                    worksheet_write_string(sheet, (lxw_row_t)row, (lxw_col_t)column, cell, NULL);
                }
            }
            ++column;
            ++i;  /* past the comma (or the end) */
        }
        ++row;
    }
    free(cell);
    free(line);
    fclose(in);
    return workbook_close(workbook) == LXW_NO_ERROR ? 0 : 1;
}
