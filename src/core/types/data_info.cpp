/*
 * Turns source types and JSON view types into fixed English text; a value that matches no
 * returning case, even one outside the enum, gets "Unknown" or the tabular text after the switch.
 */
#include "core/types/data_info.h"

namespace gridlark {

const char* sourceTypeText(SourceType type) {
    switch (type) {
        case SourceType::stJSON: return "JSON";
        case SourceType::stCSV: return "CSV";
        case SourceType::stTXT: return "TXT";
        case SourceType::stUnknown: break;
    }
    return "Unknown";
}

const char* jsonViewTypeText(JSONViewType type) {
    switch (type) {
        case JSONViewType::jvTree: return "Tree (Display in multiple levels)";
        case JSONViewType::jvTableAndTree: return "Table and Tree";
        case JSONViewType::jvTabular: break;
    }
    return "Tabular (Display as table)";
}

}  // namespace gridlark
