/*
 * Exercises a list of recently opened names: loading it from stored text, adding to it, limiting
 * and clearing it, plus the rules that recognise URLs and pick images. The list keeps its texts
 * apart from the menu, which refers to them by index, so a name can leave the menu and still be
 * known. The tests compare the menu through one helper that resolves those indexes, newest name
 * first.
 */
#include "core/util/recent_list.h"

#include <gtest/gtest.h>

#include <set>

namespace gridlark {
namespace {

std::vector<std::string> menuTexts(const RecentList& list) {
    std::vector<std::string> out;
    for (int i : list.menuEntries()) out.push_back(list.texts()[static_cast<std::size_t>(i)]);
    return out;
}

TEST(RecentList, LoadDropsMissingFilesKeepsUrls) {
    const std::set<std::string> existing = {"/data/a.csv", "/data/c.json"};
    const auto exists = [&](const std::string& n) { return existing.count(n) > 0; };
    RecentList list;
    // The leading line break yields no entry. The URL and the bare IP address fail the callback
    // just as gone.csv does, but stay because they count as URLs.
    ASSERT_TRUE(list.load("\n/data/a.csv\n/data/gone.csv\nhttps://example.org/x.csv\n/data/c.json\n10.0.0.5", exists));
    EXPECT_TRUE(list.enabled());
    EXPECT_EQ(menuTexts(list),
              (std::vector<std::string>{"/data/a.csv", "https://example.org/x.csv", "/data/c.json", "10.0.0.5"}));
}

TEST(RecentList, BlankStoredTextChangesNothing) {
    RecentList list;
    list.add("/a.csv");
    EXPECT_FALSE(list.load(" \n\r\n ", [](const std::string&) { return true; }));
    EXPECT_EQ(menuTexts(list), std::vector<std::string>{"/a.csv"});
}

TEST(RecentList, ExistingEntryIsNotMovedCaseIgnored) {
    RecentList list;
    EXPECT_TRUE(list.add("/data/A.csv"));
    EXPECT_TRUE(list.add("/data/b.csv"));
    EXPECT_FALSE(list.add("/data/a.CSV"));
    EXPECT_TRUE(list.add("/data/\xC3\x84.csv"));   // Ä
    EXPECT_FALSE(list.add("/data/\xC3\xA4.csv"));  // ä: the same name
    // The menu is now Ä, b, A; had the rejected add moved its entry, A would be first.
    EXPECT_EQ(menuTexts(list)[1], "/data/b.csv");
    EXPECT_EQ(menuTexts(list).back(), "/data/A.csv");
}

TEST(RecentList, LimitKeepsNewestTwentyAndRemembersPushedOut) {
    RecentList list;
    for (int i = 1; i <= 21; ++i) list.add("/f" + std::to_string(i) + ".csv");
    const auto shown = menuTexts(list);
    ASSERT_EQ(shown.size(), 20u);
    EXPECT_EQ(shown.front(), "/f21.csv");
    EXPECT_EQ(shown.back(), "/f2.csv");
    std::string expected;
    // Each stored name has a line break before it, newest first, and f1 is no longer among them.
    for (int i = 21; i >= 2; --i) expected += "\n/f" + std::to_string(i) + ".csv";
    EXPECT_EQ(list.storedText(), expected);
    // Pushed out of the menu, but its text is still known: reopening it adds nothing.
    EXPECT_FALSE(list.add("/f1.csv"));
    EXPECT_EQ(menuTexts(list).size(), 20u);
}

TEST(RecentList, ClearEmptiesEverythingAndNextAddPrepares) {
    RecentList list;
    list.add("/a.csv");
    list.clear();
    EXPECT_FALSE(list.enabled());
    EXPECT_FALSE(list.prepared());
    EXPECT_TRUE(list.texts().empty());
    EXPECT_EQ(list.storedText(), "");
    // Clearing forgets the texts too, so the same name counts as new, unlike one pushed out by the
    // limit.
    EXPECT_TRUE(list.add("/a.csv"));
    EXPECT_TRUE(list.prepared());
    EXPECT_EQ(list.storedText(), "\n/a.csv");
}

TEST(RecentList, UrlTest) {
    const struct {
        const char* text;
        bool url;
    } cases[] = {
        {"http://x", true},
        {"https://x/y.csv", true},
        {"ftp.example.org", true},
        {"www.x.org/a", true},
        {"localhost:8081/gridlark", true},
        {"10.0.0.5", true},
        {"192.168.1.20", true},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"10.0.0.x", false},
        {"HTTP://X", false},
        {"/data/http.csv", false},
        {"data.csv", false},
        {"localhost/a", false},
        {"123456.1.2.3", false},
    };
    // Prefixes are case-sensitive and must start the text, and localhost passes here only with a
    // port. A numeric address needs four parts, and 123456 is too long for one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isRecentUrl(c.text), c.url);
    }
}

TEST(RecentList, ImageRule) {
    EXPECT_EQ(recentImageIndex(".json"), 3);
    EXPECT_EQ(recentImageIndex(".txt"), 4);
    EXPECT_EQ(recentImageIndex(".csv"), 2);
    EXPECT_EQ(recentImageIndex(".xlsx"), 1);
    // An empty extension has its own image, while an unknown one gives -1.
    EXPECT_EQ(recentImageIndex(""), 10);
    EXPECT_EQ(recentImageIndex(".md"), -1);
}

}  // namespace
}  // namespace gridlark
