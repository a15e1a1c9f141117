#include "core/reading/file_mapping.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/util/parts.h"

namespace gridlark {

#if defined(__linux__)

namespace {

// The guarded mappings, read by the signal handler without a lock: a slot is in use while its
// `end` is non-zero.
struct Slot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> damaged{false};
    int fd = -1;  // holds the read lease while the mapping shows the file itself (under slotsMutex)
    bool copied = false;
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

// A mapping shows the file's pages themselves, so it may only stand while nobody can change the
// file: it is taken with a read lease. A process that then opens the file for writing, or
// truncates it, is held back by the kernel, which tells us with kLeaseSignal (naming the lease's
// descriptor); a thread of ours then puts a private copy of the bytes in place of the mapping,
// at the same addresses, and gives the lease back. Rows pointing into the mapping never see a
// changed byte.
// The kernel sends the signal to the lease's owner, which is the thread that took the lease;
// a load's worker ends long before its table does, and a signal to a thread that has ended
// reaches nobody (the writer waits out the system's lease-break time and the mapping then shows
// the changed file). So every lease is handed to the watcher thread, which lives as long as the
// process.
const int kLeaseSignal = SIGRTMIN + 5;
int leasePipe[2] = {-1, -1};
std::atomic<pid_t> watcherThread{0};

void onLeaseBreak(int, siginfo_t* info, void*) {
    const int fd = info->si_fd;
    [[maybe_unused]] const ssize_t n = ::write(leasePipe[1], &fd, sizeof fd);  // async-signal-safe
}

// Called with slotsMutex held: copies the mapping of `slot` into anonymous memory at the same
// place and releases its lease.
void keepCopy(Slot& slot) {
    const std::uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
    const std::size_t size = slot.end.load(std::memory_order_relaxed) - begin;
    const std::size_t length = (size + pageSize - 1) & ~(pageSize - 1);
    void* copy = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy != MAP_FAILED) {
        std::memcpy(copy, reinterpret_cast<const void*>(begin), size);
        mprotect(copy, length, PROT_READ);
        // Readers on other threads see the same bytes before and after.
        if (mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(begin)) == MAP_FAILED) {
            munmap(copy, length);
        } else {
            slot.copied = true;
        }
    }
    // Without a copy (no memory) the writer still goes ahead once the lease is gone; the
    // rows then follow the file, and a shorter file is caught by the SIGBUS guard.
    fcntl(slot.fd, F_SETLEASE, F_UNLCK);
    ::close(slot.fd);
    slot.fd = -1;
}

void leaseThread() {
    watcherThread.store(static_cast<pid_t>(gettid()), std::memory_order_release);
    for (;;) {
        int fd = -1;
        const ssize_t n = ::read(leasePipe[0], &fd, sizeof fd);
        if (n != static_cast<ssize_t>(sizeof fd)) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        std::lock_guard lock(slotsMutex);
        for (Slot& slot : slots) {
            if (slot.fd == fd && slot.end.load(std::memory_order_relaxed) != 0) {
                keepCopy(slot);
                break;
            }
        }
    }
}

bool installLeaseWatch() {
    static const bool installed = [] {
        if (pipe2(leasePipe, O_CLOEXEC) != 0) return false;
        fcntl(leasePipe[1], F_SETFL, O_NONBLOCK);
        struct sigaction action {};
        action.sa_sigaction = onLeaseBreak;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(kLeaseSignal, &action, nullptr) != 0) return false;
        std::thread(leaseThread).detach();
        while (watcherThread.load(std::memory_order_acquire) == 0) std::this_thread::yield();
        return true;
    }();
    return installed;
}

}  // namespace

std::shared_ptr<FileMapping> FileMapping::open(const std::string& fileName) {
    if (!installGuard() || !installLeaseWatch()) return nullptr;
    // Without waiting: opening a pipe would wait for its writer (it is refused below anyway).
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Held from the lease on until the slot names it: a break that comes in between finds it.
    std::lock_guard lock(slotsMutex);
    // No lease (a file of another owner, a file system without leases, a writer has it open):
    // the caller reads it as a stream, copying the bytes.
    // Taking the lease makes this thread its owner: the watcher thread is made its owner next.
    // A break that comes in between is signalled to this thread, which is running, and handled
    // all the same.
    const f_owner_ex watcher{F_OWNER_TID, watcherThread.load(std::memory_order_acquire)};
    const bool leased = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                        fcntl(fd, F_SETSIG, kLeaseSignal) == 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 &&
                        fcntl(fd, F_SETOWN_EX, &watcher) == 0;
    void* p = MAP_FAILED;
    if (leased) p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        if (leased) fcntl(fd, F_SETLEASE, F_UNLCK);
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // Pages read in through the mapping come in 2 MiB folios, which the mapping then shows
    // through one page-table entry each: every 4 KiB page of a large file mapped on its own costs
    // a fault when first read (about 0.4 s per GB on a virtual machine with shadow page tables).
    // Pages already cached stay as they are.
    madvise(p, size, MADV_HUGEPAGE);
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].end.load(std::memory_order_relaxed) != 0) continue;
        slots[i].damaged.store(false, std::memory_order_relaxed);
        slots[i].fd = fd;
        slots[i].copied = false;
        slots[i].begin.store(reinterpret_cast<std::uintptr_t>(p), std::memory_order_relaxed);
        slots[i].end.store(reinterpret_cast<std::uintptr_t>(p) + size, std::memory_order_release);
        return std::shared_ptr<FileMapping>(new FileMapping(static_cast<const char*>(p), size, i, &slots[i].damaged));
    }
    munmap(p, size);  // every slot taken: read this one as a stream
    fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return nullptr;
}

FileMapping::~FileMapping() {
    std::lock_guard lock(slotsMutex);
    Slot& slot = slots[slot_];
    munmap(const_cast<char*>(data_), size_);
    if (slot.fd >= 0) {
        fcntl(slot.fd, F_SETLEASE, F_UNLCK);
        ::close(slot.fd);
        slot.fd = -1;
    }
    slot.end.store(0, std::memory_order_release);
    slot.begin.store(0, std::memory_order_relaxed);
}

bool FileMapping::copied() const {
    std::lock_guard lock(slotsMutex);
    return slots[slot_].copied;
}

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
bool FileMapping::copied() const { return false; }
void FileMapping::prefetch(std::size_t, std::size_t) const {}

#endif

namespace {
std::atomic<unsigned> runningWarmers{0};
}

std::unique_ptr<PageWarmer> PageWarmer::start(std::shared_ptr<const FileMapping> mapping, std::size_t from,
                                              std::size_t ahead) {
    const unsigned limit = usableCores() - 1;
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
