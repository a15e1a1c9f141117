#pragma once

#include <cstddef>
#include <memory>
#include <vector>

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

// Makes now, in one call and as huge pages where the system allows, the pages of a large block
// that was just allocated elsewhere (a std::vector's storage, say) and is about to be written
// whole: faulting them in one by one as they are first written costs far more. Blocks under a
// few megabytes, and systems without this, are left as they are.
void populatePages(void* p, std::size_t size) noexcept;

// A vector of n value-initialised T whose storage is made by populatePages before the zeros
// are written.
template <class T>
std::vector<T> populatedVector(std::size_t n) {
    std::vector<T> v;
    v.reserve(n);
    populatePages(v.data(), n * sizeof(T));
    v.resize(n);
    return v;
}

// Owns a block of allocatePages: std::unique_ptr<T[], PageRelease>.
struct PageRelease {
    std::size_t size = 0;
    void operator()(void* p) const noexcept { releasePages(p, size); }
};

// An array of `count` zeroed T (trivially copyable) in pages of its own, huge where the system
// allows: for large short-lived work arrays, whose pages then cost far fewer faults.
template <class T>
class PageArray {
public:
    PageArray() = default;
    explicit PageArray(std::size_t count)
        : data_(count ? static_cast<T*>(allocatePages(count * sizeof(T), kPagesLazy | kPagesHuge)) : nullptr,
                PageRelease{count * sizeof(T)}),
          size_(count) {}
    T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::unique_ptr<T[], PageRelease> data_{nullptr, PageRelease{0}};
    std::size_t size_ = 0;
};

}  // namespace gridlark
