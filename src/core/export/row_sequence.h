#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gridlark {

// The rows a writer visits, in display order: a list of store rows, or every store row from 0
// up to a count (an unfiltered, unsorted table), which needs no list at all.
class RowSequence {
public:
    // A list the caller keeps alive while the writer runs.
    RowSequence(const std::vector<std::int64_t>& rows)  // NOLINT(google-explicit-constructor): a list is a sequence
        : list_(rows.data()), size_(static_cast<std::int64_t>(rows.size())) {}
    static RowSequence upTo(std::int64_t count) { return RowSequence(All{}, count); }

    std::int64_t size() const { return size_; }
    std::int64_t operator[](std::int64_t position) const { return list_ ? list_[position] : position; }
    bool ascending() const { return !list_ || std::is_sorted(list_, list_ + size_); }

private:
    struct All {};
    RowSequence(All, std::int64_t size) : list_(nullptr), size_(size) {}
    const std::int64_t* list_;
    std::int64_t size_;
};

}  // namespace gridlark
