#pragma once

#include <cstddef>
#include <memory>

namespace gridlark {

// Zero-filled memory straight from the system in whole pages, for the large blocks of the table
// (byte chunks, row records, kept numbers): on Linux anonymous mappings, so that freeing gives
// the memory back at once and what the allocator keeps for reuse is never handed out; elsewhere
// the heap. Every call throws std::bad_alloc when the system has no memory left.
enum PageOptions : unsigned {
    kPagesLazy = 0,             // pages are made as they are first touched
    kPagesPopulated = 1u << 0,  // every page is made now (far cheaper than faulting them in one by one)
    kPagesHuge = 1u << 1,       // huge pages where the system allows
};

void* allocatePages(std::size_t size, unsigned options);
// The block grown to `newSize`, its bytes kept and the new ones zero; it may move.
void* growPages(void* p, std::size_t oldSize, std::size_t newSize);
// Gives a block back (null is ignored).
void releasePages(void* p, std::size_t size) noexcept;

// Owns a block of allocatePages: std::unique_ptr<T[], PageRelease>.
struct PageRelease {
    std::size_t size = 0;
    void operator()(void* p) const noexcept { releasePages(p, size); }
};

}  // namespace gridlark
