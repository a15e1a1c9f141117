/*
 * Keeps one 64-bit word per row for a column's converted numbers, and a mutex-guarded map of such
 * columns held within a memory budget. A caller gets a column's set from the map, then reads and
 * fills its slots without that mutex, since each slot is read and written atomically. Sets are
 * shared: one removed from the map lives on until its last holder lets go, but edits reported to
 * the map no longer reach it.
 */
#include "core/table/prepared_numbers.h"

#include <algorithm>
#include <bit>
#include <new>

namespace gridlark {

namespace {

// Relaxed order is enough because a word carries its whole meaning: a reader sees the old state or
// the new one, never a mix.
void store(std::uint64_t& word, std::uint64_t value) {
    std::atomic_ref<std::uint64_t>(word).store(value, std::memory_order_relaxed);
}

}  // namespace

PreparedNumbers::PreparedNumbers(std::int64_t rows, std::uint64_t key) : rows_(rows), key_(key) {
    // Zero rows still ask for one word, so the allocation is never of size 0.
    const std::size_t size = std::max<std::size_t>(bytes(), sizeof(std::uint64_t));
    // Straight from the system, zeroed and not yet touched, whatever the allocator keeps for
    // reuse: only the rows a filter tests are ever touched, and huge pages make the first run's
    // page faults far fewer.
    words_ = std::unique_ptr<std::uint64_t[], PageRelease>(
        static_cast<std::uint64_t*>(allocatePages(size, kPagesLazy | kPagesHuge)), PageRelease{size});
}

// 0.0 has all bits clear and is stored as kFlip itself, so it can't be taken for unknown; a NaN is
// stored as 3, the two patterns xored.
std::uint64_t PreparedNumbers::wordOf(double number) {
    // NaN is not a number to compare with.
    return number != number ? kNoNumber ^ kFlip : std::bit_cast<std::uint64_t>(number) ^ kFlip;
}

void PreparedNumbers::setNumber(std::int64_t r, double number) {
    if (r < 0 || r >= rows_) return;
    store(words_[static_cast<std::size_t>(r)], wordOf(number));
}

void PreparedNumbers::setNumbers(std::int64_t from, std::size_t n, const double* numbers, const std::uint8_t* set) {
    if (from < 0 || from >= rows_) return;
    // With 100 rows, from 90 and n 20, only 10 slots are written.
    n = std::min(n, static_cast<std::size_t>(rows_ - from));
    std::uint64_t* words = words_.get() + from;
    for (std::size_t k = 0; k < n; ++k) {
        if (!set[k]) continue;
        store(words[k], wordOf(numbers[k]));
    }
}

void PreparedNumbers::setNoNumber(std::int64_t r) {
    if (r < 0 || r >= rows_) return;
    store(words_[static_cast<std::size_t>(r)], kNoNumber ^ kFlip);
}

void PreparedNumbers::forget(std::int64_t r) {
    if (r < 0 || r >= rows_) return;
    store(words_[static_cast<std::size_t>(r)], 0);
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
        // Erased before the budget check, so a refused request also loses the column's old set.
        columns_.erase(it);
    }
    if (need > budgetBytes) return nullptr;
    // Make room: the columns used longest ago go first.
    for (;;) {
        // Counted anew after each removal. With a budget of 24000 bytes, 20000 kept and 8000
        // needed, the oldest column goes. The loop ends at the latest with an empty map, as the
        // need alone fits.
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

void PreparedColumns::forgetCell(std::size_t dataCol, std::int64_t r) {
    std::lock_guard lock(mutex_);
    const auto it = columns_.find(dataCol);
    if (it != columns_.end()) it->second.numbers->forget(r);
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
