#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "core/util/page_memory.h"

namespace gridlark {

// The cells of one data column as numbers, kept between filter runs so a second filter on the
// column does not read and convert its texts again. Slots are filled by whoever tests a row
// first (several threads may fill disjoint rows at once); a slot is either unknown, a number,
// or "no number" (a cell that does not convert, tested the slow way every time).
//
// One word per row, zero meaning unknown: the memory comes zeroed from the system and is only
// touched where rows are tested.
class PreparedNumbers {
public:
    PreparedNumbers(std::int64_t rows, std::uint64_t key);
    PreparedNumbers(const PreparedNumbers&) = delete;
    PreparedNumbers& operator=(const PreparedNumbers&) = delete;

    std::int64_t rows() const { return rows_; }
    // What the numbers were converted for (type, decimal mark...), as the caller encodes it.
    std::uint64_t key() const { return key_; }
    std::uint64_t bytes() const { return static_cast<std::uint64_t>(rows_) * sizeof(std::uint64_t); }

    enum class Slot { Unknown, Number, NoNumber };
    Slot get(std::int64_t r, double& number) const {
        if (r < 0 || r >= rows_) return Slot::Unknown;
        const std::uint64_t word =
            std::atomic_ref<const std::uint64_t>(words_[static_cast<std::size_t>(r)]).load(std::memory_order_relaxed);
        if (word == 0) return Slot::Unknown;
        const std::uint64_t bits = word ^ kFlip;
        if (bits == kNoNumber) return Slot::NoNumber;
        number = std::bit_cast<double>(bits);
        return Slot::Number;
    }
    void setNumber(std::int64_t r, double number);
    // setNumber(from + k, numbers[k]) for every k < n where set[k] is not zero, in one pass.
    void setNumbers(std::int64_t from, std::size_t n, const double* numbers, const std::uint8_t* set);
    void setNoNumber(std::int64_t r);
    // Row r's slot is unknown again (its cell was edited): the next test converts it anew.
    void forget(std::int64_t r);

private:
    // Stored words are the number's bits with this pattern flipped, so that zero (fresh memory)
    // reads as unknown: only a NaN with exactly these bits would store zero, and NaNs are never
    // stored as numbers.
    static constexpr std::uint64_t kFlip = 0x7FF4'D1E5'0000'0001ull;
    // "No number": another NaN pattern, stored flipped like a number.
    static constexpr std::uint64_t kNoNumber = 0x7FF4'D1E5'0000'0002ull;
    // The stored word of a number ("no number" for a NaN).
    static std::uint64_t wordOf(double number);

    std::int64_t rows_;
    std::uint64_t key_;
    std::unique_ptr<std::uint64_t[], PageRelease> words_{nullptr, PageRelease{0}};
};

// The prepared columns of a table, bounded in memory: together they stay within a share of the
// table's own memory, the least recently asked-for column giving way first.
class PreparedColumns {
public:
    // The column's numbers for `rows` rows converted under `key`: the kept ones when they match,
    // else a fresh, empty set. Null when one column alone would exceed `budgetBytes`.
    std::shared_ptr<PreparedNumbers> numbers(std::size_t dataCol, std::int64_t rows, std::uint64_t key,
                                             std::uint64_t budgetBytes);
    // Every number of the column is stale (its cells' meaning changed).
    void drop(std::size_t dataCol);
    // Row r's cell of the column was edited: only its slot is converted again.
    void forgetCell(std::size_t dataCol, std::int64_t r);
    void clear();
    std::uint64_t bytes() const;

private:
    struct Entry {
        std::shared_ptr<PreparedNumbers> numbers;
        std::uint64_t lastUse = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::size_t, Entry> columns_;
    std::uint64_t clock_ = 0;
};

}  // namespace gridlark
