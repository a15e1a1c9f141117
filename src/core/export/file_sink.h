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

// Writes to an open file on a thread of its own, in blocks of about 1 MiB, so that a writer
// formatting rows and the system copying the bytes work at the same time. At most 16 blocks
// wait at once, so memory stays bounded whatever the output's size.
//
// The bytes reach the file in the order written. finish() waits for every block and flushes the
// file; a failed write is reported by the next write() or by finish() as std::runtime_error
// ("Cannot write the output"). The file is not closed here.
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
    std::thread thread_;
};

}  // namespace gridlark
