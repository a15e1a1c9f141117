#include "core/export/file_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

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
        EXPECT_THROW(writeAndFinish(), std::runtime_error);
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

}  // namespace
}  // namespace gridlark
