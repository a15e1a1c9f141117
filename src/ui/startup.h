#pragma once

#include <QElapsedTimer>
#include <QStringList>

class QApplication;

namespace gridlark::ui {

// The program's start-up sequence, from reading the style to the message loop. `params` are the
// command-line parameters without the program name; `sinceStart` runs from the process start
// (reported when GRIDLARK_TRACE_STARTUP is set). Returns the process exit code.
int runGridlark(QApplication& app, const QStringList& params, const QElapsedTimer& sinceStart);

}  // namespace gridlark::ui
