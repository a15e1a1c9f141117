#include "core/table/prepared_numbers.h"

#include <bit>
#include <new>

namespace gridlark {

namespace {

// Stored words are the number's bits with this pattern flipped, so that zero (fresh memory)
// reads as unknown: only a NaN with exactly these bits would store zero, and NaNs are never
// stored as numbers.
constexpr std::uint64_t kFlip = 0x7FF4'D1E5'0000'0001ull;
// "No number": another NaN pattern, stored flipped like a number.
constexpr std::uint64_t kNoNumber = 0x7FF4'D1E5'0000'0002ull;

std::uint64_t load(const std::uint64_t& word) {
    return std::atomic_ref<const std::uint64_t>(word).load(std::memory_order_relaxed);
}

void store(std::uint64_t& word, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(word).store(value, std::memory_order_relaxed);
}

}  // namespace

PreparedNumbers::PreparedNumbers(std::int64_t rows, std::uint64_t key)
    : rows_(rows),
      key_(key),
      words_(static_cast<std::uint64_t*>(std::calloc(static_cast<std::size_t>(std::max<std::int64_t>(rows, 1)),
                                                     sizeof(std::uint64_t)))) {
    if (!words_) throw std::bad_alloc();
}

PreparedNumbers::Slot PreparedNumbers::get(std::int64_t r, double& number) const {
    if (r < 0 || r >= rows_) return Slot::Unknown;
    const std::uint64_t word = load(words_[static_cast<std::size_t>(r)]);
    if (word == 0) return Slot::Unknown;
    const std::uint64_t bits = word ^ kFlip;
    if (bits == kNoNumber) return Slot::NoNumber;
    number = std::bit_cast<double>(bits);
    return Slot::Number;
}

void PreparedNumbers::setNumber(std::int64_t r, double number) {
    if (r < 0 || r >= rows_) return;
    if (number != number) {  // NaN is not a number to compare with
        setNoNumber(r);
        return;
    }
    store(words_[static_cast<std::size_t>(r)], std::bit_cast<std::uint64_t>(number) ^ kFlip);
}

void PreparedNumbers::setNoNumber(std::int64_t r) {
    if (r < 0 || r >= rows_) return;
    store(words_[static_cast<std::size_t>(r)], kNoNumber ^ kFlip);
}

std::shared_ptr<PreparedNumbers> PreparedColumns::numbers(std::size_t dataCol, std::int64_t rows, std::uint64_t key,
                                                          std::uint64_t budgetBytes) {
    std::lock_guard lock(mutex_);
    const std::uint64_t need = static_cast<std::uint64_t>(std::max<std::int64_t>(rows, 1)) * sizeof(std::uint64_t);
    auto it = columns_.find(dataCol);
    if (it != columns_.end()) {
        const auto& kept = it->second.numbers;
        if (kept->rows() == rows && kept->key() == key) {
            it->second.lastUse = ++clock_;
            return kept;
        }
        columns_.erase(it);
    }
    if (need > budgetBytes) return nullptr;
    // Make room: the columns used longest ago go first.
    for (;;) {
        std::uint64_t used = 0;
        auto oldest = columns_.end();
        for (auto i = columns_.begin(); i != columns_.end(); ++i) {
            used += i->second.numbers->bytes();
            if (oldest == columns_.end() || i->second.lastUse < oldest->second.lastUse) oldest = i;
        }
        if (used + need <= budgetBytes || oldest == columns_.end()) break;
        columns_.erase(oldest);
    }
    auto fresh = std::make_shared<PreparedNumbers>(rows, key);
    columns_[dataCol] = Entry{fresh, ++clock_};
    return fresh;
}

void PreparedColumns::drop(std::size_t dataCol) {
    std::lock_guard lock(mutex_);
    columns_.erase(dataCol);
}

void PreparedColumns::clear() {
    std::lock_guard lock(mutex_);
    columns_.clear();
}

std::uint64_t PreparedColumns::bytes() const {
    std::lock_guard lock(mutex_);
    std::uint64_t used = 0;
    for (const auto& [col, entry] : columns_) used += entry.numbers->bytes();
    return used;
}

}  // namespace gridlark
