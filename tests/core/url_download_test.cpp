#include "core/net/url_download.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>

#include "core/table/load_sources.h"
#include "core/table/table.h"
#include "support/http_fixture.h"

namespace gridlark {
namespace {

// Binary mode prevents line end translation, so the comparison with the served text is byte for
// byte. A file that cannot be opened gives an empty string instead of an exception.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The id is the path segment after /file/d/, so what follows it, such as /view and the query, is
// dropped. A rewritten link always gets https, even if the input had no scheme. Input that does
// not qualify comes back character for character, backslashes included.
TEST(UrlDownload, ShareLinksAreRewrittenOthersKept) {
    struct Case {
        const char* url;
        const char* result;
    };
    const Case cases[] = {
        {"https://drive.google.com/file/d/ABC123/view?usp=sharing", "https://drive.google.com/uc?id=ABC123"},
        {"https://DRIVE.Google.com/file/d/xyz/view", "https://drive.google.com/uc?id=xyz"},      // host in any case
        {"https:\\\\drive.google.com\\file\\d\\k9\\view", "https://drive.google.com/uc?id=k9"},  // backslashes
        {"drive.google.com/file/d/id7/", "https://drive.google.com/uc?id=id7"},
        {"https://drive.google.com/file/d/", "https://drive.google.com/file/d/"},  // no id: unchanged
        {"https://drive.google.com/file", "https://drive.google.com/file"},
        {"https://example.org/file/d/abc/view", "https://example.org/file/d/abc/view"},  // other hosts
        {"https:\\\\example.org\\a.csv", "https:\\\\example.org\\a.csv"},                // kept as given
    };
    for (const Case& c : cases) EXPECT_EQ(rewriteShareLink(c.url), c.result) << c.url;
    EXPECT_TRUE(isHttpUrl("HTTPS://x"));
    EXPECT_TRUE(isHttpUrl("http://x"));
    EXPECT_FALSE(isHttpUrl("ftp://x"));
    // The scheme must stand at the very start, or a local path containing it would be taken for an
    // address.
    EXPECT_FALSE(isHttpUrl("/tmp/http://x"));
}

// 200 with and without a length, a redirect, a 404 whose page is never taken for data.
TEST(UrlDownload, AnswersOfALocalServer) {
    test::HttpFixture server;
    struct Case {
        const char* path;
        long status;
        bool ok;
        bool announced;
    };
    const Case cases[] = {
        {"/ok.csv", 200, true, true},
        {"/chunked.csv", 200, true, false},
        {"/moved", 200, true, true},
        {"/missing.csv", 404, false, false},
    };
    for (const Case& c : cases) {
        // Each case needs its own file, since created() must tell about this download alone.
        DownloadedFile file;
        std::uint64_t lastReceived = 0;
        std::uint64_t lastTotal = 0;
        const DownloadResult r = downloadUrl(
            server.url(c.path), file,
            [&](std::uint64_t received, std::uint64_t total) {
                // Only the last report is kept. The total stays 0 when the server announces no
                // length, as with /chunked.csv.
                lastReceived = received;
                lastTotal = total;
            },
            nullptr);
        // For /moved this is the status after the redirect has been followed, hence 200.
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.ok(), c.ok) << c.path << " " << r.error;
        if (c.ok) {
            EXPECT_EQ(bytesOf(file.path()), test::HttpFixture::kCsv) << c.path;
            EXPECT_GT(lastReceived, 0u) << c.path;  // bytes on the wire (maybe compressed)
            EXPECT_EQ(lastTotal > 0, c.announced) << c.path;
        } else {
            EXPECT_FALSE(file.created()) << c.path;
        }
    }
    DownloadedFile file;
    // The flag is set before the call, so the outcome does not depend on timing.
    const std::atomic<bool> cancel{true};
    EXPECT_TRUE(downloadUrl(server.url("/ok.csv"), file, {}, &cancel).cancelled);
    DownloadedFile nowhere;
    // Nothing is expected to listen on this port, so there is no HTTP status to report and the
    // error text must explain the failure.
    const DownloadResult refused = downloadUrl("http://127.0.0.1:1/x.csv", nowhere, {}, nullptr);
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error.empty());
}

// A gzip-encoded body is decoded (several members one after another); one cut short, and a
// server that sends nothing, end the download with the reason instead of a table that looks whole.
TEST(UrlDownload, CompressedBodiesArriveWholeOrFail) {
    test::HttpFixture server;
    DownloadedFile whole;
    const DownloadResult ok = downloadUrl(server.url("/gzip.csv"), whole, {}, nullptr);
    EXPECT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(bytesOf(whole.path()), test::HttpFixture::longCsv());

    DownloadedFile cut;
    const DownloadResult short_ = downloadUrl(server.url("/cut-gzip.csv"), cut, {}, nullptr);
    EXPECT_FALSE(short_.ok());
    EXPECT_NE(short_.error.find("ended early"), std::string::npos) << short_.error;

    DownloadedFile nothing;
    const auto started = std::chrono::steady_clock::now();
    const DownloadResult silent = downloadUrl(server.url("/silent"), nothing, {}, nullptr, 1);
    EXPECT_FALSE(silent.ok());
    EXPECT_EQ(silent.error, "Nothing was received for 1 seconds.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Bytes beyond the memory a download may hold move to a temporary file as they arrive, whether
// or not a length was announced; the file holds every byte in order.
TEST(UrlDownload, ALargeDownloadMovesToDiskAsItGrows) {
    DownloadedFile file;
    file.setMemoryLimit(1000);
    file.create(0);
    EXPECT_FALSE(file.onDisk());
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        const std::string piece(97, static_cast<char>('a' + i % 26));
        file.write(piece.data(), piece.size());
        expected += piece;
    }
    EXPECT_TRUE(file.onDisk());
    EXPECT_EQ(file.path().rfind("/proc/self/fd/", 0), std::string::npos) << file.path();
    EXPECT_EQ(file.size(), expected.size());
    EXPECT_EQ(bytesOf(file.path()), expected);
}

// A download the disk cannot hold ends with the system's reason (here a file-size limit stands
// for a full disk): the storage never takes less than it was given without a word.
TEST(UrlDownload, StorageThatRunsOutSaysWhy) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    {
        DownloadedFile file;
        file.setMemoryLimit(1000);
        file.create(0);
        const std::string piece(4096, 'x');
        try {
            for (int i = 0; i < 100; ++i) file.write(piece.data(), piece.size());
        } catch (const std::system_error& e) {
            error = e.what();
        }
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(error, "Cannot store the download: File too large");
}

// The load routine downloads an address and reads it as a file; the table knows it by the
// address; a 404 fails the load with "Download error." and the status.
TEST(UrlDownload, LoadSourcesReadsAnAddress) {
    test::HttpFixture server;
    struct Texts final : LoadObserver {
        std::vector<std::string> status;
        void statusText(int panel, const std::string& text) override {
            // Other panels are left out, so the order checks below see a single sequence of texts.
            if (panel == 0) status.push_back(text);
        }
    };
    Table table;
    DataInfo info;
    table.setDataInfo(info);
    LoadRequest request;
    // With sourceIsUrl set only the first entry is used; the second must not be opened or counted.
    request.files = {server.url("/ok.csv"), "/not/read.csv"};
    request.info = info;
    request.sourceIsUrl = true;
    std::atomic<bool> cancel{false};
    Texts texts;
    const LoadResult result = loadSources(table, request, cancel, texts);
    EXPECT_EQ(result.sourcesProcessed, 1);  // only the address
    EXPECT_EQ(table.storedRows(), 3);
    EXPECT_EQ(table.fileNameOf(1), "ok.csv");  // the address's last part, as a file's name
    Table full;
    info.fullPath = true;
    full.setDataInfo(info);
    // The request holds its own copy of the settings, so a change to info has to be assigned
    // again. The table and the request are given the same values.
    request.info = info;
    loadSources(full, request, cancel, texts);
    EXPECT_EQ(full.fileNameOf(1), server.url("/ok.csv"));  // with full paths: the address
    info.fullPath = false;
    request.info = info;
    // Fatal, because the first two texts are read by index. The observer served both loads, but
    // its front entries come from the first.
    ASSERT_GE(texts.status.size(), 3u);
    EXPECT_EQ(texts.status.front(), "Preparing to download...");
    // Finding the text at position 0 is a prefix test; the remainder of the line varies with
    // progress.
    EXPECT_EQ(texts.status[1].rfind("Downloading... ", 0), 0u);
    EXPECT_NE(std::find(texts.status.begin(), texts.status.end(), "Downloaded successfully!"), texts.status.end());

    Table failed;
    failed.setDataInfo(info);
    request.files = {server.url("/missing.csv")};
    Texts failedTexts;
    try {
        loadSources(failed, request, cancel, failedTexts);
        // Reached only if nothing was thrown. It records a failure and does not itself end the
        // test.
        ADD_FAILURE() << "a 404 must fail the load";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Download error.\nThe server answered 404.", 0), 0u) << e.what();
    }
    // The failed load must leave no rows behind, and the observer must hear of the error last.
    EXPECT_EQ(failed.storedRows(), 0);
    EXPECT_EQ(failedTexts.status.back(), "Download error.");
}

}  // namespace
}  // namespace gridlark
