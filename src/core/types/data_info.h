#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gridlark {

// What the user says a source is. stUnknown lets the content decide (JSON when it opens
// with "{" or "[" and ends with the matching bracket, delimited text otherwise).
enum class SourceType : std::uint8_t { stUnknown = 0, stJSON = 1, stCSV = 2, stTXT = 3 };

// How a JSON source is shown.
enum class JSONViewType : std::uint8_t { jvTabular = 0, jvTree = 1, jvTableAndTree = 2 };

// The look of the windows; the numbers are the values stored in the "Style" setting.
enum class StyleView : std::uint8_t { svUnknown = 0, svDark = 1, svWindows = 2 };

const char* sourceTypeText(SourceType type);
const char* jsonViewTypeText(JSONViewType type);

// Load options of the current table. The main window owns one; the grid and every background
// reader take copies when a load starts, so later changes never reach a load under way.
// Text fields hold UTF-8.
struct DataInfo {
    std::int32_t encodingIndex = 0;     // row of the encoding table chosen in the dialog
    std::vector<std::string> files;     // every source of the table (names or URLs), load order
    std::uint8_t separator = 44;        // field separator; 0 = none, each line is one field
    std::uint8_t decimal = 46;          // decimal mark of numbers in the source: '.' or ','
    std::string dateFormat;             // e.g. "dd/mm/yyyy"; empty = the platform's short date
    bool hasSeparator = true;           // false when "None Separator" was chosen
    bool hasHeaderRow = true;           // the first line holds the column names
    bool addColumnOrder = true;         // leading row-number column
    bool addColumnFileName = false;     // column with the source file of each row
    bool fullPath = false;              // that column shows full paths
    bool appendData = false;            // the last open appended instead of replacing
    std::uint64_t totalSize = 0;        // bytes of all sources in the table
    bool autoFindArrayJSON = false;     // JSON readers look for the first array
    std::string jsonKeyPath;            // container of the table; empty = automatic
    std::int64_t topRowDetectData = 8;  // rows looked at by type detection; -1 all, 0 none
    bool sourceIsURL = false;           // sources are downloaded before reading
    SourceType sourceType = SourceType::stUnknown;
    bool jsonAsTabularForm = true;  // kept equal to (jsonViewType == jvTabular)
    JSONViewType jsonViewType = JSONViewType::jvTabular;

    void setJSONViewType(JSONViewType type) {
        jsonViewType = type;
        jsonAsTabularForm = type == JSONViewType::jvTabular;
    }
};

}  // namespace gridlark
