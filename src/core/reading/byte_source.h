#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace gridlark {

// A readable, seekable source of bytes: a file, or bytes held in memory (a downloaded URL).
// Used by one thread at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes; fewer only at the end of the source. Throws std::system_error on
    // an I/O error.
    virtual std::size_t read(void* buffer, std::size_t size) = 0;
    virtual std::uint64_t size() const = 0;
    virtual std::uint64_t position() const = 0;
    virtual void seek(std::uint64_t position) = 0;
};

// A file opened for reading. The constructor throws std::system_error whose text reads
// Cannot open file "<name>": <reason>, when the file cannot be opened.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& fileName);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read(void* buffer, std::size_t size) override;
    std::uint64_t size() const override { return size_; }
    std::uint64_t position() const override { return position_; }
    void seek(std::uint64_t position) override;

private:
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

// Bytes in memory; the source either owns them or views bytes the caller keeps alive.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string owned) : owned_(std::move(owned)), data_(owned_) {}
    // A source over bytes the caller keeps alive while the source is used.
    static MemorySource view(std::string_view bytes) { return MemorySource(bytes, 0); }
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;

    std::size_t read(void* buffer, std::size_t size) override;
    std::uint64_t size() const override { return data_.size(); }
    std::uint64_t position() const override { return position_; }
    void seek(std::uint64_t position) override;

private:
    MemorySource(std::string_view bytes, int) : data_(bytes) {}
    std::string owned_;
    std::string_view data_;
    std::uint64_t position_ = 0;
};

// A place bytes are written to.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const void* data, std::size_t size) = 0;
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
};

class StringSink final : public ByteSink {
public:
    using ByteSink::write;
    void write(const void* data, std::size_t size) override { bytes.append(static_cast<const char*>(data), size); }
    std::string bytes;
};

}  // namespace gridlark
