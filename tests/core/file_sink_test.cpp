#include "core/export/file_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_folder.h"

namespace gridlark {
namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes of every size, smaller and larger than a block, reach the file whole and in order.
TEST(BackgroundFileSink, KeepsEveryByteInOrder) {
    const auto path = std::filesystem::temp_directory_path() / "gridlark_file_sink_test.bin";
    std::string expected;
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        BackgroundFileSink sink(file, 7);  // tiny blocks: many hand-overs, writes split across them
        for (int i = 0; i < 2000; ++i) {
            std::string piece(static_cast<std::size_t>(i % 23), static_cast<char>('a' + i % 26));
            piece += std::to_string(i);
            sink.write(piece);
            expected += piece;
        }
        sink.finish();
        std::fclose(file);
    }
    EXPECT_EQ(readAll(path), expected);
    std::filesystem::remove(path);
}

// A write the system refuses is reported by finish() (or a later write), never lost silently.
TEST(BackgroundFileSink, ReportsAFailedWrite) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full here";
    std::setvbuf(full, nullptr, _IONBF, 0);
    {
        BackgroundFileSink sink(full, 16);
        const auto writeAndFinish = [&] {
            for (int i = 0; i < 100; ++i) sink.write("0123456789abcdef");
            sink.finish();
        };
        try {
            writeAndFinish();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot write the output: No space left on device");
        }
    }
    std::fclose(full);

    // Dropped without finish(): the destructor hands its block over, waits for the thread and
    // raises nothing. (The bytes fit one block, so write() itself never meets the failure: with
    // smaller blocks it may, as the thread can fail before write() hands over its next block.)
    full = std::fopen("/dev/full", "wb");
    std::setvbuf(full, nullptr, _IONBF, 0);
    { BackgroundFileSink(full, 16).write("0123456789"); }
    std::fclose(full);
}

// An output takes the target's name only once complete: a file the target was stays as it was
// while it is written and after a failure, the temporary file never stays behind, a target that
// cannot be replaced (a folder) is said with the reason, and a device is written in place.
TEST(OutputFile, ReplacesTheTargetOnlyWhenComplete) {
    test::TempFolder folder("gridlark_output_");
    const auto target = folder.path() / "out.csv";
    const auto partial = folder.path() / "out.csv.gridlark-partial";
    std::ofstream(target) << "old";
    {
        OutputFile output(target);
        EXPECT_EQ(output.writingPath(), partial);
        std::fputs("new", output.file());
        std::fflush(output.file());
        EXPECT_EQ(readAll(target), "old");
        EXPECT_EQ(readAll(partial), "new");
    }  // dropped: a failure, the old file stays
    EXPECT_EQ(readAll(target), "old");
    EXPECT_FALSE(std::filesystem::exists(partial));
    {
        OutputFile output(target);
        std::fputs("new", output.file());
        output.commit();
    }
    EXPECT_EQ(readAll(target), "new");
    EXPECT_FALSE(std::filesystem::exists(partial));

    const auto folderTarget = folder.path() / "taken";
    std::filesystem::create_directory(folderTarget);
    try {
        OutputFile output(folderTarget);
        std::fputs("x", output.file());
        output.commit();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot replace file \"" + folderTarget.string() + "\": Is a directory");
    }
    EXPECT_TRUE(std::filesystem::is_directory(folderTarget));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "taken.gridlark-partial"));
    EXPECT_THROW(OutputFile(folder.path() / "none" / "out.csv"), std::runtime_error);

    if (std::filesystem::exists("/dev/full")) {
        OutputFile device("/dev/full");
        EXPECT_EQ(device.writingPath(), "/dev/full");
        std::fputs("x", device.file());
        try {
            device.commit();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot write file \"/dev/full\": No space left on device");
        }
        EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    }
}

}  // namespace
}  // namespace gridlark
