#include "core/reading/file_mapping.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

#if defined(__linux__)
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gridlark {

#if defined(__linux__)

namespace {

// The guarded mappings, read by the signal handler without a lock: a slot is in use while its
// `end` is non-zero.
struct Slot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> damaged{false};
};
constexpr int kSlots = 1024;
std::array<Slot, kSlots> slots;
std::mutex slotsMutex;  // taken by open and close, never by the handler
std::uintptr_t pageSize = 4096;
struct sigaction previousBusAction;

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (end == 0 || address < slot.begin.load(std::memory_order_relaxed) || address >= end) continue;
        // Zero pages from the lost one to the end of the mapping: the faulting read is repeated
        // and finds zeros, and later reads of the lost part need no further signal.
        const std::uintptr_t from = address & ~(pageSize - 1);
        const std::uintptr_t to = (end + pageSize - 1) & ~(pageSize - 1);
        void* p =
            mmap(reinterpret_cast<void*>(from), to - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (p != MAP_FAILED) {
            slot.damaged.store(true, std::memory_order_release);
            return;
        }
        break;
    }
    // Not one of ours: whoever handled it before us, or the default action (the faulting
    // instruction runs again and ends the process).
    if ((previousBusAction.sa_flags & SA_SIGINFO) && previousBusAction.sa_sigaction) {
        previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN &&
        previousBusAction.sa_handler != nullptr) {
        previousBusAction.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

bool installGuard() {
    static const bool installed = [] {
        pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &previousBusAction) == 0;
    }();
    return installed;
}

}  // namespace

std::shared_ptr<FileMapping> FileMapping::open(const std::string& fileName) {
    if (!installGuard()) return nullptr;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* p = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);  // the mapping keeps the file
    if (p == MAP_FAILED) return nullptr;
    const auto size = static_cast<std::size_t>(st.st_size);
    std::lock_guard lock(slotsMutex);
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].end.load(std::memory_order_relaxed) != 0) continue;
        slots[i].damaged.store(false, std::memory_order_relaxed);
        slots[i].begin.store(reinterpret_cast<std::uintptr_t>(p), std::memory_order_relaxed);
        slots[i].end.store(reinterpret_cast<std::uintptr_t>(p) + size, std::memory_order_release);
        return std::shared_ptr<FileMapping>(new FileMapping(static_cast<const char*>(p), size, i));
    }
    munmap(p, size);  // every slot taken: read this one as a stream
    return nullptr;
}

FileMapping::~FileMapping() {
    std::lock_guard lock(slotsMutex);
    munmap(const_cast<char*>(data_), size_);
    slots[slot_].end.store(0, std::memory_order_release);
    slots[slot_].begin.store(0, std::memory_order_relaxed);
}

bool FileMapping::damaged() const { return slots[slot_].damaged.load(std::memory_order_acquire); }

void FileMapping::prefetch(std::size_t offset, std::size_t size) const {
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
    if (offset >= size_) return;
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data_) + offset) & ~(pageSize - 1);
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(data_) + std::min(size_, offset + size);
    // Mapping a run of pages at once costs far less than a fault per page; a kernel without
    // this advice simply faults them in as they are read.
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
}

#else

std::shared_ptr<FileMapping> FileMapping::open(const std::string&) { return nullptr; }
FileMapping::~FileMapping() = default;
bool FileMapping::damaged() const { return false; }
void FileMapping::prefetch(std::size_t, std::size_t) const {}

#endif

namespace {
std::atomic<unsigned> runningWarmers{0};
}

std::unique_ptr<PageWarmer> PageWarmer::start(std::shared_ptr<const FileMapping> mapping, std::size_t from,
                                              std::size_t ahead) {
    const unsigned limit = std::max(1u, std::thread::hardware_concurrency()) - 1;
    unsigned running = runningWarmers.load();
    do {
        if (running >= limit) return nullptr;
    } while (!runningWarmers.compare_exchange_weak(running, running + 1));
    return std::unique_ptr<PageWarmer>(new PageWarmer(std::move(mapping), from, ahead));
}

PageWarmer::PageWarmer(std::shared_ptr<const FileMapping> mapping, std::size_t from, std::size_t ahead)
    : mapping_(std::move(mapping)), reader_(from) {
    thread_ = std::thread([this, from, ahead] { run(from, ahead); });
}

PageWarmer::~PageWarmer() {
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
    runningWarmers.fetch_sub(1);
}

void PageWarmer::run(std::size_t from, std::size_t ahead) {
    constexpr std::size_t kStep = 2u << 20;
    constexpr std::size_t kPage = 4096;
    const std::string_view bytes = mapping_->bytes();
    std::size_t at = from;
    unsigned sum = 0;
    while (at < bytes.size() && !stop_.load(std::memory_order_relaxed)) {
        if (at >= reader_.load(std::memory_order_relaxed) + ahead) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const std::size_t end = std::min(bytes.size(), at + kStep);
        mapping_->prefetch(at, end - at);
        for (std::size_t p = at; p < end; p += kPage)
            sum += static_cast<unsigned char>(*static_cast<const volatile char*>(bytes.data() + p));
        at = end;
    }
    static std::atomic<unsigned> sink;
    sink.store(sum, std::memory_order_relaxed);
}

}  // namespace gridlark
