/*
 * Fetches an http or https address with libcurl into a DownloadedFile, which starts as an
 * anonymous memory file or a temporary file and can move from the first to the second while bytes
 * arrive. downloadUrl rewrites the address, sets up a curl handle and hands the callbacks one
 * shared Transfer. onHeader records the encoding; the first onBody call then creates the storage
 * and picks the gzip decoder, and the bytes go to write() directly or through GzipBody. Body
 * failures come back through the callback's return value, with their text kept in Transfer, and
 * downloadUrl turns them into a DownloadResult once curl returns.
 */
#include "core/net/url_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "core/types/extensions.h"

namespace gridlark {

namespace {

constexpr std::string_view kShareHost = "drive.google.com";
constexpr std::string_view kDirectDownload = "https://drive.google.com/uc?id=";

std::vector<std::string_view> splitSlashes(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Going one step past the end closes the last part without a separate case; an empty text
    // gives one empty part.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '/') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Bytes of memory the system could give without swapping (0 when unknown).
std::uint64_t availableMemory() {
#ifdef _WIN32
    return 0;
#else
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    // A line such as "MemAvailable: 8000000 kB" is read as three fields. The unit is 1024 bytes,
    // so this one gives 8192000000.
    while (in >> key >> kb >> unit) {
        if (key == "MemAvailable:") return kb * 1024;
    }
    return 0;
#endif
}

}  // namespace

bool isHttpUrl(std::string_view text) {
    const std::string lower = asciiLower(std::string(text.substr(0, 8)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

std::string rewriteShareLink(std::string_view url) {
    std::string slashed(url);
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    // The lowered copy serves only the test. The parts are cut from slashed, because the letter
    // case of an id has to survive.
    const std::string lower = asciiLower(slashed);
    if (lower.find(std::string(kShareHost) + "/file") == std::string::npos) return std::string(url);
    const std::vector<std::string_view> parts = splitSlashes(slashed);
    std::size_t host = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (asciiLower(std::string(parts[i])) == kShareHost) {
            host = i;
            break;
        }
    }
    // host/file/d/<id>: the id is three parts after the host.
    if (host + 3 >= parts.size() || parts[host + 3].empty()) return std::string(url);
    return std::string(kDirectDownload) + std::string(parts[host + 3]);
}

// A memory file goes away with its last descriptor and mapping. A temporary file also needs its
// name removed, and unlinkPath_ is set only when createOnDisk made one.
DownloadedFile::~DownloadedFile() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#else
    if (fd_ >= 0) ::_close(fd_);
#endif
    if (!unlinkPath_.empty()) std::remove(unlinkPath_.c_str());
}

// Only the first successful call makes storage; later ones return at once. An expected size of 0
// starts in memory, and write() moves the bytes out if they pass the limit.
void DownloadedFile::create(std::uint64_t expected) {
    if (fd_ >= 0) return;
    if (memoryLimit_ == 0) {
        const std::uint64_t available = availableMemory();
        // A limit given by setMemoryLimit stays. Otherwise 8 GiB available gives a limit of 4 GiB,
        // and an unknown amount gives 1 GiB.
        memoryLimit_ = available > 0 ? available / 2 : std::uint64_t{1} << 30;
    }
    onDisk_ = expected > memoryLimit_;
#if defined(__linux__)
    if (!onDisk_) {
        // Close-on-exec keeps the descriptor out of programs started later. If the call fails,
        // control drops to createOnDisk() below.
        fd_ = static_cast<int>(::memfd_create("gridlark-download", MFD_CLOEXEC));
        if (fd_ >= 0) {
            // The memory file has no name in any directory; this path opens it for as long as fd_
            // stays open in this process.
            path_ = "/proc/self/fd/" + std::to_string(fd_);
            return;
        }
    }
    createOnDisk();
#else
    throw std::runtime_error("Downloads are not available on this system.");
#endif
}

// Replaces path_, so a path() read before a move to disk is out of date afterwards.
void DownloadedFile::createOnDisk() {
#if defined(__linux__)
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/gridlark-download-XXXXXX";
    // mkostemp fills in the six X in place, so it needs a writable buffer that ends in a null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot create a temporary file");
    path_ = name.data();
    // Recorded only after creation succeeded, so the destructor removes just a file made here.
    unlinkPath_ = path_;
    onDisk_ = true;
#endif
}

// The bytes held in memory so far go to a temporary file, which takes the rest.
void DownloadedFile::moveToDisk() {
#if defined(__linux__)
    // createOnDisk overwrites fd_, so the memory descriptor is held here during the copy. If no
    // temporary file can be made it goes back into fd_, and the destructor still closes it.
    const int memory = fd_;
    fd_ = -1;
    try {
        createOnDisk();
    } catch (...) {
        fd_ = memory;
        throw;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    // pread takes its own offset, so it does not matter that the memory file's position stands at
    // its end. size_ stays as it is: these bytes were counted when they first came.
    for (off_t at = 0; static_cast<std::uint64_t>(at) < size_;) {
        const ssize_t n = ::pread(memory, buffer.data(), buffer.size(), at);
        if (n <= 0) {
            // A read of 0 bytes before size_ is reached sets no errno, so EIO serves as the
            // reason.
            const int error = n < 0 ? errno : EIO;
            ::close(memory);
            throw std::system_error(error, std::generic_category(), "Cannot store the download");
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd_, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                const int error = w < 0 ? errno : EIO;
                ::close(memory);
                throw std::system_error(error, std::generic_category(), "Cannot store the download");
            }
            done += w;
        }
        at += n;
    }
    ::close(memory);
#endif
}

// create() must have run first: it opens fd_ and settles the limit.
void DownloadedFile::write(const char* data, std::size_t size) {
    // Tested before writing, so the piece that would pass the limit already goes to disk: with a
    // limit of 100 and 90 bytes held, a piece of 20 first moves the 90.
    if (!onDisk_ && size_ + size > memoryLimit_) moveToDisk();
    while (size > 0) {
#ifndef _WIN32
        const ssize_t n = ::write(fd_, data, size);
#else
        const int n = ::_write(fd_, data, static_cast<unsigned>(size));
#endif
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Cannot store the download");
        }
        // A write may take fewer bytes than asked. The loop goes on with the rest, and size_
        // counts only what was taken.
        data += n;
        size -= static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
}

namespace {

// A gzip body (one member or several one after another) decoded as it arrives.
class GzipBody {
public:
    GzipBody() {
        // 15 is zlib's largest window; adding 16 makes it accept the gzip wrapper only.
        if (inflateInit2(&z_, 15 + 16) != Z_OK) throw std::runtime_error("Cannot decode the download.");
    }
    ~GzipBody() { inflateEnd(&z_); }
    // zlib's internal state points back at z_, so a copied object could not go on decoding.
    GzipBody(const GzipBody&) = delete;
    GzipBody& operator=(const GzipBody&) = delete;

    // A piece may end anywhere, even inside a member's header: z_ carries the state to the next
    // call.
    void decode(const char* data, std::size_t size, DownloadedFile& file) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z_.avail_in = static_cast<uInt>(size);
        while (z_.avail_in > 0) {
            if (ended_) {  // a further member follows the one that ended
                // Done only when more input is there, so a body that stops at a member's end
                // leaves ended_ true for finish().
                inflateReset(&z_);
                ended_ = false;
            }
            // Each round offers the whole buffer, so its size less avail_out is what the round
            // produced.
            z_.next_out = out_;
            z_.avail_out = sizeof out_;
            const int code = inflate(&z_, Z_NO_FLUSH);
            if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
                throw std::runtime_error("The compressed download is damaged at byte " + std::to_string(z_.total_in) +
                                         (z_.msg ? std::string(": ") + z_.msg : std::string()) + ".");
            }
            file.write(reinterpret_cast<const char*>(out_), sizeof out_ - z_.avail_out);
            if (code == Z_STREAM_END) ended_ = true;
            if (code == Z_BUF_ERROR && z_.avail_out != 0) break;  // no progress: wants input
        }
        compressed_ += size;
    }
    // Called once the transfer ended: a body cut short is an error.
    void finish() const {
        if (!ended_) {
            throw std::runtime_error("The compressed download ended early, after " + std::to_string(compressed_) +
                                     " bytes: it was cut short.");
        }
    }

private:
    // Zeroed, so that zlib uses its default allocators.
    z_stream z_{};
    Bytef out_[1 << 16];
    bool ended_ = false;
    std::uint64_t compressed_ = 0;
};

// What the curl callbacks share during one downloadUrl call. The raw pointers are borrowed from
// that call; the decoder and the strings are owned.
struct Transfer {
    CURL* curl = nullptr;
    DownloadedFile* file = nullptr;
    const std::function<void(std::uint64_t, std::uint64_t)>* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // 0 until the first body bytes arrive, when onBody asks curl for it.
    long status = 0;
    std::string encoding;  // the Content-Encoding of the answer being received (lower case)
    std::unique_ptr<GzipBody> gzip;
    std::string writeError;
};

// The headers of each answer (a redirect's too): only the last answer's encoding counts.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) t->encoding.clear();
    constexpr std::string_view kName = "content-encoding:";
    if (line.size() > kName.size() && asciiLower(std::string(line.substr(0, kName.size()))) == kName) {
        std::string value = asciiLower(std::string(line.substr(kName.size())));
        // The line comes with its line end: "Content-Encoding: GZIP\r\n" is stored as "gzip", and
        // a blank value as empty, which counts as no encoding.
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        t->encoding = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    // curl takes any other count as a failure and ends the transfer.
    return size * count;
}

// Exceptions must not pass through curl's C code, so they end here and their text is kept for
// downloadUrl.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (t->status == 0) curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
    if (t->status != 200) return CURL_WRITEFUNC_ERROR;  // an error page is not data
    try {
        // Taken on the first piece only. The decoder is chosen here as well, so downloadUrl needs
        // a file that has not been created yet.
        if (!t->file->created()) {
            curl_off_t length = -1;
            curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // A compressed length says little of the text's: the storage grows as it comes.
            t->file->create(length > 0 && t->encoding.empty() ? static_cast<std::uint64_t>(length) : 0);
            if (t->encoding == "gzip" || t->encoding == "x-gzip") {
                t->gzip = std::make_unique<GzipBody>();
            } else if (!t->encoding.empty() && t->encoding != "identity") {
                throw std::runtime_error("The server sent the body in an encoding that cannot be read (" + t->encoding +
                                         ").");
            }
        }
        if (t->gzip) {
            t->gzip->decode(data, bytes, *t->file);
        } else {
            t->file->write(data, bytes);
        }
    } catch (const std::exception& e) {
        t->writeError = e.what();
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// curl also calls this while no bytes arrive, so a cancel is noticed during a stall. A nonzero
// return ends the transfer as CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel && t->cancel->load(std::memory_order_relaxed)) return 1;
    if (t->progress && *t->progress)
        (*t->progress)(static_cast<std::uint64_t>(received), total > 0 ? static_cast<std::uint64_t>(total) : 0);
    return 0;
}

}  // namespace

DownloadResult downloadUrl(const std::string& url, DownloadedFile& file,
                           const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                           const std::atomic<bool>* cancel, long stallSeconds) {
    static std::once_flag global;
    // The process-wide setup has to come before other curl calls and run once, whichever thread
    // downloads first.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    DownloadResult result;
    result.url = rewriteShareLink(url);
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "Cannot start the download.";
        return result;
    }
    Transfer t;
    t.curl = curl;
    t.file = &file;
    t.progress = &progress;
    t.cancel = cancel;
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, result.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this curl may use signals for its timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Gridlark/" GRIDLARK_VERSION);
    // Compressed bodies are decoded here, so that one cut short is told from a whole one.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    // Asking for gzip would otherwise make curl decode the body itself; this hands onBody the
    // bytes as sent.
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    // A server that accepts the connection and then sends nothing is given up on.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default, and cancelling depends on them.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    result.status = status;
    // The order counts: a cancel is not an error, and the text kept by onBody says more than
    // curl's general write error.
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.cancelled = true;
    } else if (!t.writeError.empty()) {
        result.error = t.writeError;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        result.error = "Nothing was received for " + std::to_string(stallSeconds) + " seconds.";
    } else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && status != 200)) {
        // A write error with a status other than 200 is onBody turning down an error page. It does
        // not come here: error stays empty, and the status alone makes ok() false.
        result.error = message[0] ? message : curl_easy_strerror(code);
    } else if (code == CURLE_OK && t.gzip) {
        try {
            t.gzip->finish();
        } catch (const std::exception& e) {
            result.error = e.what();
        }
    }
    // An empty body with 200: the storage is made all the same, so the loader finds a file.
    if (result.ok() && !file.created()) file.create(0);
    return result;
}

}  // namespace gridlark
