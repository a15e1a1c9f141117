#pragma once

#include <string>
#include <string_view>

#include "core/types/data_info.h"

namespace gridlark {

// Lower-cases ASCII letters only; extensions and the texts compared with them are ASCII.
std::string asciiLower(std::string_view text);
// The same into `out`, whose room is reused.
void asciiLowerInto(std::string_view text, std::string& out);
// Equal when ASCII letter case is ignored (other bytes compare as they are).
bool asciiEqualsIgnoreCase(std::string_view a, std::string_view b);

// ".csv" → stCSV, ".txt" → stTXT, ".json", ".jsonl", ".ndjson" → stJSON (case ignored);
// anything else stUnknown.
SourceType sourceTypeOfExtension(std::string_view extension);

// True for ".csv", ".txt", ".json", ".jsonl" and ".ndjson" exactly; the caller lowers the case
// first.
bool isSupportedExtension(std::string_view extension);

// The extensions of JSON sources: ".json", and ".jsonl" and ".ndjson" of JSON Lines (one value
// a line); case ignored.
bool isJsonExtension(std::string_view extension);
bool isJsonLinesExtension(std::string_view extension);

// The extension of a file name with its dot ("" when there is none), as written.
std::string_view fileExtension(std::string_view fileName);

}  // namespace gridlark
