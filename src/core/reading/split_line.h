#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/reading/encoding.h"

namespace gridlark {

// Where one field lies in a line, in bytes, and how many quote characters it held. With
// quotes == 2 the range is already the text between the opening quote and the field's last
// character; with quotes > 2 the decoded text still needs dequoteField().
struct FieldSpan {
    std::uint32_t begin;
    std::uint32_t length;
    std::uint32_t quotes;
    std::uint32_t rawEnd;  // position of the separator (or line end) that closed the field
};

// Cuts a raw line into field ranges: the separator splits wherever the quotes seen since the
// last split are even; the line end counts as a separator. Within a field, bytes before its
// first quote are dropped; with exactly two quotes the field is the text between the opening
// quote and its last character (the closing quote, normally). A line ending with an odd number
// of quotes after its last split gives no further field. Separators and quotes are code units of
// the encoding (2 bytes for UTF-16, 4 for UTF-32). An empty line gives one empty field. Returns
// the number of fields.
std::size_t scanFields(std::string_view line, std::uint8_t separator, const Encoding& encoding,
                       std::vector<FieldSpan>& spans);

// The UTF-8 text of one field found by scanFields in `line`: decoded in `encoding` (read as
// Windows-1252 when not valid there) and dequoted when it held more than two quotes. With
// `validUtf8` the caller vouches that `line` is valid UTF-8 and a UTF-8 field is not checked
// again. The result views `line` or `scratch`.
std::string_view decodeField(std::string_view line, const FieldSpan& span, const Encoding& encoding, bool validUtf8,
                             std::string& scratch);

// For a field text that held more than two quotes: when it begins with a double quote, the text
// after it up to the next single quote, each doubled quote standing for one; what follows the
// closing quote is dropped. Unchanged when it does not begin with a quote or never closes.
void dequoteField(std::string& text);

// Splits a raw line into UTF-8 field texts (replacing `fields`). Each field is decoded with
// `encoding` (UTF-8 when null), or read as Windows-1252 when it is not valid there. Separator 0
// makes the whole line one field. With minimum >= 0, empty fields are added up to that count.
// Returns the number of fields.
std::size_t splitLine(std::string_view line, std::vector<std::string>& fields, const Encoding* encoding,
                      std::uint8_t separator, int minimum);

}  // namespace gridlark
