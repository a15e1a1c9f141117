#pragma once

#include <QStringList>

class QApplication;

namespace gridlark::ui {

// The program's start-up sequence, from reading the style to the message loop. `params` are the
// command-line parameters without the program name. Returns the process exit code.
int runGridlark(QApplication& app, const QStringList& params);

}  // namespace gridlark::ui
