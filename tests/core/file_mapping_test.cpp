#include "core/reading/file_mapping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/reading/byte_source.h"
#include "core/reading/preamble.h"
#include "core/reading/text_file.h"
#include "core/table/table.h"
#include "support/temp_folder.h"
#include "utf16_bytes.h"

namespace gridlark {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class MappedFile : public ::testing::Test {
protected:
    // Files are mapped only under a lease; where the test folder's file system grants none, they
    // are read as streams and the mapping cases cannot run there.
    void SetUp() override {
        const std::string probe = write("probe.csv", "a\n");
        if (!FileMapping::open(probe)) GTEST_SKIP() << "no file leases in " << dir_ << ": files are read as streams";
    }
    std::string write(const std::string& name, const std::string& bytes) { return folder_.write(name, bytes); }
    test::TempFolder folder_{"gridlark_map_"};
    const fs::path& dir_ = folder_.path();
};

using test::u16le;

// The mapped reader must cut every file exactly as the buffered one does, and its views must
// stay valid after later lines are read.
TEST_F(MappedFile, CutsLinesAsTheBufferedReaderDoes) {
    const std::string longLine(3 * TextFile::kBufferSize + 17, 'x');
    const struct {
        const char* name;
        std::string bytes;
        int codePage;
        std::uint8_t separator;
    } cases[] = {
        {"no final line end", "a,b\nc,d", kCodePageUtf8, 44},
        {"final LF", "a\n", kCodePageUtf8, 44},
        {"every kind of line end", "a\r\nb\n\rc\rd\ne\r\rf\n\n", kCodePageUtf8, 44},
        {"quoted line ends", "x,\"a\nb\",y\r\n\"1\r\n2\",3\nz", kCodePageUtf8, 44},
        {"quotes ignored without separator", "x,\"a\nb\",y", kCodePageUtf8, 0},
        {"unclosed quote to the end", "a,\"b\nc", kCodePageUtf8, 44},
        {"UTF-8 mark", "\xEF\xBB\xBFh1,h2\n1,2\n", kCodePageUtf8, 44},
        {"UTF-16 mark, no final line end", "\xFF\xFE" + u16le(u"a,\u0A0D\r\nb"), kCodePageUtf8, 44},
        {"UTF-16 odd trailing byte", "\xFF\xFE" + u16le(u"a\nb") + "\x41", kCodePageUtf8, 44},
        {"long lines", longLine + "\n" + longLine + "\r\nend", kCodePageUtf8, 44},
        {"only a line end", "\n", kCodePageUtf8, 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write("case.csv", c.bytes);
        Lines buffered;
        {
            auto reader = TextFile::open(file, c.separator, c.codePage);
            EXPECT_FALSE(reader->linesStayValid());
            std::string line;
            while (reader->readLn(line)) buffered.push_back(line);
        }
        std::vector<std::string_view> views;
        std::shared_ptr<const void> owner;
        {
            auto reader = TextFile::open(file, c.separator, c.codePage);
            ASSERT_TRUE(reader->mapLines());
            owner = reader->lineOwner();
            std::string_view line;
            while (reader->readLine(line)) views.push_back(line);
            EXPECT_EQ(reader->position(), reader->totalSizeBytes() - reader->dataStart());
        }
        // The reader is gone; the views live on with their owner.
        EXPECT_EQ(Lines(views.begin(), views.end()), buffered);
    }
}

TEST_F(MappedFile, EmptyFileIsReadWithoutMapping) {
    const std::string file = write("empty.csv", "");
    auto reader = TextFile::open(file, 44, kCodePageUtf8);
    EXPECT_FALSE(reader->mapLines());
    std::string_view line;
    EXPECT_FALSE(reader->readLine(line));
}

TEST_F(MappedFile, TableRowsKeepTheMappingAlive) {
    const std::string first = write("first.csv", "id,name\n1,\"Ann, B\"\n2,Bo\n");
    const std::string second = write("second.csv", "id,name\n3,Cy\n");
    Table table;
    table.setDataInfo(DataInfo{});
    table.setEncoding(kCodePageUtf8);
    {
        auto reader = TextFile::open(first, 44, kCodePageUtf8);
        ASSERT_TRUE(reader->mapLines());
        table.setActiveFileName(first);
        table.holdBytes(reader->lineOwner(), reader->totalSizeBytes());
        std::string_view line;
        while (reader->readLine(line)) table.addRowInPlace(line);
        table.addColumns(0);
    }
    {
        // A further source read on its own thread: its lines join through a buffer.
        auto reader = TextFile::open(second, 44, kCodePageUtf8);
        ASSERT_TRUE(reader->mapLines());
        LineBuffer buffer;
        buffer.hold(reader->lineOwner(), reader->totalSizeBytes());
        std::string_view line;
        reader->readLine(line);  // its header
        while (reader->readLine(line)) buffer.addInPlace(line);
        table.setActiveFileName(second);
        table.addLines(buffer, kCodePageUtf8);
    }
    // Both files replaced on disk (as an editor saving them would): the rows still read the
    // bytes they were loaded from.
    fs::remove(first);
    fs::remove(second);
    write("first.csv", "something else entirely\n");
    ASSERT_EQ(table.storedRows(), 4);
    std::string scratch;
    EXPECT_EQ(table.cell(1, 1, scratch), "Ann, B");
    EXPECT_EQ(table.cell(2, 0, scratch), "2");
    EXPECT_EQ(table.cell(3, 1, scratch), "Cy");
}

// Loads `file` into a table through the mapped reader, as the loader does; `mapping` gets the
// file's mapping.
std::unique_ptr<Table> loadMapped(const std::string& file, std::shared_ptr<const FileMapping>* mapping = nullptr) {
    auto table = std::make_unique<Table>();
    table->setDataInfo(DataInfo{});
    table->setEncoding(kCodePageUtf8);
    auto reader = TextFile::open(file, 44, kCodePageUtf8);
    EXPECT_TRUE(reader->mapLines());
    if (mapping) *mapping = std::static_pointer_cast<const FileMapping>(reader->lineOwner());
    table->setActiveFileName(file);
    table->holdBytes(reader->lineOwner(), reader->totalSizeBytes());
    std::string_view line;
    while (reader->readLine(line)) table->addRowInPlace(line);
    table->addColumns(0);
    return table;
}

std::string rowsText(Table& table) {
    std::string out, scratch;
    for (std::int64_t r = 0; r < table.storedRows(); ++r) {
        out += table.cell(r, 0, scratch);
        out += '|';
        out += table.cell(r, 1, scratch);
        out += '\n';
    }
    return out;
}

// What was loaded is what the table keeps, whatever another program does to the file afterwards
// (the mapping turns into a private copy before a writer may go on, within moments, not the
// system's lease-break time); the same holds while rows are being read on another thread, and
// when the file was mapped on a thread that has ended since (a load's worker).
TEST_F(MappedFile, ATableKeepsWhatWasLoadedWhenTheFileIsRewritten) {
    std::string bytes = "id,name\n";
    for (int i = 0; i < 20000; ++i) bytes += std::to_string(i) + ",row number " + std::to_string(i) + "\n";
    const struct {
        const char* what;
        const char* command;  // run by the shell on "$f", the loaded file
        bool copied;          // the old file is opened for writing: the mapping became a copy
    } cases[] = {
        {"rewritten smaller", "printf 'x,y\\n' > \"$f\"", true},
        {"rewritten at the same size", "tr 'a-z' 'A-Z' < \"$f\" > \"$f.new\" && cat \"$f.new\" > \"$f\"", true},
        {"truncated to nothing", ": > \"$f\"", true},
        {"appended to", "printf '9,more\\n' >> \"$f\"", true},
        {"replaced by another file", "printf 'new\\n' > \"$f.tmp\" && mv \"$f.tmp\" \"$f\"", false},
    };
    int n = 0;
    for (const bool mappedOnEndedThread : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mappedOnEndedThread ? ", mapped on a thread that ended" : ""));
            const std::string file = write("held" + std::to_string(n++) + ".csv", bytes);
            std::shared_ptr<const FileMapping> mapping;
            std::unique_ptr<Table> table;
            if (mappedOnEndedThread) {
                std::thread([&] { table = loadMapped(file, &mapping); }).join();
            } else {
                table = loadMapped(file, &mapping);
            }
            const std::string before = rowsText(*table);
            ASSERT_EQ(table->storedRows(), 20001);
            // Read rows on this thread while the writer runs on another.
            std::atomic<bool> done{false};
            const auto started = std::chrono::steady_clock::now();
            std::thread writer([&] {
                EXPECT_EQ(std::system(("f='" + file + "'; " + c.command).c_str()), 0);
                done = true;
            });
            std::string scratch;
            while (!done) {
                for (std::int64_t r = 1; r < table->storedRows(); r += 997) {
                    ASSERT_EQ(table->cell(r, 1, scratch), "row number " + std::to_string(r - 1));
                }
            }
            writer.join();
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
            EXPECT_EQ(rowsText(*table), before);
            EXPECT_EQ(mapping->copied(), c.copied);
        }
}

// A file some program holds open for writing cannot be leased: it is read as a stream, so its
// rows are copies that later writes through that program's descriptor never reach.
TEST_F(MappedFile, AFileOpenForWritingIsCopiedNotMapped) {
    const std::string file = write("open.csv", "id,name\n1,first\n2,second\n");
    std::ofstream writer(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(writer.is_open());
    auto reader = TextFile::open(file, 44, kCodePageUtf8);
    EXPECT_FALSE(reader->mapLines());
    Table table;
    table.setDataInfo(DataInfo{});
    table.setEncoding(kCodePageUtf8);
    table.setActiveFileName(file);
    std::string_view line;
    while (reader->readLine(line)) table.addRow(line);
    table.addColumns(0);
    writer.seekp(0);
    writer << "XXXXXXXXXXXXXXXXXXXXXXXXX";
    writer.flush();
    std::string scratch;
    EXPECT_EQ(table.cell(1, 1, scratch), "first");
    EXPECT_EQ(table.cell(2, 1, scratch), "second");
}

// A file read as a stream (another program holds it open for writing, so it cannot be leased)
// that is cut short while it is read ends the read with the reason, never as a shorter table.
TEST_F(MappedFile, AStreamedFileCutShortIsAnError) {
    std::string bytes = "id,name\n";
    for (int i = 0; i < 5000; ++i) bytes += std::to_string(i) + ",row " + std::to_string(i) + "\n";
    const std::string file = write("cut.csv", bytes);
    std::ofstream writer(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(writer.is_open());
    FileSource source(file);
    TextFile reader(source, kCodePageUtf8, 44, 4096);
    std::string_view line;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(reader.readLine(line));
    fs::resize_file(file, 20000);
    try {
        while (reader.readLine(line)) {
        }
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The file was changed or cut short while it was read.");
    }
    // Read whole, the same file is no error.
    FileSource whole(file);
    TextFile again(whole, kCodePageUtf8, 44, 4096);
    int lines = 0;
    while (again.readLine(line)) ++lines;
    EXPECT_GT(lines, 10);
}

}  // namespace
}  // namespace gridlark
