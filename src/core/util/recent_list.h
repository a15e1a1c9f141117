#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gridlark {

// The recently opened sources behind the "&Recent" submenu, without any widget: a menu binding
// mirrors menuEntries() after each change.
//
// The list of texts only grows until cleared (an entry pushed out of the menu by the limit keeps
// its text, so reopening it before the program ends does not add it again); the menu shows at
// most maxItems entries, newest first. Comparisons ignore letter case. Stored form: each entry
// of the menu preceded by a line feed, newest first.
class RecentList {
public:
    explicit RecentList(int maxItems = 20) : maxItems_(maxItems) {}

    // Fills list and menu from the stored text. Entries that are neither a URL nor an existing
    // file are dropped. Returns false and changes nothing when the text is blank.
    bool load(std::string_view stored, const std::function<bool(const std::string&)>& fileExists);

    // Puts a name at the top of the menu. A name already in the list (case ignored) is not
    // moved; returns false then.
    bool add(const std::string& name);

    // The stored form of the menu's entries; empty when the menu has none.
    std::string storedText() const;

    // Empties list and menu, including "&Clear" and the separator; the submenu is disabled.
    void clear();

    const std::vector<std::string>& texts() const { return texts_; }
    // Menu entries in menu order, each an index into texts().
    const std::vector<int>& menuEntries() const { return menu_; }
    // The menu holds "&Clear" and the separator above its entries.
    bool prepared() const { return prepared_; }
    bool enabled() const { return prepared_; }
    int maxItems() const { return maxItems_; }

private:
    int maxItems_;
    bool prepared_ = false;
    std::vector<std::string> texts_;
    std::vector<int> menu_;
};

// A text counts as a URL when it begins with "http", "ftp", "www" or "localhost:" (case as
// written), or when a full stop stands in its first five characters and the whole text splits at
// full stops into exactly four numbers (an IPv4 address such as 10.0.0.5).
bool isRecentUrl(std::string_view text);

// Picture of an entry in the 24-pixel image list, from its lowered extension ("" for a URL):
// ".json" 3, ".txt" 4, ".csv" 2, ".xl…" 1, "" 10, anything else -1 (no picture).
int recentImageIndex(std::string_view loweredExtension);

// Case-insensitive comparison of two UTF-8 texts (full Unicode case folding).
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace gridlark
