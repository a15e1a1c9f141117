#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace gridlark {

// A whole file mapped read-only into memory, so rows can point at their bytes where they lie
// instead of copying them.
//
// A mapped file that is cut short or whose storage fails while it is mapped would normally end
// the process (SIGBUS) when a vanished page is touched. Every mapping is guarded: such a page is
// replaced by zero bytes, the mapping is marked damaged() and the program carries on. Readers
// check damaged() and report the file as changed; rows already in a table read as zeros from the
// lost part on.
class FileMapping {
public:
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // Maps a regular, non-empty file under a read lease: its bytes never change for the
    // mapping's readers (a program that writes to the file waits until the mapping became a
    // private copy). Returns nullptr when the file cannot be mapped that way (not a regular
    // file, empty, no lease to be had, no room, or a platform without guarded mappings); the
    // caller then reads it as a stream, copying what it keeps.
    static std::shared_ptr<FileMapping> open(const std::string& fileName);

    std::string_view bytes() const { return {data_, size_}; }
    // Brings the pages of [offset, offset + size) into the mapping ahead of reading them.
    void prefetch(std::size_t offset, std::size_t size) const;
    // True once a page of the file was found missing (asked after every line read, so inline).
    bool damaged() const { return damaged_ != nullptr && damaged_->load(std::memory_order_acquire); }
    // True once another program began to change the file and the mapping became a private copy
    // of the bytes (the rows keep what was read).
    bool copied() const;

private:
    FileMapping(const char* data, std::size_t size, int slot, const std::atomic<bool>* damaged)
        : data_(data), size_(size), slot_(slot), damaged_(damaged) {}
    const char* data_;
    std::size_t size_;
    int slot_;
    const std::atomic<bool>* damaged_;  // the guard's flag for this mapping
};

// Brings the pages of a mapping into the process on a thread of its own, at most `ahead` bytes
// beyond the reader's position: the first access to a page costs about as much as reading what
// it holds, and on a second core that cost is taken off the reader.
//
// Only as many warmers run at once as there are cores beyond the first: when several files are
// read side by side the cores are busy already, and more threads would only take turns with
// the window's.
class PageWarmer {
public:
    // A warmer for the mapping from `from` on; null when enough warmers are running already.
    static std::unique_ptr<PageWarmer> start(std::shared_ptr<const FileMapping> mapping, std::size_t from,
                                             std::size_t ahead = 64u << 20);
    ~PageWarmer();  // stops the thread
    PageWarmer(const PageWarmer&) = delete;
    PageWarmer& operator=(const PageWarmer&) = delete;

    // Where the reader is in the mapping.
    void readerAt(std::size_t offset) { reader_.store(offset, std::memory_order_relaxed); }

private:
    PageWarmer(std::shared_ptr<const FileMapping> mapping, std::size_t from, std::size_t ahead);
    void run(std::size_t from, std::size_t ahead);
    std::shared_ptr<const FileMapping> mapping_;
    std::atomic<std::size_t> reader_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace gridlark
