/*
 * Keeps the texts in one vector that grows at its end, and the menu as a second vector of indices
 * into it, so reordering or cutting the menu never disturbs a text. Loading rebuilds both from the
 * form that storedText() writes, adding appends a text and puts its index in front, and clearing
 * returns to the unprepared state. The free functions sort out which entries are web addresses and
 * which picture goes with an extension.
 */
#include "core/util/recent_list.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace gridlark {

namespace {

bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlankChar(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlankChar(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    const auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    const auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

bool RecentList::load(std::string_view stored, const std::function<bool(const std::string&)>& fileExists) {
    const std::string_view text = trimmed(stored);
    if (text.empty()) return false;
    texts_.clear();
    menu_.clear();
    prepared_ = true;
    std::size_t start = 0;
    // A start equal to the size still gives one last, empty entry, which is dropped; after the
    // final entry start is size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string entry(text.substr(start, end - start));
        if (!entry.empty() && entry.back() == '\r') entry.pop_back();
        if (!entry.empty() && (isRecentUrl(entry) || fileExists(entry))) {
            texts_.push_back(std::move(entry));
            // Stored order is already newest first, so indices go at the back here but at the
            // front in add(): loading b, a gives menu 0, 1, and adding c makes it 2, 0, 1.
            menu_.push_back(static_cast<int>(texts_.size()) - 1);
        }
        start = end + 1;
    }
    return true;
}

bool RecentList::add(const std::string& name) {
    if (!prepared_) {
        menu_.clear();
        prepared_ = true;
    }
    const bool known =
        std::any_of(texts_.begin(), texts_.end(), [&](const std::string& t) { return equalsIgnoreCase(t, name); });
    if (known) return false;
    texts_.push_back(name);
    menu_.insert(menu_.begin(), static_cast<int>(texts_.size()) - 1);
    // Cuts the oldest entries from the end; the texts stay, so the remaining indices still hold.
    if (static_cast<int>(menu_.size()) > maxItems_) menu_.resize(static_cast<std::size_t>(maxItems_));
    return true;
}

std::string RecentList::storedText() const {
    std::string out;
    const std::size_t n = std::min(menu_.size(), static_cast<std::size_t>(maxItems_));
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back('\n');
        out += texts_[static_cast<std::size_t>(menu_[i])];
    }
    return out;
}

void RecentList::clear() {
    texts_.clear();
    menu_.clear();
    prepared_ = false;
}

bool isRecentUrl(std::string_view text) {
    for (std::string_view prefix : {"http", "ftp", "www", "localhost:"}) {
        if (text.substr(0, prefix.size()) == prefix) return true;
    }
    if (text.substr(0, 5).find('.') == std::string_view::npos) return false;
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        // The empty test is needed because all_of accepts an empty part, and 10..0.5 would
        // otherwise count as four numbers.
        if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        ++parts;
        if (end == text.size()) break;
        start = end + 1;
    }
    return parts == 4;
}

int recentImageIndex(std::string_view ext) {
    if (ext == ".json" || ext == ".jsonl" || ext == ".ndjson") return 3;
    if (ext == ".txt") return 4;
    if (ext == ".csv") return 2;
    if (ext.substr(0, 3) == ".xl") return 1;
    if (ext.empty()) return 10;
    return -1;
}

}  // namespace gridlark
