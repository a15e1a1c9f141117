/*
 * Lower-cases and compares ASCII text without regard to locale, cuts the extension off a file name
 * and maps it to a source type. Extensions keep their dot throughout, so "csv" without it matches
 * nothing.
 */
#include "core/types/extensions.h"

namespace gridlark {

void asciiLowerInto(std::string_view text, std::string& out) {
    out.assign(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

std::string asciiLower(std::string_view text) {
    std::string out;
    asciiLowerInto(text, out);
    return out;
}

bool asciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
    // The length check also keeps b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

SourceType sourceTypeOfExtension(std::string_view extension) {
    const std::string ext = asciiLower(extension);
    if (ext == ".csv") return SourceType::stCSV;
    if (ext == ".txt") return SourceType::stTXT;
    if (isJsonExtension(ext)) return SourceType::stJSON;
    return SourceType::stUnknown;
}

bool isSupportedExtension(std::string_view extension) {
    return extension == ".csv" || extension == ".txt" || extension == ".json" || extension == ".jsonl" ||
           extension == ".ndjson";
}

bool isJsonExtension(std::string_view extension) {
    return asciiEqualsIgnoreCase(extension, ".json") || isJsonLinesExtension(extension);
}

bool isJsonLinesExtension(std::string_view extension) {
    return asciiEqualsIgnoreCase(extension, ".jsonl") || asciiEqualsIgnoreCase(extension, ".ndjson");
}

std::string_view fileExtension(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of("/\\");
    const std::size_t dot = fileName.rfind('.');
    // A dot before the last slash belongs to a folder: "data.v2/list" has no extension. Either
    // slash counts on any platform. A name ending in a dot gives ".", and the result is a view
    // into fileName, so it must not outlive that text.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return fileName.substr(dot);
}

}  // namespace gridlark
