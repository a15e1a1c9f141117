#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/reading/byte_source.h"

namespace gridlark {

// Whether an output path names an existing device (/dev/null, /dev/stdout...), pipe or socket,
// even through links. Such a target is written in place: an output is never made beside it and
// renamed over it, nor removed after a failure, which would replace or delete the device itself.
bool isSpecialFile(const std::filesystem::path& path);
// Where an output for `target` is written: beside it under a temporary name (".gridlark-partial"
// added), to be renamed over it once complete, or the target itself when it is a device or a
// pipe (isSpecialFile).
std::filesystem::path writingPathFor(const std::filesystem::path& target);

// An output written under its temporary name beside the target (writingPathFor) and renamed
// over the target only once complete: until then a file the target already was stays as it
// was, and a destroyed OutputFile removes what it wrote. A device or pipe is written in place
// and never removed. Messages name the target and the system's reason.
class OutputFile {
public:
    // Creates the temporary file; throws std::runtime_error ("Cannot create file ...").
    explicit OutputFile(const std::filesystem::path& target);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* file() const { return file_; }
    // Where the bytes go until commit(): the temporary file, or the target for a device or pipe.
    const std::filesystem::path& writingPath() const { return writing_; }
    // Flushes the bytes to the disk (a power cut then leaves the old file or the whole new one),
    // closes the file and renames it over the target. Throws std::runtime_error with the reason;
    // the temporary file is gone then too.
    void commit();

private:
    [[noreturn]] void fail(const std::string& what, int error);
    std::filesystem::path target_;
    std::filesystem::path writing_;
    bool inPlace_ = false;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// Writes to an open file on a thread of its own, in blocks of about 1 MiB, so that a writer
// formatting rows and the system copying the bytes work at the same time. At most 16 blocks
// wait at once, so memory stays bounded whatever the output's size.
//
// The bytes reach the file in the order written. finish() waits for every block and flushes the
// file; a failed write is reported by the next write() or by finish() as std::runtime_error
// ("Cannot write the output: " and the system's reason). The file is not closed here.
class BackgroundFileSink final : public ByteSink {
public:
    explicit BackgroundFileSink(std::FILE* file, std::size_t blockSize = std::size_t{1} << 20);
    BackgroundFileSink(const BackgroundFileSink&) = delete;
    BackgroundFileSink& operator=(const BackgroundFileSink&) = delete;
    // Waits for the blocks handed over; errors are not raised here (call finish() to see them).
    ~BackgroundFileSink() override;

    using ByteSink::write;
    void write(const void* data, std::size_t size) override;
    void finish();

private:
    void handOver();
    void run();
    void raiseIfFailed();

    std::FILE* file_;
    std::size_t blockSize_;
    std::string block_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::vector<std::string> spare_;
    bool writing_ = false;  // the thread holds a block it is writing
    bool stop_ = false;
    bool failed_ = false;
    int error_ = 0;  // errno of the failed write
    std::thread thread_;
};

}  // namespace gridlark
