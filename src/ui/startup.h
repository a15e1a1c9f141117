#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <functional>

class QApplication;

namespace gridlark::ui {

class MainWindow;

// What start-up does at its edges; tests replace these to run the sequence without blocking.
struct StartupHooks {
    enum class Box { Critical, Warning };
    // Shows a message box with the program's title; by default a real, modal box.
    std::function<void(Box, const QString&)> message;
    // Runs the message loop with the window up; by default QApplication::exec().
    std::function<int(MainWindow&)> run;
};

// The program's start-up sequence, from reading the style to the message loop. `params` are the
// command-line parameters without the program name; `sinceStart` runs from the process start
// (reported when GRIDLARK_TRACE_STARTUP is set). Returns the process exit code.
int runGridlark(QApplication& app, const QStringList& params, const QElapsedTimer& sinceStart,
                const StartupHooks& hooks = {});

}  // namespace gridlark::ui
