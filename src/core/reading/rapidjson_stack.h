#pragma once

// Include before the first parse in a source file that uses RapidJSON.
#include <rapidjson/internal/stack.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// A reader's stack is made at its first use, and RapidJSON's own test for room then adds to a
// null pointer (undefined behaviour, which UBSan reports at the first string or number). This
// one compares the room left instead, which is 0 for a stack not yet made.
// The reader pushes characters (strings, numbers kept as text) and, parsing iteratively, counts;
// the writer of a string buffer pushes its levels.
namespace rapidjson::internal {
template <>
template <>
inline void Stack<CrtAllocator>::Reserve<char>(size_t count) {
    if (RAPIDJSON_UNLIKELY(static_cast<size_t>(stackEnd_ - stackTop_) < count)) Expand<char>(count);
}
template <>
template <>
inline void Stack<CrtAllocator>::Reserve<SizeType>(size_t count) {
    if (RAPIDJSON_UNLIKELY(static_cast<size_t>(stackEnd_ - stackTop_) < sizeof(SizeType) * count))
        Expand<SizeType>(count);
}
// (The writer's level type is its own; a class derived from it names it.)
struct StringWriterLevel : Writer<StringBuffer> {
    using Type = Writer<StringBuffer>::Level;
};
template <>
template <>
inline void Stack<CrtAllocator>::Reserve<StringWriterLevel::Type>(size_t count) {
    if (RAPIDJSON_UNLIKELY(static_cast<size_t>(stackEnd_ - stackTop_) < sizeof(StringWriterLevel::Type) * count))
        Expand<StringWriterLevel::Type>(count);
}
}  // namespace rapidjson::internal
