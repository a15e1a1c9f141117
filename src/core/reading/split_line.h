#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/reading/encoding.h"

namespace gridlark {

// How a field's bytes give its text.
enum class FieldForm : std::uint8_t {
    plain,    // the bytes as they stand (an unquoted field, or the text inside simple quotes)
    escaped,  // a quoted field with doubled quotes: the bytes from the opening quote need dequoteField()
    joined,   // a quoted field with text after its closing quote: dequoteField() too, and the text is
              // not a part of the line
};

// Where one field lies in a line, in bytes.
struct FieldSpan {
    std::uint32_t begin;
    std::uint32_t length;
    std::uint32_t rawEnd;  // position of the separator (or line end) that closed the field
    FieldForm form;
};

// Cuts a raw line into field ranges. The separator and the line end close a field. A double
// quote opens a quoted field only as a field's first character; anywhere else it is an ordinary
// character (`12" pizza`, `A,B",C`). In a quoted field separators and line ends are text, a
// doubled quote stands for one quote, and the next single quote closes it; text between the
// closing quote and the separator is kept (`"ab"cd` is `abcd`). A quoted field that the line
// never closes was no quoted field: its quote is an ordinary character and the separators after
// it split as usual (`1,"no end,3` gives `1`, `"no end`, `3`); `unclosed`, when given, is set
// then. Separators and quotes are code units of the encoding (2 bytes for UTF-16, 4 for UTF-32);
// a partial unit at the end is ignored. An empty line gives one empty field. Returns the number
// of fields.
std::size_t scanFields(std::string_view line, std::uint8_t separator, const Encoding& encoding,
                       std::vector<FieldSpan>& spans, bool* unclosed = nullptr);

// For a line of single-byte units whose quotes all pair up plainly (each opens a field, doubles
// the quote before it or closes a field right before a separator or the line end), appends to
// `ends` the rawEnd of every field scanFields gives it, and returns true: such a line has no
// joined field nor an unclosed quote. Any other line (and separator 0 or a quote) returns false
// with `ends` as it was; scanFields then cuts it.
bool scanPairedFieldEnds(std::string_view line, std::uint8_t separator, std::vector<std::uint32_t>& ends);

// scanFields for a line that scanPairedFieldEnds declined: the same spans, without trying the
// 64-byte cut again.
std::size_t scanFieldsByRules(std::string_view line, std::uint8_t separator, const Encoding& encoding,
                              std::vector<FieldSpan>& spans, bool* unclosed = nullptr);

// The UTF-8 text of one field found by scanFields in `line`: decoded in `encoding` (read as
// Windows-1252 when not valid there) and dequoted when its form asks for it. With `validUtf8`
// the caller vouches that `line` is valid UTF-8 and a UTF-8 field is not checked again. The
// result views `line` or `scratch`.
std::string_view decodeField(std::string_view line, const FieldSpan& span, const Encoding& encoding, bool validUtf8,
                             std::string& scratch);

// The units of a quoted field from its opening quote without their quoting (into `out`): the
// units up to the closing quote, each doubled quote standing for one, followed by whatever came
// after the closing quote. As it was when it does not begin with a quote or never closes. Units
// are `unitWidth` bytes wide (big-endian with `bigEndian`).
void dequoteField(std::string_view raw, std::string& out, int unitWidth = 1, bool bigEndian = false);

// Splits a raw line into UTF-8 field texts (replacing `fields`). Each field is decoded with
// `encoding` (UTF-8 when null), or read as Windows-1252 when it is not valid there. Separator 0
// makes the whole line one field. With minimum >= 0, empty fields are added up to that count.
// Returns the number of fields.
std::size_t splitLine(std::string_view line, std::vector<std::string>& fields, const Encoding* encoding,
                      std::uint8_t separator, int minimum);

}  // namespace gridlark
