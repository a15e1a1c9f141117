/*
 * Gets output bytes onto disk: one class writes a file beside its target and renames it into
 * place, the other copies blocks to an open stream on its own thread. The sink's caller fills a
 * block without locking, then queues it; the thread writes it and gives the emptied string back
 * for reuse. Both sides share one mutex and one condition variable, and a recorded failure stays,
 * so later calls raise it again. When a sink writes to such a file, finish() must come before
 * commit(), which closes the stream.
 */
#include "core/export/file_sink.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace gridlark {

bool isSpecialFile(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) return false;
    return !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status);
}

std::filesystem::path writingPathFor(const std::filesystem::path& target) {
    if (isSpecialFile(target)) return target;
    std::filesystem::path partial = target;
    // Adds to the file name without a separator: out.csv becomes out.csv.gridlark-partial in the
    // same directory.
    partial += ".gridlark-partial";
    return partial;
}

OutputFile::OutputFile(const std::filesystem::path& target)
    : target_(target), writing_(writingPathFor(target)), inPlace_(writing_ == target) {
#if defined(_WIN32)
    file_ = _wfopen(writing_.c_str(), L"wb");
#else
    file_ = std::fopen(writing_.c_str(), "wb");
#endif
    if (!file_) {
        const int error = errno;
        throw std::runtime_error("Cannot create file \"" + target_.string() + "\": " + std::strerror(error));
    }
}

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
    std::error_code ignored;
    if (!committed_ && !inPlace_) std::filesystem::remove(writing_, ignored);
}

// Takes the error by value because fclose() may change errno, and closes first since Windows does
// not delete a file held open this way.
void OutputFile::fail(const std::string& what, int error) {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    std::error_code ignored;
    if (!inPlace_) std::filesystem::remove(writing_, ignored);
    throw std::runtime_error(what + " \"" + target_.string() + "\": " + std::strerror(error));
}

void OutputFile::commit() {
    if (std::fflush(file_) != 0) fail("Cannot write file", errno);
        // A device or pipe has nothing to sync (and some refuse it).
#if defined(_WIN32)
    if (!inPlace_ && _commit(_fileno(file_)) != 0) fail("Cannot write file", errno);
#else
    if (!inPlace_ && fsync(fileno(file_)) != 0) fail("Cannot write file", errno);
#endif
    const int closed = std::fclose(file_);
    // fclose() ends the stream even when it fails, so the pointer is cleared before fail() could
    // close it again.
    file_ = nullptr;
    if (closed != 0) fail("Cannot write file", errno);
    if (!inPlace_) {
        std::error_code error;
        std::filesystem::rename(writing_, target_, error);
        if (error) fail("Cannot replace file", error.value());
    }
    committed_ = true;
}

namespace {
// Blocks waiting for the thread, besides the one it writes and the one being filled: room for
// a whole batch of the row writers (up to about 8 MB), handed over without waiting, so that they
// format the next batch while the system copies this one (median write of a 1.2 GB export 1.27 s
// with 2 blocks, 0.96 s with 16; 32 gained nothing more).
constexpr std::size_t kMaxQueued = 16;
}  // namespace

BackgroundFileSink::BackgroundFileSink(std::FILE* file, std::size_t blockSize) : file_(file), blockSize_(blockSize) {
    block_.reserve(blockSize_);
    thread_ = std::thread([this] { run(); });
}

BackgroundFileSink::~BackgroundFileSink() {
    try {
        handOver();
    } catch (...) {
        // A failure is for finish() to report; the destructor only stops the thread.
    }
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that the thread cannot miss it between testing its condition and
        // going to sleep; run() still empties the queue before it returns.
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundFileSink::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // With 1 MiB blocks and 1,000,000 bytes already held, a write of 100,000 puts 48,576 here
        // and starts the next block with 51,424.
        const std::size_t room = blockSize_ - block_.size();
        const std::size_t n = std::min(room, size);
        block_.append(p, n);
        p += n;
        size -= n;
        if (block_.size() >= blockSize_) handOver();
    }
}

void BackgroundFileSink::handOver() {
    std::unique_lock lock(mutex_);
    raiseIfFailed();
    if (block_.empty()) return;
    changed_.wait(lock, [this] { return queue_.size() < kMaxQueued || failed_; });
    raiseIfFailed();
    queue_.push_back(std::move(block_));
    if (!spare_.empty()) {
        block_ = std::move(spare_.back());
        spare_.pop_back();
    } else {
        block_ = std::string();
        block_.reserve(blockSize_);
    }
    block_.clear();
    lock.unlock();
    changed_.notify_all();
}

void BackgroundFileSink::finish() {
    handOver();
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the thread takes a block off before writing it, and writing_
    // covers that time.
    changed_.wait(lock, [this] { return (queue_.empty() && !writing_) || failed_; });
    raiseIfFailed();
    if (std::fflush(file_) != 0) {
        failed_ = true;
        error_ = errno;
        raiseIfFailed();
    }
}

// Call with mutex_ held, as failed_ and error_ are set by the writing thread.
void BackgroundFileSink::raiseIfFailed() {
    if (!failed_) return;
    throw std::runtime_error(error_ ? "Cannot write the output: " + std::string(std::strerror(error_))
                                    : std::string("Cannot write the output"));
}

void BackgroundFileSink::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || stop_; });
        if (queue_.empty()) return;  // stopped with nothing left
        std::string block = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        // After a failure the remaining blocks are dropped, so no bytes land after a gap.
        const bool skip = failed_;
        lock.unlock();
        changed_.notify_all();
        // fwrite() can come up short without setting errno; the 0 then gives a message without a
        // reason.
        errno = 0;
        const bool ok = skip || std::fwrite(block.data(), 1, block.size(), file_) == block.size();
        const int error = errno;
        block.clear();
        lock.lock();
        writing_ = false;
        if (!ok && !failed_) {
            failed_ = true;
            error_ = error;
        }
        spare_.push_back(std::move(block));
        changed_.notify_all();
    }
}

}  // namespace gridlark
