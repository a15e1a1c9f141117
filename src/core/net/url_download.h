#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace gridlark {

// An http:// or https:// address (any letter case).
bool isHttpUrl(std::string_view text);

// A share link of the public file-storage service written as host/file/d/<id>/... (backslashes
// allowed, the host in any letter case) becomes the service's direct download address for <id>.
// Any other text, and a link without the part after "d", comes back exactly as given.
std::string rewriteShareLink(std::string_view url);

// A download's bytes kept outside the program's heap, under a file name the loader can open:
// in memory (an anonymous memory file) unless the server announced more than half of the free
// memory, then in a temporary file; a download that grows beyond that half as it arrives (a
// length not announced, or a wrong one) moves to a temporary file then. Either is gone when the
// object is destroyed; a table that mapped it keeps its pages.
class DownloadedFile {
public:
    DownloadedFile() = default;
    DownloadedFile(const DownloadedFile&) = delete;
    DownloadedFile& operator=(const DownloadedFile&) = delete;
    ~DownloadedFile();

    // Makes the storage for a download of `expected` bytes (0: not known). Throws on failure.
    void create(std::uint64_t expected);
    // Throws std::system_error ("Cannot store the download: " and the reason, a full disk say).
    void write(const char* data, std::size_t size);
    // The most bytes held in memory (by default half of the memory free when it is created).
    void setMemoryLimit(std::uint64_t bytes) { memoryLimit_ = bytes; }
    bool created() const { return fd_ >= 0; }
    // A name that opens the bytes written.
    const std::string& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    bool onDisk() const { return onDisk_; }

private:
    void createOnDisk();
    void moveToDisk();
    int fd_ = -1;
    std::uint64_t memoryLimit_ = 0;  // 0: none set yet
    std::string path_;
    std::string unlinkPath_;  // a temporary file to remove
    std::uint64_t size_ = 0;
    bool onDisk_ = false;
};

struct DownloadResult {
    long status = 0;    // the server's last answer (0: none came)
    std::string error;  // a transport error (name resolution, connection, TLS), else empty
    bool cancelled = false;
    std::string url;  // the address asked for, after the share-link rewrite
    bool ok() const { return status == 200 && error.empty() && !cancelled; }
};

// GETs `url` (share links rewritten first) into `file`, following redirects, verifying TLS with
// the system's certificates; only http and https are followed. Only an answer 200 writes into
// the file (an error page is never taken for data). A body sent gzip-encoded is decoded here and
// must reach its end: one cut short or damaged is an error naming the byte. A transfer that
// receives nothing for `stallSeconds` ends with an error. `progress(received, total)` (total 0
// when not announced) comes as the bytes arrive; a set `cancel` stops the transfer.
DownloadResult downloadUrl(const std::string& url, DownloadedFile& file,
                           const std::function<void(std::uint64_t received, std::uint64_t total)>& progress,
                           const std::atomic<bool>* cancel, long stallSeconds = 60);

}  // namespace gridlark
