#include "core/table/load_sources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "core/reading/preamble.h"
#include "core/reading/text_file.h"
#include "core/table/table.h"
#include "support/temp_folder.h"

namespace gridlark {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class LoadSourcesTest : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& bytes) { return folder_.write(name, bytes); }
    test::TempFolder folder_{"gridlark_load_"};
    const fs::path& dir_ = folder_.path();
};

// Records what the load reports; builds columns as a caller without a window does.
class Recorder final : public DirectLoadObserver {
public:
    using DirectLoadObserver::DirectLoadObserver;
    void statusText(int panel, const std::string& text) override {
        std::lock_guard lock(mutex_);
        texts[panel].push_back(text);
    }
    void readError(const std::string& message) override { errors.push_back(message); }

    std::map<int, Strings> texts;
    Strings errors;

private:
    std::mutex mutex_;
};

// Every data row as its cells joined by '|' (the file-name cell included).
Strings rows(Table& t) {
    Strings out;
    std::vector<std::string_view> cells;
    std::vector<std::string> scratch;
    for (std::int64_t r = t.hasHeaderRow() ? 1 : 0; r < t.storedRows(); ++r) {
        t.rowCells(r, cells, scratch);
        std::string line;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c) line += '|';
            line += cells[c];
        }
        out.push_back(line);
    }
    return out;
}

// One load into a table of its own, with what it reported.
struct Load {
    Table table;
    Recorder recorder{table};
    LoadResult run(const LoadRequest& request, bool cancelled = false) {
        std::atomic<bool> cancel{cancelled};
        return loadSources(table, request, cancel, recorder);
    }
};

LoadRequest requestOf(Strings files) {
    LoadRequest request;
    request.files = std::move(files);
    return request;
}

// A load's sources are read on threads that end with the load (further sources on threads of
// their own, the first on the caller's, here a worker's, as in the program): files rewritten,
// cut or appended to afterwards hold their writers only for moments and change no row.
TEST_F(LoadSourcesTest, LoadedRowsStayWhenTheirFilesChangeAfterTheLoad) {
    Strings files;
    for (int f = 0; f < 3; ++f) {
        std::string bytes = "id,name\n";
        for (int i = 0; i < 3000; ++i) bytes += std::to_string(f * 10000 + i) + ",name " + std::to_string(i) + "\n";
        files.push_back(file("s" + std::to_string(f) + ".csv", bytes));
    }
    Load load;
    std::thread([&] { load.run(requestOf(files)); }).join();
    ASSERT_EQ(load.table.storedRows(), 9001);
    const Strings before = rows(load.table);
    const auto started = std::chrono::steady_clock::now();
    const std::string command =
        "printf 'x,y\\n' > '" + files[0] + "' && : > '" + files[1] + "' && printf '1,z\\n' >> '" + files[2] + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(rows(load.table), before);
}

// The rules of one load of several sources: which lines count, how further sources join, which
// source is JSON, what the file-name column says.
TEST_F(LoadSourcesTest, FurtherSourcesJoinByTheAppendRules) {
    const std::string a = file("a.csv", "id,name\n1,x\n2,y\n");
    const std::string b = file("b.csv", "ID,NAME\n3,z\n");
    const std::string jsonContent = file("c.csv", R"([{"id":4,"name":"w"},{"id":5}])");
    const std::string jsonNamed = file("d.json", "[[6,\"v\"]]");
    const std::string textNamedJson = file("e.json", "id,name\n7,u\n");
    const std::string empty = file("f.csv", "");
    const std::string headerOnly = file("g.csv", "id,name\n");
    const std::string utf16 = file("h.csv", std::string("\xFF\xFE"
                                                        "i\0d\0,\0n\0\n\0"
                                                        "8\0,\0\xE9\0\n\0",
                                                        18));
    const std::string jsonFirst = file("j.json", R"({"rows":[{"id":1,"name":"p"}]})");

    struct Case {
        const char* what;
        Strings files;
        SourceType type;
        bool tableHadData;
        bool fileColumn;
        Strings rows;
        bool readError = false;  // a source failed to read (its rows are missing, the load went on)
    };
    const Case cases[] = {
        {"further text sources drop their first line",
         {a, b},
         SourceType::stUnknown,
         false,
         false,
         {"1|x", "2|y", "3|z"}},
        {"the first line repeats the header when the table had data",
         {a},
         SourceType::stUnknown,
         true,
         false,
         {"1|x", "2|y"}},
        {"JSON found by content joins by position",
         {a, jsonContent},
         SourceType::stUnknown,
         false,
         false,
         {"1|x", "2|y", "4|w", "5"}},
        {"with a chosen type, the extension decides: .json is JSON",
         {a, jsonNamed},
         SourceType::stCSV,
         false,
         false,
         {"1|x", "2|y", "6|v"}},
        {"with a chosen type, JSON content under .csv is text",
         {a, jsonContent},
         SourceType::stCSV,
         false,
         false,
         {"1|x", "2|y"}},
        {"with Unknown, text under .json is read as JSON: an error, not rows",
         {a, textNamedJson},
         SourceType::stUnknown,
         false,
         false,
         {"1|x", "2|y"},
         true},
        {"empty and header-only sources add nothing",
         {a, empty, headerOnly, b},
         SourceType::stUnknown,
         false,
         false,
         {"1|x", "2|y", "3|z"}},
        {"a further source is decoded by its mark",
         {a, utf16},
         SourceType::stUnknown,
         false,
         false,
         {"1|x", "2|y", "8|\xC3\xA9"}},
        {"the file-name column names each row's source",
         {a, b},
         SourceType::stUnknown,
         false,
         true,
         {"1|x|a.csv", "2|y|a.csv", "3|z|b.csv"}},
        {"a JSON first source with a text source after it",
         {jsonFirst, b},
         SourceType::stUnknown,
         false,
         false,
         {"1|p", "3|z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load load;
        LoadRequest request = requestOf(c.files);
        request.info.addColumnOrder = false;
        request.info.addColumnFileName = c.fileColumn;
        request.info.autoFindArrayJSON = true;
        request.sourceType = c.type;
        request.tableHadData = c.tableHadData;
        load.table.setDataInfo(request.info);
        if (c.tableHadData) {  // rows of an earlier load of the same header
            load.table.setActiveFileName("earlier.csv");
            load.table.addRow("id,name");
            load.table.addColumns(0);
        }
        const LoadResult result = load.run(request);
        EXPECT_EQ(rows(load.table), c.rows);
        EXPECT_EQ(load.recorder.errors.empty(), !c.readError);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.sourcesProcessed, static_cast<int>(c.files.size()));
        std::uint64_t bytes = 0;
        for (const auto& f : c.files) bytes += fs::file_size(f);
        EXPECT_EQ(result.bytes, bytes);
        EXPECT_EQ(load.recorder.texts[1].front(), "[1/" + std::to_string(c.files.size()) +
                                                      "] Processing file: " + fs::path(c.files[0]).filename().string());
    }
}

// The first source is read in the chosen encoding, alone or with others; further sources go by
// their own mark (UTF-8 without one).
TEST_F(LoadSourcesTest, TheChosenEncodingAppliesToTheFirstSource) {
    const std::string latin = file("latin.csv", "name\ncaf\xE9\n");
    const std::string other = file("other.csv", "name\nth\xC3\xA9\n");
    struct Case {
        Strings files;
        Strings rows;
    } cases[] = {
        {{latin}, {"caf\xC3\xA9"}},
        {{latin, other}, {"caf\xC3\xA9", "th\xC3\xA9"}},
    };
    for (const Case& c : cases) {
        Load load;
        LoadRequest request = requestOf(c.files);
        request.codePage = 1252;
        const LoadResult result = load.run(request);
        EXPECT_EQ(load.recorder.texts[5], Strings{"Windows-1252      "});
        EXPECT_EQ(result.firstCodePage, 1252);
        EXPECT_EQ(rows(load.table), c.rows);
    }
}

// What stops a load before it starts is thrown; faults while reading are reported and the rows
// before them stay; a cancel ends the load with what was read.
TEST_F(LoadSourcesTest, FailuresFaultsAndCancel) {
    const std::string a = file("a.csv", "id\n1\n2\n");
    const std::string broken = file("broken.json", R"([{"id":3},{"id" 4}])");
    const std::string missing = (dir_ / "missing.csv").string();

    for (const Strings& files : {Strings{missing}, Strings{a, missing}}) {
        Load load;
        EXPECT_THROW(load.run(requestOf(files)), std::exception);
        EXPECT_EQ(load.table.storedRows(), 0);
    }
    {
        Load load;
        LoadRequest request = requestOf({file("t.json", "[1]")});
        request.info.setJSONViewType(JSONViewType::jvTree);
        try {
            load.run(request);
            ADD_FAILURE() << "a JSON tree load must not start (the window indexes files itself)";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind("The Tree view shows JSON files;", 0), 0u) << e.what();
        }
    }
    {
        Load load;
        const LoadResult result = load.run(requestOf({a, broken}));
        ASSERT_EQ(load.recorder.errors.size(), 1u);
        EXPECT_EQ(load.recorder.errors[0].rfind("Invalid JSON at byte ", 0), 0u) << load.recorder.errors[0];
        EXPECT_EQ(rows(load.table), (Strings{"1", "2", "3"}));
        EXPECT_FALSE(result.cancelled);
    }
    {
        Load load;
        const LoadResult result = load.run(requestOf({a, a}), true);
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(load.table.storedRows(), 0);
    }
}

// A large text is cut in parts on every core at once, each part from a line start guessed
// without knowing the quotes before it. Whether each guess holds or not (quoted fields over line
// ends near the cuts, stray quotes), the table must get the rows a single reader gives, in its
// order, with the same count of unclosed quotes; appending (the first line dropped) alike.
TEST_F(LoadSourcesTest, PartsGiveTheRowsOfOneReader) {
    std::mt19937 rng(7);
    // Windows-1252 bytes (not UTF-8) among the UTF-8 ones: their rows are read as the splitter
    // reads them, never as settled UTF-8.
    const std::string fields[] = {"abc",    "\"x,y\"", "\"l\nm\"", "\"l\r\n\nm,\"", "\"a\"\"b\"",
                                  "12\" x", "\"q\"r",  "",         "caf\xe9",       "Vi\xe1\xbb\x87t"};
    for (int i = 0; i < 60; ++i) {
        std::string text = "h1,h2,h3\n";
        const std::size_t length = 200 + rng() % 4000;
        while (text.size() < length) {
            text += fields[rng() % (i % 2 ? std::size(fields) : 2)];  // every other text plain
            text += rng() % 3 == 0 ? (rng() % 2 ? "\n" : "\r\n") : ",";
        }
        text += "\n\"never closed,x\n";  // an unclosed quote in the last part
        const std::string path = file("p" + std::to_string(i) + ".csv", text);
        SCOPED_TRACE(text);
        LoadRequest request = requestOf({path});
        request.info.separator = ',';
        request.tableHadData = i % 4 == 3;
        // Every third text read as Windows-1252: its rows are split as they are read too.
        const int codePage = i % 3 == 2 ? 1252 : kCodePageUtf8;
        request.codePage = codePage;
        Load whole, cut;
        const LoadResult one = whole.run(request);
        request.partsFrom = 64;
        const LoadResult parts = cut.run(request);
        ASSERT_TRUE(whole.recorder.errors.empty());
        ASSERT_TRUE(cut.recorder.errors.empty());
        EXPECT_EQ(cut.table.storedRows(), whole.table.storedRows());
        // Most rows of a plain text are split as they are read (their field ends kept by the
        // cutter), before any full pass.
        std::int64_t split = 0;
        for (std::int64_t r = 0; r < cut.table.storedRows(); ++r) split += cut.table.store().isDecoded(r);
        if (i % 2 == 0) {
            EXPECT_GT(split, cut.table.storedRows() / 2);
        }
        // Whatever was split at load, the cells are the ones the splitter gives each raw line.
        Table plain;
        plain.setSeparator(',');
        {
            auto reader = TextFile::open(path, ',', codePage);
            std::string_view line;
            bool first = true;
            while (reader->readLine(line)) {
                if (!std::exchange(first, false) || !request.tableHadData) plain.addRow(line, codePage);
            }
        }
        EXPECT_EQ(rows(whole.table), rows(plain));
        EXPECT_EQ(rows(cut.table), rows(whole.table));
        EXPECT_EQ(parts.unclosedQuoteLines, one.unclosedQuoteLines);
    }
}

}  // namespace
}  // namespace gridlark
