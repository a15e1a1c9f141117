/*
 * Maps a column's data type to its display name and to its cell alignment through two stateless
 * switches.
 */
#include "core/table/data_type.h"

namespace gridlark {

const char* dataTypeName(DataType type) {
    switch (type) {
        case DataType::dtString: return "TEXT";
        case DataType::dtNumber: return "NUMBER";
        case DataType::dtDouble: return "NUMBER/DOUBLE";
        case DataType::dtDate: return "DATE";
        case DataType::dtDateTime: return "DATETIME";
        case DataType::dtBoolean: return "BOOLEAN";
        // Leaves the switch so that unknown and out-of-range values share the final return. Having
        // no default lets compilers warn about an unhandled enumerator.
        case DataType::dtUnknown: break;
    }
    return "Unknown";
}

ColumnAlignment dataTypeAlignment(DataType type) {
    switch (type) {
        case DataType::dtNumber:
        case DataType::dtDouble: return ColumnAlignment::Right;
        case DataType::dtDate:
        case DataType::dtDateTime:
        case DataType::dtBoolean: return ColumnAlignment::Center;
        // Takes text and unknown, and would also take a newly added type without a warning.
        default: return ColumnAlignment::Left;
    }
}

}  // namespace gridlark
