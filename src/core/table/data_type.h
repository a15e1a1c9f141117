#pragma once

#include <cstdint>
#include <string>

namespace gridlark {

// Data type of a grid column, decided by detection. The numbers are part of the program's
// vocabulary (settings and filters refer to them).
enum class DataType : std::uint8_t {
    dtUnknown = 0,
    dtString = 1,
    dtNumber = 2,
    dtDouble = 3,
    dtDate = 4,
    dtDateTime = 5,
    dtBoolean = 6,
};

enum class ColumnAlignment : std::uint8_t { Left, Right, Center };

// "Unknown", "TEXT", "NUMBER", "NUMBER/DOUBLE", "DATE", "DATETIME", "BOOLEAN".
const char* dataTypeName(DataType type);
// Left for unknown and text, right for numbers, centred for dates and Booleans.
ColumnAlignment dataTypeAlignment(DataType type);

// One grid column: its field name, data type and grid column index.
struct Field {
    std::string fieldName;
    DataType dataType = DataType::dtString;
    int index = 0;
};

}  // namespace gridlark
