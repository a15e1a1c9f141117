#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/reading/byte_source.h"
#include "core/reading/encoding.h"

namespace gridlark {

// encodingFromPreamble for the first bytes of a source (at most 6 are read); the source's
// position is restored. With fewer than two bytes the result is the default.
int detectStreamEncoding(ByteSource& source, int defaultCodePage);

// True when the source looks like one JSON object or array: after the mark of `markCodePage`
// (none for kNoEncoding), skipping blanks (0, 9, 10, 13, 32) within the first 255 bytes, the
// first byte is "{" or "[", and the last non-blank byte within the last 255 bytes is the
// matching "}" or "]". False for an empty source. The position is restored.
bool isJSONStream(ByteSource& source, int markCodePage);

// The separator of a source's start: after the first quoted cell, the byte that follows it; or a
// tab outside quotes. Plain commas, semicolons and spaces are never reported. `bytes` are UTF-8.
std::optional<std::uint8_t> findSeparator(std::string_view utf8);

// Reads up to 1,024 bytes from the source's position, converts them from `encoding` to UTF-8
// and runs findSeparator; the position is restored. Nothing for an empty source.
std::optional<std::uint8_t> detectSeparator(ByteSource& source, const Encoding& encoding);

// Writes UTF-8 `text` in `encoding` (no mark). Returns the number of bytes written.
std::size_t writeTextToStream(ByteSink& sink, std::string_view text, const Encoding& encoding);

// Writes the mark of `to`, then converts the source from its position on, in pieces of 1 MiB,
// until `limit` bytes (all when limit <= 0, never past the end) are read. A character split by
// a piece border is converted whole. Returns the number of source bytes read.
std::uint64_t convertStream(ByteSource& source, ByteSink& target, const Encoding& from, const Encoding& to,
                            std::int64_t limit);

}  // namespace gridlark
