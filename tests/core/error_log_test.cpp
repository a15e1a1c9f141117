/*
 * Checks the error log file byte for byte, and the sentence a failure is turned into. The log
 * tests build paths from the process id, so parallel runs stay apart, and remove them when they
 * finish.
 */
#include "core/util/error_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/util/failure_text.h"

namespace gridlark {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ErrorLog, HeaderThenCrLfRecordsUtf8WithoutMark) {
    const fs::path dir = fs::temp_directory_path() / ("gridlark_log_" + std::to_string(::getpid())) / "logs";
    // With the parent gone too, the first write has to create both folder levels and a new file.
    fs::remove_all(dir.parent_path());
    std::tm t{};
    // Years count from 1900 and months from 0, so 11 is December.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    // -1 leaves mktime to work out daylight saving for this local time.
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);

    ASSERT_TRUE(writeLogErrorFile(dir.string(), "ExportCSV", "Disk full", when));
    const std::string header = "\"Time\"\t\"Login Account\"\t\"Action Name\"\t\"Message\"";
    // The line break leads each record, so the file ends without one and the next record is simply
    // appended.
    const std::string first = "\r\n\"2026-12-03 09-05-07\"\t\"\"\t\"ExportCSV\"\t\"Disk full\"";
    EXPECT_EQ(readAll(dir / "errors.txt"), header + first);

    ASSERT_TRUE(writeLogErrorFile(dir.string(), "ExportJSON", "Ung\xC3\xBCltig", when));
    // The second write adds no second header, and ü stays the two bytes C3 BC.
    EXPECT_EQ(readAll(dir / "errors.txt"),
              header + first + "\r\n\"2026-12-03 09-05-07\"\t\"\"\t\"ExportJSON\"\t\"Ung\xC3\xBCltig\"");
    fs::remove_all(dir.parent_path());
}

TEST(ErrorLog, UnwritableFolderIsSwallowed) {
    const fs::path file = fs::temp_directory_path() / ("gridlark_notdir_" + std::to_string(::getpid()));
    // The temporary stream closes at the semicolon, so the file exists before the call.
    std::ofstream(file) << "x";
    // A folder below a plain file can never be created.
    EXPECT_FALSE(writeLogErrorFile((file / "logs").string(), "ExportCSV", "x"));
    fs::remove(file);
}

}  // namespace
}  // namespace gridlark

namespace gridlark {
namespace {

// An allocation that failed is said in words, any other failure by its own text.
TEST(FailureText, SaysWhatRanOutOfMemory) {
    EXPECT_EQ(failureText(std::bad_alloc(), "sort the rows"), "Not enough memory to sort the rows.");
    // This type derives from std::bad_alloc.
    EXPECT_EQ(failureText(std::bad_array_new_length(), "load the file"), "Not enough memory to load the file.");
    EXPECT_EQ(failureText(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)),
                          "load the file"),
              "Not enough memory to load the file.");  // no room for a thread
    EXPECT_EQ(failureText(std::runtime_error("Cannot open file \"x\""), "load the file"), "Cannot open file \"x\"");
}

}  // namespace
}  // namespace gridlark
