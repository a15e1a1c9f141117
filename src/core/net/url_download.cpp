/*
 * Downloads an http or https address with libcurl into a DownloadedFile, which keeps the bytes in
 * memory or in a temporary file. downloadUrl rewrites a share link to its direct form, then runs
 * one blocking transfer whose callbacks share a Transfer. The storage is made when the first body
 * bytes of a 200 answer arrive, so its place can depend on the announced length. Exceptions from
 * storing are kept as text in the Transfer and end up in the DownloadResult beside the status and
 * the cancelled flag.
 */
#include "core/net/url_download.h"

#include <curl/curl.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// Empty parts are kept, so positions can be counted: "a//b" gives "a", "" and "b", and an empty
// text gives one empty part. The parts point into the characters of `s`, which must outlive them.
std::vector<std::string_view> splitSlashes(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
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
    // Each round reads a name, a number and a unit. A line without a unit puts the reading out of
    // step and ends the loop, but MemAvailable stands near the top of the list, before such lines.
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

// Backslashes count as slashes for the matching only: a link that does not fit is returned exactly
// as given. The search ignores case, but the id is cut from `slashed`, not `lower`, because its
// case matters.
std::string rewriteShareLink(std::string_view url) {
    std::string slashed(url);
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    const std::string lower = asciiLower(slashed);
    if (lower.find(std::string(kShareHost) + "/file") == std::string::npos) return std::string(url);
    const std::vector<std::string_view> parts = splitSlashes(slashed);
    std::size_t host = 0;
    // With a scheme in front, the parts are scheme, empty, host, "file", "d", id: host is 2 and
    // the id is part 5.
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

DownloadedFile::~DownloadedFile() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#else
    if (fd_ >= 0) ::_close(fd_);
#endif
    // create() sets unlinkPath_ for a file on disk; a memory file has no name to remove and goes
    // away once nothing refers to it.
    if (!unlinkPath_.empty()) std::remove(unlinkPath_.c_str());
}

void DownloadedFile::create(std::uint64_t expected) {
    if (fd_ >= 0) return;
    const std::uint64_t available = availableMemory();
    // With 8 GiB available, an expected 5 GiB goes to disk and 3 GiB to memory. An unknown length
    // or unknown memory (0) chooses memory.
    onDisk_ = expected > 0 && available > 0 && expected > available / 2;
#if defined(__linux__)
    if (!onDisk_) {
        fd_ = static_cast<int>(::memfd_create("gridlark-download", MFD_CLOEXEC));
        if (fd_ >= 0) {
            // This path leads to the memory file only while fd_ stays open, and only within this
            // process.
            path_ = "/proc/self/fd/" + std::to_string(fd_);
            return;
        }
    }
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/gridlark-download-XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot create a temporary file");
    path_ = name.data();
    unlinkPath_ = path_;
    // Set again because a failed memfd_create also ends up here.
    onDisk_ = true;
#else
    throw std::runtime_error("Downloads are not available on this system.");
#endif
}

void DownloadedFile::write(const char* data, std::size_t size) {
    // A write may take only part of the data, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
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
        data += n;
        size -= static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
}

namespace {

// Lives on downloadUrl's stack and owns nothing; its pointers need to hold only until
// curl_easy_perform returns.
struct Transfer {
    CURL* curl = nullptr;
    DownloadedFile* file = nullptr;
    const std::function<void(std::uint64_t, std::uint64_t)>* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    long status = 0;
    std::string writeError;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (t->status == 0) curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
    if (t->status != 200) return CURL_WRITEFUNC_ERROR;  // an error page is not data
    // An exception must not pass through libcurl's C frames, so its message is kept and the
    // transfer is ended by the return value.
    try {
        if (!t->file->created()) {
            curl_off_t length = -1;
            curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            t->file->create(length > 0 ? static_cast<std::uint64_t>(length) : 0);
        }
        t->file->write(data, bytes);
    } catch (const std::exception& e) {
        t->writeError = e.what();
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// A result other than 0 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which downloadUrl
// reports as cancelled. A total of 0 tells the caller that the length is unknown.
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
                           const std::atomic<bool>* cancel) {
    static std::once_flag global;
    // Threads starting their first downloads together wait here until the one initialisation is
    // done.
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
    // Redirects are followed, so the limit to http and https must hold for their targets too.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Gridlark/" GRIDLARK_VERSION);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");  // whatever the library can decode
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default; without this line onProgress would not run and `cancel`
    // would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // The status must be read before the cleanup frees the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    result.status = status;
    // Cancelling comes first, then a storage error, whose text says more than libcurl's general
    // write error. When onBody refuses the body of a 404, the code is CURLE_WRITE_ERROR with a
    // status other than 200: `error` stays empty and the status tells what happened.
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.cancelled = true;
    } else if (!t.writeError.empty()) {
        result.error = t.writeError;
    } else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && status != 200)) {
        result.error = message[0] ? message : curl_easy_strerror(code);
    }
    // An empty body with 200: the storage is made all the same, so the loader finds a file.
    if (result.ok() && !file.created()) file.create(0);
    return result;
}

}  // namespace gridlark
