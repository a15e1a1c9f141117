#include "core/reading/byte_source.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/util/utf8_path.h"

namespace gridlark {

namespace {

int seekFile(std::FILE* f, std::uint64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<__int64>(offset), whence);
#else
    return fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

std::uint64_t tellFile(std::FILE* f) {
#ifdef _WIN32
    return static_cast<std::uint64_t>(_ftelli64(f));
#else
    return static_cast<std::uint64_t>(ftello(f));
#endif
}

}  // namespace

FileSource::FileSource(const std::string& fileName) {
#ifndef _WIN32
    // A pipe, socket or device has no length and no beginning to come back to, and a device may
    // never end (/dev/zero): none is read as a file (asked before opening, which would wait for
    // a pipe's writer).
    struct stat st {};
    if (stat(fileName.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode))) {
        throw std::runtime_error("Cannot open file \"" + fileName + "\": it is a " +
                                 (S_ISCHR(st.st_mode) ? "device" : "pipe") + ", not a file.");
    }
#endif
#ifdef _WIN32
    file_ = _wfopen(pathFromUtf8(fileName).c_str(), L"rb");
#else
    file_ = std::fopen(fileName.c_str(), "rb");
#endif
    if (!file_) {
        const int err = errno;
        // what() reads: Cannot open file "<name>": <reason>
        throw std::system_error(err, std::generic_category(), "Cannot open file \"" + fileName + "\"");
    }
    // The reader has its own large buffer; stdio's would only add a copy.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    if (seekFile(file_, 0, SEEK_END) == 0) size_ = tellFile(file_);
    seekFile(file_, 0, SEEK_SET);
}

FileSource::~FileSource() {
    if (file_) std::fclose(file_);
}

std::size_t FileSource::read(void* buffer, std::size_t size) {
    std::size_t total = 0;
    auto* out = static_cast<char*>(buffer);
    // fread may return less than asked, so the loop goes on until the buffer is full or a read
    // gives nothing.
    while (total < size) {
        const std::size_t n = std::fread(out + total, 1, size - total, file_);
        if (n == 0) {
            if (std::ferror(file_)) {
                const int err = errno;
                throw std::system_error(err, std::generic_category(), "Error reading file");
            }
            break;
        }
        total += n;
    }
    position_ += total;
    return total;
}

void FileSource::seek(std::uint64_t position) {
    if (seekFile(file_, position, SEEK_SET) != 0) {
        throw std::system_error(errno, std::generic_category(), "Error seeking in file");
    }
    position_ = position;
}

std::size_t MemorySource::read(void* buffer, std::size_t size) {
    // Keeps the subtraction below from wrapping around.
    if (position_ >= data_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(size, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

// Over 10 bytes, seek(100) lands on 10 and the next read returns 0.
void MemorySource::seek(std::uint64_t position) { position_ = std::min<std::uint64_t>(position, data_.size()); }

}  // namespace gridlark
