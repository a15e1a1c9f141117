#include "core/util/page_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gridlark {

void* allocatePages(std::size_t size, unsigned options) {
#if defined(__linux__)
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | ((options & kPagesPopulated) ? MAP_POPULATE : 0);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (options & kPagesHuge) madvise(p, size, MADV_HUGEPAGE);
    return p;
#else
    (void)options;
    void* p = std::calloc(size, 1);
    if (!p) throw std::bad_alloc();
    return p;
#endif
}

void* growPages(void* p, std::size_t oldSize, std::size_t newSize) {
    if (!p) return allocatePages(newSize, kPagesLazy);
#if defined(__linux__)
    void* q = mremap(p, oldSize, newSize, MREMAP_MAYMOVE);
    if (q == MAP_FAILED) throw std::bad_alloc();
    return q;
#else
    void* q = std::realloc(p, newSize);
    if (!q) throw std::bad_alloc();
    if (newSize > oldSize) std::memset(static_cast<char*>(q) + oldSize, 0, newSize - oldSize);
    return q;
#endif
}

void releasePages(void* p, std::size_t size) noexcept {
    if (!p) return;
#if defined(__linux__)
    munmap(p, size);
#else
    (void)size;
    std::free(p);
#endif
}

}  // namespace gridlark
