#include "core/export/delimited_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "core/export/control_action.h"
#include "core/export/row_blocks.h"
#include "core/export/tabbed_text.h"
#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"
#include "core/reading/preamble.h"
#include "support/table_fixture.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gridlark {
namespace {

using Rows = std::vector<std::int64_t>;

std::string csv(Table& t, const Rows& rows, const std::vector<int>& cols, const Encoding* enc = nullptr) {
    StringSink sink;
    EXPECT_TRUE(exportToCSV(t, rows, cols, {}, nullptr, sink, enc));
    return sink.bytes;
}

// Texts of every length up to well past the short copies, each cut from another place of a
// buffer of distinct bytes, come out whole and in order.
TEST(FormatBuffer, AppendsTextsOfEveryLength) {
    std::string source;
    for (int i = 0; i < 200; ++i) source += static_cast<char>(' ' + i % 90);
    FormatBuffer out;
    std::string expected;
    for (std::size_t n = 0; n <= 70; ++n) {
        const std::string_view text = std::string_view(source).substr(n % 13, n);
        out.append(text);
        expected += text;
        out.push_back('|');
        expected += '|';
    }
    EXPECT_EQ(out.view(), expected);
}

TEST(DelimitedWriter, CsvQuotesEveryFieldInViewOrder) {
    auto t = test::makeTable({"id,name", "1,a", "2,b"});
    EXPECT_EQ(csv(*t, t->filterWithSortIndex(nullptr), {0, 1}), "\"id\",\"name\"\r\n\"1\",\"a\"\r\n\"2\",\"b\"");
    // A column dragged to the front is written first; a hidden one not at all.
    EXPECT_EQ(csv(*t, {0, 2}, {1}), "\"name\"\r\n\"b\"");
    EXPECT_EQ(csv(*t, {0, 2, 1}, {1, 0}), "\"name\",\"id\"\r\n\"b\",\"2\"\r\n\"a\",\"1\"");

    auto noHeader = test::makeTable({"1,a", "2,b"}, false);
    EXPECT_EQ(csv(*noHeader, noHeader->filterWithSortIndex(nullptr), {0, 1}), "\"1\",\"a\"\r\n\"2\",\"b\"");
}

// Rows in another order than the table's (a sorted view) are written in that order, formatted
// on several threads a touched run at a time: the lines must be the ones of file order, moved;
// in UTF-16 too, with quotes doubled and a row repeated.
TEST(DelimitedWriter, RowsOutOfTableOrderKeepTheirLines) {
    std::vector<std::string> lines{"id,text"};
    for (int i = 0; i < 5000; ++i) lines.push_back(std::to_string(i) + ",\"v" + std::to_string(i % 7) + " \"\"q\"\"\"");
    auto t = test::makeTable(lines);
    Rows shuffled{0};
    for (std::int64_t r = 5000; r >= 1; r -= 2) shuffled.push_back(r);
    for (std::int64_t r = 1; r <= 5000; r += 2) shuffled.push_back(r);
    shuffled.push_back(5);  // a row twice
    for (const Encoding* enc : {static_cast<const Encoding*>(nullptr), &cachedEncoding(1200)}) {
        std::string expected;
        for (std::size_t i = 0; i < shuffled.size(); ++i) {
            expected += csv(*t, {shuffled[i]}, {1, 0}, enc);
            if (i + 1 < shuffled.size()) expected += enc ? std::string("\r\0\n\0", 4) : std::string("\r\n");
        }
        EXPECT_TRUE(csv(*t, shuffled, {1, 0}, enc) == expected);
    }
}

TEST(DelimitedWriter, ExportDecodesRowsOnceForTheGridToo) {
    auto t = test::makeTable({"a,b", "1,2", "3,4"});
    EXPECT_FALSE(t->store().isDecoded(2));  // never shown
    csv(*t, {0, 1, 2}, {0, 1});
    EXPECT_TRUE(t->store().isDecoded(2));  // the grid now reads its cells without splitting again
    std::string scratch;
    EXPECT_EQ(t->cell(2, 1, scratch), "4");
}

TEST(DelimitedWriter, QuotesEmptyFieldsLineBreaksAndFileNames) {
    auto t = test::makeTable({"note,x", "\"say \"\"hi\"\"\",", "\"two\nlines\",\"a,b\""}, true, true, true);
    EXPECT_EQ(csv(*t, {0, 1, 2}, {0, 1, 2}),
              "\"note\",\"x\",\"FileName\"\r\n\"say \"\"hi\"\"\",\"\",\"part1.csv\"\r\n"
              "\"two\nlines\",\"a,b\",\"part1.csv\"");
}

// Quotes are doubled wherever they stand in long fields too: first, last, on either side of a
// sixteen-byte border, several in a row.
TEST(DelimitedWriter, DoublesQuotesAnywhereInLongFields) {
    const std::string cells[] = {"\"0123456789abcd\"\"0123456789abcdef\"", "0123456789abcdefghijklmnopqrstu\"",
                                 std::string(40, 'x'), std::string(33, '"')};
    for (const std::string& cell : cells) {
        SCOPED_TRACE(cell);
        std::string line = "\"";
        std::string expected = "\"";
        for (char c : cell) {
            line += c == '"' ? "\"\"" : std::string(1, c);
            expected += c == '"' ? "\"\"" : std::string(1, c);
        }
        line += "\"";
        expected += "\"";
        auto t = test::makeTable({line}, false);
        std::string scratch;
        ASSERT_EQ(t->cell(0, 0, scratch), cell);
        EXPECT_EQ(csv(*t, {0}, {0}), expected);
        std::string appended = "x";
        appendQuoted(appended, cell);
        EXPECT_EQ(appended, "x" + expected);
    }
}

// A page of memory followed by one that cannot be read (where the system allows): bytes placed
// at its end show whether a reader stops at them.
struct GuardedPage {
    static constexpr std::size_t kPage = 4096;
    GuardedPage() {
#if defined(__linux__)
        void* mapped = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        page = static_cast<char*>(mapped);
        if (mprotect(page + kPage, kPage, PROT_NONE) != 0) {
            munmap(page, 2 * kPage);
            page = nullptr;
        }
#else
        page = static_cast<char*>(std::aligned_alloc(kPage, 2 * kPage));
#endif
    }
    ~GuardedPage() {
#if defined(__linux__)
        if (page) munmap(page, 2 * kPage);
#else
        std::free(page);
#endif
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;
    char* page = nullptr;
};

// Short cells are copied in one 16-byte move when they hold no quote: every length up to past
// that, with a quote at each place or none, followed in the row by quotes (which the move reads
// and must not take for the cell's), and the same cells ending right at the end of a page that
// is followed by one that cannot be read (the move must not reach it).
TEST(DelimitedWriter, ShortCellsWithAndWithoutQuotes) {
    const GuardedPage guarded;
    ASSERT_NE(guarded.page, nullptr);
    char* const pages = guarded.page;
    for (std::size_t n = 0; n <= 17; ++n) {
        for (std::size_t q = 0; q <= n; ++q) {  // q == n: no quote
            std::string cell(n, 'a');
            if (q < n) cell[q] = '"';
            SCOPED_TRACE(cell);
            std::string quoted = "\"";
            for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            quoted += "\"";
            auto t = test::makeTable(
                {quoted + ",\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\""}, false);
            EXPECT_EQ(csv(*t, {0}, {0}), quoted);
            // From the row's own bytes: the unquoted cell, followed by its separator and quotes.
            auto plain = test::makeTable({cell.find('"') == std::string::npos ? cell + ",\"\"\"\"" : quoted}, false);
            EXPECT_EQ(csv(*plain, {0}, {0}), quoted);
            char* atEnd = pages + GuardedPage::kPage - n;  // the cell's last byte is its page's last
            std::memcpy(atEnd, cell.data(), n);
            std::string appended;
            appendQuoted(appended, std::string_view(atEnd, n));
            EXPECT_EQ(appended, quoted);
        }
    }
}

// Cells read by the quote rule (stray quotes kept, text after a closing quote kept, a quote that
// never closed read as a character) come back unchanged when the export is read again.
TEST(DelimitedWriter, StrayQuoteCellsRoundTrip) {
    const std::vector<std::string> lines{"id,name", "1,12\" pizza", "2,\"ab\"cd", "3,\"\"\"x\"\"\"", "4,\"open"};
    auto t = test::makeTable(lines, true, false);
    const std::string written = csv(*t, t->filterWithSortIndex(nullptr), {0, 1});
    std::vector<std::string> back;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = written.find("\r\n", start);
        back.push_back(written.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    auto again = test::makeTable(back, true, false);
    ASSERT_EQ(again->storedRows(), t->storedRows());
    std::string a, b;
    for (std::int64_t r = 0; r < t->storedRows(); ++r) {
        for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(again->cell(r, c, a), t->cell(r, c, b)) << r << "," << c;
    }
    EXPECT_EQ(t->cell(1, 1, a), std::string_view("12\" pizza"));
    EXPECT_EQ(t->cell(2, 1, a), std::string_view("abcd"));
    EXPECT_EQ(t->cell(3, 1, a), std::string_view("\"x\""));
    EXPECT_EQ(t->cell(4, 1, a), std::string_view("\"open"));
}

// With every column in table order, a row of UTF-8 text without a quote is written from its
// line alone, any other row cell by cell. Either way each row must come out as the cells the grid
// shows, each in quotes with its quotes doubled, the cells a short row lacks empty: rows of every
// kind mixed, in CSV and TXT, with an edit, with the last column left out (a row may then have
// more fields than are written) and with the file-name column.
TEST(DelimitedWriter, WholeLinesWriteTheCellsTheGridShows) {
    std::mt19937 rng(3);
    // The first four hold no quote; the rest quoted fields (doubled quotes, a separator inside),
    // a quote inside a field without quotes, two never closed, text after a closing quote.
    const std::string pieces[] = {"x",
                                  "",
                                  "h\xC3\xA9llo w",
                                  "caf\xE9",
                                  "\"q,r\"",
                                  "12\" x",
                                  "\"a\"\"b\"",
                                  "tab\there",
                                  "\"\"",
                                  "\"open",
                                  "\"u\"\"",
                                  "\"x\"y",
                                  std::string(40, 'l'),
                                  "\"" + std::string(20, 'm') + ",\"\"\""};
    std::vector<std::string> lines{"a,b,c,d"};
    for (int i = 0; i < 400; ++i) {
        std::string line;
        const int fields = 1 + static_cast<int>(rng() % 4);
        // Every other line without a quote, but for a run of lines that all start with a quoted
        // field (after which no line is tried as a quote-free one for a while).
        const bool quoted = i >= 200 && i < 240;
        for (int f = 0; f < fields; ++f) {
            if (f) line += ',';
            line += quoted && f == 0 ? pieces[4] : pieces[rng() % (i % 2 ? std::size(pieces) : 4)];
        }
        lines.push_back(line);
    }
    struct Case {
        const char* name;
        bool txt;
        bool edit;
        bool fileColumn;
        std::vector<int> columns;
        const char* header = "a,b,c,d";
    };
    const Case cases[] = {
        {"csv", false, false, false, {0, 1, 2, 3}},
        {"txt", true, false, false, {0, 1, 2, 3}},
        {"an edit", false, true, false, {0, 1, 2, 3}},
        {"last column left out", false, false, false, {0, 1, 2}},
        // Rows split while the export runs (as before the full pass ends) may be wider than the
        // header that made the columns: those go out cell by cell, their extra cells left out.
        {"rows wider than the header", false, false, false, {0, 1, 2}, "a,b,c"},
        {"file-name column", false, false, true, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines[0] = c.header;
        auto t = test::makeTable(lines, true, false, c.fileColumn);
        if (c.edit) t->setCell(7, 1, "edited, \"cell\"");
        Rows rows;
        for (std::int64_t r = 0; r < t->storedRows(); ++r) rows.push_back(r);
        StringSink sink;
        ASSERT_TRUE(c.txt ? exportToTXT(*t, rows, c.columns, {}, nullptr, sink, nullptr)
                          : exportToCSV(*t, rows, c.columns, {}, nullptr, sink, nullptr));
        std::string expected, scratch;
        for (const std::int64_t r : rows) {
            for (std::size_t k = 0; k < c.columns.size(); ++k) {
                if (k) expected += c.txt ? '\t' : ',';
                const auto col = static_cast<std::size_t>(c.columns[k]);
                const std::string text(col == 4 ? std::string_view(r == 0 ? "FileName" : "part1.csv")
                                                : t->cell(r, col, scratch));
                expected += '"';
                for (const char ch : text) expected += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                expected += '"';
            }
            if (r + 1 < t->storedRows()) expected += "\r\n";
        }
        EXPECT_EQ(sink.bytes, expected);
    }
}

// A line written whole is read sixteen bytes at a time, never past its end: every length up to
// past two blocks, with separators anywhere, its last byte the last of a readable page; its
// fields as they are or each in quotes (which write the same).
TEST(DelimitedWriter, WholeLinesEndingAtAPage) {
    const GuardedPage guarded;
    ASSERT_NE(guarded.page, nullptr);
    char* const pages = guarded.page;
    for (std::size_t n = 0; n <= 40; ++n) {
        for (std::size_t step : {std::size_t{3}, std::size_t{7}, std::size_t{16}}) {
            for (const bool quoted : {false, true}) {
                std::string plain(n, 'x');
                std::size_t fields = 1;
                for (std::size_t i = step / 2; i < n && fields < 4; i += step, ++fields) plain[i] = ',';
                std::string line = plain;
                if (quoted) {
                    line = "\"";
                    for (const char c : plain) line += c == ',' ? std::string("\",\"") : std::string(1, c);
                    line += '"';
                }
                SCOPED_TRACE(line);
                char* atEnd = pages + GuardedPage::kPage - line.size();
                std::memcpy(atEnd, line.data(), line.size());
                auto t = test::makeTable({"a,b,c,d"}, true, false);
                t->addRowInPlace(std::string_view(atEnd, line.size()), kCodePageUtf8);
                std::string expected = "\"a\",\"b\",\"c\",\"d\"\r\n\"";
                for (const char c : plain) expected += c == ',' ? std::string("\",\"") : std::string(1, c);
                expected += '"';
                for (std::size_t k = fields; k < 4; ++k) expected += ",\"\"";
                EXPECT_EQ(csv(*t, {0, 1}, {0, 1, 2, 3}), expected);
            }
        }
    }
}

TEST(DelimitedWriter, TxtQuotesOnlyDelimitedSources) {
    auto delimited = test::makeTable({"a,b", "1,2"});
    StringSink sink;
    ASSERT_TRUE(exportToTXT(*delimited, Rows{0, 1}, {0, 1}, {}, nullptr, sink, nullptr));
    EXPECT_EQ(sink.bytes, "\"a\"\t\"b\"\r\n\"1\"\t\"2\"");

    auto freeText = test::makeTable({"one, \"two\"", "three"}, false, true, false, 0);
    StringSink plain;
    ASSERT_TRUE(exportToTXT(*freeText, Rows{0, 1}, {0}, {}, nullptr, plain, nullptr));
    EXPECT_EQ(plain.bytes, "one, \"two\"\r\nthree");
}

TEST(DelimitedWriter, EncodingsEmptyInputsAndErrors) {
    auto t = test::makeTable({"h", "\xC3\xA9"});
    EXPECT_EQ(csv(*t, {1}, {0}), "\"\xC3\xA9\"");  // UTF-8, no mark
    EXPECT_EQ(csv(*t, {1}, {0}, &cachedEncoding(kCodePageUtf16LE)), std::string("\"\0\xE9\0\"\0", 6));
    EXPECT_EQ(csv(*t, {1}, {0}, &cachedEncoding(1252)), "\"\xE9\"");
    // Vietnamese in Windows-1258: letters the code page lacks are written as base letter plus
    // combining tone mark (ệ -> EA F2), the rest as their own bytes (à E0, Đ D0, ơ F5).
    auto vi = test::makeTable({"h", "Vi\xE1\xBB\x87t \xC3\xA0\xC4\x90\xC6\xA1"});
    EXPECT_EQ(csv(*vi, {1}, {0}, &cachedEncoding(1258)), "\"Vi\xEA\xF2t \xE0\xD0\xF5\"");
    EXPECT_EQ(csv(*t, {}, {0}), "");  // no rows: nothing, and true
    StringSink sink;
    EXPECT_FALSE(exportToCSV(*t, Rows{0, 1}, {}, {}, nullptr, sink, nullptr));  // no visible column
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_THROW(exportToCSV(*t, Rows{0, 9}, {0}, {}, nullptr, sink, nullptr), std::runtime_error);
}

// Progress comes after each block of rows written; a stop set there ends the export with those
// lines and nothing after them.
TEST(DelimitedWriter, StopKeepsOnlyWrittenWholeLines) {
    std::vector<std::string> lines{"n"};
    for (int i = 0; i < 20000; ++i) lines.push_back(std::to_string(i) + std::string(20, 'x'));
    auto t = test::makeTable(lines);
    ControlAction control;
    StringSink sink;
    std::int64_t reported = 0;
    int reports = 0;
    const auto progress = [&](std::int64_t done, std::int64_t total, std::uint8_t state) {
        EXPECT_EQ(state, 2);
        EXPECT_EQ(total, 20001);
        EXPECT_GT(done, reported);
        reported = done;
        ++reports;
        if (done >= 8000) control.setStop(true);
    };
    EXPECT_FALSE(exportToCSV(*t, t->filterWithSortIndex(nullptr), {0}, progress, &control, sink, nullptr));
    EXPECT_GE(reports, 2);
    EXPECT_LT(reported, 16000);
    ASSERT_FALSE(sink.bytes.empty());
    EXPECT_EQ(sink.bytes.substr(sink.bytes.size() - 2), "\r\n");                  // ends after a whole line
    EXPECT_EQ(std::count(sink.bytes.begin(), sink.bytes.end(), '\n'), reported);  // the lines reported
    const std::string full = csv(*t, t->filterWithSortIndex(nullptr), {0});
    EXPECT_EQ(full.compare(0, sink.bytes.size(), sink.bytes), 0);  // a prefix of the whole export
}

TEST(ControlAction, StopPauseCancelAndTimeout) {
    ControlAction free;
    EXPECT_TRUE(free.checkContinue());
    free.setStop(true);
    EXPECT_FALSE(free.checkContinue());

    std::atomic<bool> cancel{false};
    ControlAction job(&cancel);
    EXPECT_TRUE(job.checkContinue());
    cancel = true;
    EXPECT_FALSE(job.checkContinue());
    cancel = false;

    job.setPause(true);
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        job.setPause(false);
    });
    EXPECT_TRUE(job.continueJob(1, 0));
    resume.join();
    EXPECT_GE(job.timeWait(), 40u);

    job.setPause(true);
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        job.setStop(true);
    });
    EXPECT_FALSE(job.continueJob(1, 0));
    stop.join();

    ControlAction paused;
    paused.setPause(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(paused.continueJob(5, 1));  // gives up after the time limit, not stopped
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

// Rows copied as text: TAB between cells, a cell with a TAB quoted with inner quotes doubled,
// NUL as a space, CR LF after every line; the HTML form escapes every text.
TEST(TabbedText, LinesAndHtml) {
    std::string out;
    appendTabbedLine(out, {"a", "b\tc", "say \"hi\""});
    appendTabbedLine(out, {std::string("n\0l", 3), "", "q\t\"x\""});
    appendTabbedLine(out, {});
    EXPECT_EQ(out, "a\t\"b\tc\"\tsay \"hi\"\r\nn l\t\t\"q\t\"\"x\"\"\"\r\n\r\n");
    std::string html(htmlTableStart());
    appendHtmlRow(html, {"Name", "A&B"}, true);
    appendHtmlRow(html, {"<x>", "\"y\""}, false);
    html += htmlTableEnd();
    EXPECT_NE(html.find("<tr><th>Name</th><th>A&amp;B</th></tr>"), std::string::npos) << html;
    EXPECT_NE(html.find("<tr><td>&lt;x&gt;</td><td>&quot;y&quot;</td></tr>"), std::string::npos) << html;
    EXPECT_NE(html.find("charset=utf-8"), std::string::npos);
    EXPECT_LT(html.find("</tr>"), html.find("</table>"));
}

}  // namespace
}  // namespace gridlark
