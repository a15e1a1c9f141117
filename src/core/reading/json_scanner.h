#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"

namespace gridlark {

// A JSON text that cannot be read: malformed, nested too deeply, or a failed read. The message
// names the byte offset in the (UTF-8) text where reading stopped.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Kinds of token the scanner reports. A member name is not a token of its own: it travels with
// the member's value (JsonEvent::named / name).
enum class JsonToken : std::uint8_t {
    StartObject,
    EndObject,
    StartArray,
    EndArray,
    String,
    Integer,  // a number without fraction or exponent; text is its digits as written
    Float,    // any other number; text as written
    Boolean,  // text "true" or "false"
    Null,     // text "null"
};

inline bool isContainerStart(JsonToken t) { return t == JsonToken::StartObject || t == JsonToken::StartArray; }
inline bool isContainerEnd(JsonToken t) { return t == JsonToken::EndObject || t == JsonToken::EndArray; }
inline bool isScalar(JsonToken t) { return t >= JsonToken::String; }

// One token inside the table container. Views are valid during the callback only.
struct JsonEvent {
    JsonToken token;
    int depth;   // 0: the table container itself; 1: its members; and so on
    bool named;  // the value is an object member (name holds the member name)
    std::string_view name;
    std::string_view text;  // scalars: the value (strings unescaped, numbers as written)
};

class JsonEventHandler {
public:
    virtual ~JsonEventHandler() = default;
    // Return false to stop reading (cancel).
    virtual bool event(const JsonEvent& e) = 0;
};

// Where the table container is.
struct JsonTarget {
    enum class Kind { Root, Path, FirstArray } kind = Kind::Root;
    std::string path;  // for Path: names separated by ".", array positions as [n]
};

// Streams a JSON document (or JSON Lines, see setLines) through RapidJSON's reader, token by token, without ever
// holding the document or a tree of it. A scan looks for the table container (the root, the container at a path, or the
// first array met by the first-array search) and hands every token of that container, and nothing else, to the handler;
// it stops when the container ends.
//
// Path rules: member names compare without regard to ASCII letter case; an array element is its
// position in square brackets counted from 0 ("data.items", "data[2]", "[0].rows"). The
// first-array search walks the members of the root object in order: an array member ends the
// search successfully; an object member is searched the same way and its result is final, so
// members after the first object member, at any level, are never examined.
//
// A byte-order mark of UTF-16 or UTF-32 makes the scanner decode the text from that encoding;
// anything else is read as UTF-8 bytes (invalid sequences inside strings pass through as they
// are). Nesting deeper than kMaxDepth levels ends the scan with a JsonError. Every number the
// JSON grammar allows is read, however large: its text is what a cell shows.
class JsonScanner {
public:
    static constexpr int kMaxDepth = 1000;

    static constexpr std::size_t kBufferSize = 256 * 1024;

    // `dataStart`: where the text begins (after a mark); `mark`: the encoding of that mark, or
    // nullptr. The text is read `bufferSize` bytes at a time (tests use tiny buffers to put
    // every border under load).
    JsonScanner(ByteSource& source, std::uint64_t dataStart, const Encoding* mark,
                std::size_t bufferSize = kBufferSize);

    enum class Result { Found, NotFound, Stopped };
    // One pass from the start of the text. Found: the table container was read to its end.
    // NotFound: there is no such container (nothing reached the handler). Stopped: the handler
    // returned false. Throws JsonError on malformed text.
    Result scan(const JsonTarget& target, JsonEventHandler& handler);

    // The path of the table container of the last scan that found one, in the form above
    // (empty for the root).
    const std::string& foundPath() const { return foundPath_; }
    bool foundArray() const { return foundArray_; }
    // JSON Lines: the text holds values one after another (one a line), read as the elements of
    // one array at the root; paths and the first-array search see that array. Off by default.
    void setLines(bool lines);
    bool lines() const { return lines_; }
    // True when the text looks like JSON Lines: its first value ends within the first MiB and
    // another value starts on a later line. A single document never does.
    bool looksLikeLines();

    // The first character of the text other than NUL, tab, LF, CR and space; 0 for none.
    char firstCharacter();
    // Bytes of the source consumed so far, for progress.
    std::uint64_t position() const { return source_.position(); }
    std::uint64_t size() const { return source_.size(); }

private:
    ByteSource& source_;
    std::uint64_t dataStart_;
    const Encoding* mark_;
    std::size_t bufferSize_;
    // The line (from 1) of a byte offset in the text, for messages.
    std::uint64_t lineAt(std::uint64_t offset);

    std::string foundPath_;
    bool foundArray_ = false;
    bool lines_ = false;
};

// One component of a path: a member name or an array position.
struct JsonPathPart {
    bool isIndex = false;
    std::string name;
    std::uint64_t index = 0;
};
// Splits a path; a trailing "[]" (the mark of an array table) is dropped. Empty for the root.
std::vector<JsonPathPart> parseJsonPath(std::string_view path);

// Text of a JSON number for a cell: integers as written; other numbers in the shortest general
// form with up to 15 significant digits and `decimal` as the decimal mark. A number with more
// significant digits than that, or too large for a double, keeps its written form (with
// `decimal` as its mark), so that no digit is lost. The result is `raw` itself when that is the text, else
// it is written into `scratch`; it is valid while both are.
std::string_view formatJsonNumber(std::string_view raw, bool isInteger, char decimal, std::string& scratch);

// Compact JSON text of the tokens of one value, fed in order; numbers keep their written form.
class JsonTextWriter {
public:
    JsonTextWriter();
    ~JsonTextWriter();
    JsonTextWriter(const JsonTextWriter&) = delete;
    JsonTextWriter& operator=(const JsonTextWriter&) = delete;

    void clear();
    void startObject();
    void endObject();
    void startArray();
    void endArray();
    void key(std::string_view name);
    // A value token (scalar or container bracket) without its member name.
    void value(const JsonEvent& e);
    // A token inside an object or array being written: its member name first, when it has one.
    void token(const JsonEvent& e);
    std::string_view text() const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace gridlark
