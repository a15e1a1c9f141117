#pragma once

#include "core/types/data_info.h"

class QApplication;

namespace gridlark::ui {

// Applies a look to the whole application at once: svDark is Fusion with a charcoal dark-slate
// palette, anything else the plain light Fusion palette. UI thread only.
void applyStyle(StyleView style);

// Reads "Style" from the settings (default svDark); values other than 1 and 2 count as light.
StyleView storedStyle();

}  // namespace gridlark::ui
