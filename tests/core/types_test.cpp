/*
 * Pins down the exact texts, table rows and start values that the core types give, so a change in
 * rounding, order or defaults shows up here. Several tests walk a table of inputs and expected
 * results, with SCOPED_TRACE naming the row that failed. The tests share no state and can run in
 * any order. The last one, built only on Linux, narrows the CPU mask of short-lived threads to
 * check how work is divided.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/types/choices.h"
#include "core/types/data_info.h"
#include "core/types/extensions.h"
#include "core/types/number_format.h"
#include "core/util/parts.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace gridlark {
namespace {

// The unit follows from the raw byte count and the rounding comes after, so 1048575 is still below
// 1 MB and prints as 1,024.00 KB. Zero gives an empty text, 1 to 1023 bytes all give "1 KB", and
// GB is the largest unit, however big the value.
TEST(FormatByteSize, UnitsAndBorders) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "1 KB"},
        {1023, "1 KB"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1,024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1,024.00 MB"},
        {1073741824, "1.00 GB"},
        {5497558138880ull, "5,120.00 GB"},
        {UINT64_MAX, "17,179,869,184.00 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(formatByteSize(c.bytes), c.text);
    }
}

TEST(FormatByteSize, FollowsTheGivenNumberFormat) {
    // The first character of the format is the decimal mark, the second the grouping mark.
    EXPECT_EQ(formatByteSize(1536 * 1024 * 1024ull, {',', '.'}), "1,50 GB");
    EXPECT_EQ(formatByteSize(2000ull * 1024 * 1024 * 1024, {',', '.'}), "2.000,00 GB");
}

TEST(FormatDuration, UnitIsChosenBeforeRounding) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0.0 seconds"},      {0.04, "0.0 seconds"},
        {59.96, "60.0 seconds"}, {60, "1.00 minutes"},
        {90, "1.50 minutes"},    {3599.9, "60.00 minutes"},
        {3600, "1.00 hours"},    {86399, "24.00 hours"},
        {86400, "1.00 days"},    {86400.0 * 1500, "1,500.00 days"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatDuration(c.seconds), c.text);
    }
}

TEST(FormatNumber, GroupingAndSign) {
    EXPECT_EQ(formatInteger(0), "0");
    EXPECT_EQ(formatInteger(999), "999");
    EXPECT_EQ(formatInteger(1000), "1,000");
    EXPECT_EQ(formatInteger(-1234567), "-1,234,567");
    // A negative value that rounds to zero loses its sign.
    EXPECT_EQ(formatNumber(-0.001, 2), "0.00");
    EXPECT_EQ(formatNumber(-1234.5, 2), "-1,234.50");
    EXPECT_EQ(formatNumber(123456.789, 2, {',', '.'}), "123.456,79");
}

TEST(EncodingTable, RowsAndLookupByCodePage) {
    // ASSERT ends the test on a wrong size, so rows 35 and 36 are not read beyond the table below.
    ASSERT_EQ(kEncodingTable.size(), 37u);
    const struct {
        int codePage;
        int row;
    } cases[] = {
        {65001, 0}, {1200, 2},   {1201, 15},  {20127, 1}, {1252, 6}, {65000, 3}, {12000, 27}, {12001, 28},
        {932, 10},  {28591, 33}, {10082, 35}, {0, 36},    {1258, 5}, {437, 7},   {12345, -1}, {-1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        EXPECT_EQ(encodingTableIndex(c.codePage), c.row);
    }
    EXPECT_STREQ(kEncodingTable[36].name, "");
    EXPECT_STREQ(kEncodingTable[35].name, "MACCROATIAN");
}

TEST(SourceTypeOfExtension, CaseAndUnknowns) {
    const struct {
        const char* ext;
        SourceType type;
        bool supported;  // as written; the caller lowers first
    } cases[] = {
        {".csv", SourceType::stCSV, true},       {".CSV", SourceType::stCSV, false},
        {".txt", SourceType::stTXT, true},       {".json", SourceType::stJSON, true},
        {".JSON", SourceType::stJSON, false},    {"", SourceType::stUnknown, false},
        {".xlsx", SourceType::stUnknown, false}, {"csv", SourceType::stUnknown, false},
        {".jso", SourceType::stUnknown, false},  {".jsonl", SourceType::stJSON, true},
        {".ndjson", SourceType::stJSON, true},   {".NDJSON", SourceType::stJSON, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        // The type lookup ignores case while the support check does not. Both need the leading dot
        // and the whole extension: ".jso" does not pass for ".json".
        EXPECT_EQ(sourceTypeOfExtension(c.ext), c.type);
        EXPECT_EQ(isSupportedExtension(c.ext), c.supported);
    }
    // A dot in a directory name does not count; in a file name the last dot does, and the case is
    // kept.
    EXPECT_EQ(fileExtension("/data/a.b/readme"), "");
    EXPECT_EQ(fileExtension("/data/sales.2024.CSV"), ".CSV");
}

TEST(Choices, SeparatorMapsBackAndCustomParses) {
    EXPECT_EQ(separatorSelection(false, 44).index, kSeparatorNoneIndex);
    EXPECT_EQ(separatorSelection(true, 59).index, 1);
    EXPECT_EQ(separatorSelection(true, 9).index, 2);
    // Code 124 has no entry of its own, so it becomes the custom choice, written as # and the
    // decimal code.
    const SeparatorSelection bar = separatorSelection(true, 124);
    EXPECT_EQ(bar.index, kSeparatorCustomIndex);
    EXPECT_EQ(bar.customText, "#124");

    EXPECT_EQ(parseCustomSeparator("|"), std::optional<std::uint8_t>(124));
    EXPECT_EQ(parseCustomSeparator("#44"), std::optional<std::uint8_t>(44));
    EXPECT_EQ(parseCustomSeparator("#255"), std::optional<std::uint8_t>(255));
    EXPECT_EQ(parseCustomSeparator("#"), std::optional<std::uint8_t>('#'));  // the character itself
    // A separator is one byte: codes outside 1 to 255, trailing characters after the digits and
    // longer texts are refused, including a single letter that takes two bytes in UTF-8.
    for (const char* bad : {"", "#0", "#256", "#4x", ";;", "\xc3\xa9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseCustomSeparator(bad).has_value());
    }
}

TEST(DataInfo, StartValues) {
    const DataInfo info;
    EXPECT_EQ(info.encodingIndex, 0);
    EXPECT_EQ(info.separator, 44);
    EXPECT_EQ(info.decimal, 46);
    EXPECT_TRUE(info.hasSeparator && info.hasHeaderRow && info.addColumnOrder);
    EXPECT_FALSE(info.addColumnFileName || info.fullPath || info.appendData || info.sourceIsURL);
    EXPECT_EQ(info.topRowDetectData, 8);
    EXPECT_EQ(info.sourceType, SourceType::stUnknown);
    EXPECT_EQ(info.jsonViewType, JSONViewType::jvTabular);
    EXPECT_TRUE(info.jsonAsTabularForm);
    // Setting the view type also updates the tabular flag, which starts as true.
    DataInfo tree;
    tree.setJSONViewType(JSONViewType::jvTree);
    EXPECT_FALSE(tree.jsonAsTabularForm);
    EXPECT_STREQ(kDetectionChoices[2].text, "Based on entire dataset");
    EXPECT_EQ(kDetectionChoices[2].rows, -1);
}

#if defined(__linux__)
// A process limited to some CPUs (taskset, a container's CPU set) splits its work into as many
// parts as it may run on, not one per core of the machine.
TEST(UsableCores, FollowTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    // Allowed CPU numbers may have gaps, so the actual numbers are collected rather than assuming
    // 0 to n-1.
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    }
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(usableCores(), cpus.size());
    // The mask is the calling thread's: each case runs on a thread of its own.
    for (std::size_t want : {std::size_t{1}, std::size_t{2}}) {
        if (want > cpus.size()) continue;
        unsigned cores = 0, parts = 0;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t k = 0; k < want; ++k) CPU_SET(cpus[k], &some);
            // Pid 0 means the calling thread, so the test's own mask stays as it was. On failure
            // both counts remain 0 and the checks after join() fail.
            if (sched_setaffinity(0, sizeof(some), &some) != 0) return;
            cores = usableCores();
            // The amount of work is large enough here for the core count to decide the number of
            // parts.
            parts = partCount(1'000'000, 1000);
        }).join();
        EXPECT_EQ(cores, want);
        EXPECT_EQ(parts, want);
    }
}
#endif

}  // namespace
}  // namespace gridlark
