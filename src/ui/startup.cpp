#include "ui/startup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <ctime>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "app/app_paths.h"
#include "app/row_parser.h"
#include "core/reading/preamble.h"
#include "core/startup/command_line.h"
#include "core/types/extensions.h"
#include "ui/export_commands.h"
#include "ui/export_list.h"
#include "ui/grid_view.h"
#include "ui/main_window.h"
#include "ui/style.h"
#include "ui/table_model.h"
#include "ui/tree_viewer.h"

namespace gridlark::ui {

namespace {

// Processor time the process has used so far, over all its threads (-1 where unknown).
long long processorMs() {
    const std::clock_t used = std::clock();
    return used == static_cast<std::clock_t>(-1) ? -1 : static_cast<long long>(used * 1000 / CLOCKS_PER_SEC);
}

// GRIDLARK_TRACE_STARTUP: when the first rows reach the grid, and the longest time the event
// loop went without running a 10 ms timer while the command-line files loaded. With the value
// "quit", the timer goes on for two seconds after the load (the passes and detection that
// follow it), the longest stall of that time is printed too, and the program ends.
void traceLoad(MainWindow& window, const QElapsedTimer& sinceStart) {
    auto* ticker = new QTimer(&window);
    auto* lastTick = new QElapsedTimer();
    auto* longest = new qint64(0);
    auto* longestAt = new qint64(0);
    lastTick->start();
    QObject::connect(ticker, &QTimer::timeout, &window, [lastTick, longest, longestAt, &sinceStart] {
        const qint64 gap = lastTick->restart();
        if (gap > *longest) {
            *longest = gap;
            *longestAt = sinceStart.elapsed();
        }
    });
    ticker->start(10);
    const qint64 readingStarted = sinceStart.elapsed();
    auto* shown = new bool(false);
    if (window.tableModel())
        QObject::connect(window.tableModel(), &QAbstractItemModel::rowsInserted, &window, [=, &sinceStart] {
            if (*shown) return;
            *shown = true;
            std::fprintf(stderr, "gridlark: first rows in the grid %lld ms after reading started\n",
                         static_cast<long long>(sinceStart.elapsed() - readingStarted));
        });
    QObject::connect(
        &window, &MainWindow::treeShown, &window,
        [=, &sinceStart] {
            std::fprintf(stderr, "gridlark: first tree levels on screen %lld ms after reading started\n",
                         static_cast<long long>(sinceStart.elapsed() - readingStarted));
        },
        Qt::SingleShotConnection);
    QObject::connect(
        &window, &MainWindow::loadFinished, &window,
        [=, &window] {
            std::fprintf(stderr, "gridlark: longest event-loop stall during the load: %lld ms (ending at %lld ms)\n",
                         static_cast<long long>(std::max(*longest, lastTick->elapsed())),
                         static_cast<long long>(*longestAt));
            const auto done = [=] {
                ticker->stop();
                delete lastTick;
                delete longest;
                delete longestAt;
                delete shown;
            };
            if (qEnvironmentVariable("GRIDLARK_TRACE_STARTUP") != QLatin1String("quit")) {
                done();
                return;
            }
            *longest = 0;
            lastTick->restart();
            QTimer::singleShot(2000, &window, [=] {
                std::fprintf(stderr, "gridlark: longest event-loop stall in the 2 s after the load: %lld ms\n",
                             static_cast<long long>(std::max(*longest, lastTick->elapsed())));
                done();
                QCoreApplication::quit();
            });
        },
        Qt::SingleShotConnection);
}

// GRIDLARK_TRACE_EXPORT=FILE: once the command-line files are loaded, exports the table to FILE
// as CSV (UTF-8) through the export command's job once the full pass is over (a JSON document
// shown as a tree: the whole document through the node export's job), prints its time
// and the longest time the event loop went without running a 10 ms timer meanwhile, and ends the
// program.
void traceExport(MainWindow& window, const QString& target) {
    QObject::connect(
        &window, &MainWindow::loadFinished, &window,
        [&window, target] {
            // The full pass goes first (its cores are not the export's).
            if (window.rowParser()) window.rowParser()->waitIdle(60000);
            auto* ticker = new QTimer(&window);
            auto* lastTick = new QElapsedTimer();
            auto* longest = new qint64(0);
            auto* took = new QElapsedTimer();
            lastTick->start();
            QObject::connect(ticker, &QTimer::timeout, &window,
                             [lastTick, longest] { *longest = std::max(*longest, lastTick->restart()); });
            ticker->start(10);
            took->start();
            // A document shown as a tree: the whole document as a node export.
            TreeViewer* tree = window.isTreeMode() ? window.treeViewer() : nullptr;
            ExportView* view = tree && tree->tree() ? window.exports()->startTreeNode(
                                                          tree->tree(), 0, JsonWriteForm::standard, target, 65001)
                                                    : window.exports()->start(ExportFormat::csv, target, 65001);
            if (!view) {
                QCoreApplication::quit();
                return;
            }
            auto* poll = new QTimer(&window);
            QObject::connect(poll, &QTimer::timeout, &window, [=] {
                if (!view->finished()) return;
                std::fprintf(stderr, "gridlark: export %s in %lld ms, longest event-loop stall %lld ms\n",
                             qPrintable(view->status()), static_cast<long long>(took->elapsed()),
                             static_cast<long long>(*longest));
                poll->stop();
                ticker->stop();
                QCoreApplication::quit();
            });
            poll->start(1);
        },
        Qt::SingleShotConnection);
}

// GRIDLARK_TRACE_PANE: once the command-line file is loaded (view type "Table and Tree") and a
// second has passed, holds the Down key on the grid (a key every 20 ms) through every row, then
// prints the longest time
// the event loop went without running a 10 ms timer, how many rows the pane was built for, and
// whether it shows the row the focus rests on; ends the program.
void tracePane(MainWindow& window) {
    QObject::connect(
        &window, &MainWindow::loadFinished, &window,
        [&window] {
            GridView* grid = window.grid();
            TreeViewer* pane = window.paneViewer();
            if (!grid || !pane) {
                QCoreApplication::quit();
                return;
            }
            grid->setFocus();
            auto* ticker = new QTimer(&window);
            auto* lastTick = new QElapsedTimer();
            auto* longest = new qint64(0);
            auto* builds = new int(0);
            auto* took = new QElapsedTimer();
            lastTick->start();
            took->start();
            QObject::connect(ticker, &QTimer::timeout, &window,
                             [lastTick, longest] { *longest = std::max(*longest, lastTick->restart()); });
            QObject::connect(pane, &TreeViewer::cellsShown, &window, [builds] { ++*builds; });
            ticker->start(10);
            auto* keys = new QTimer(&window);
            QObject::connect(keys, &QTimer::timeout, &window, [=, &window] {
                const int rows = grid->model()->rowCount();
                if (grid->currentIndex().row() + 1 < rows) {
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
                    QCoreApplication::sendEvent(grid, &press);
                    return;
                }
                if (pane->isBuildingCells()) return;  // the last row's build
                const std::int64_t focused = window.tableModel()->dataRowAt(grid->currentIndex().row());
                std::fprintf(stderr,
                             "gridlark: pane over %d rows in %lld ms, %d builds shown, longest event-loop stall "
                             "%lld ms, pane shows the focused row: %s\n",
                             rows, static_cast<long long>(took->elapsed()), *builds, static_cast<long long>(*longest),
                             pane->cellsRow() == focused ? "yes" : "no");
                keys->stop();
                ticker->stop();
                QCoreApplication::quit();
            });
            QTimer::singleShot(1000, keys, [keys] { keys->start(20); });
        },
        Qt::SingleShotConnection);
}

#ifndef _WIN32
int terminatePipe[2] = {-1, -1};

void onTerminate(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(terminatePipe[1], &c, 1);  // async-signal-safe
}

// SIGTERM and SIGINT end the program as closing its window does (running jobs are stopped, the
// settings and the recent list saved), from the event loop rather than inside the handler.
void quitOnTermination(MainWindow& window) {
    if (terminatePipe[0] < 0 && pipe2(terminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(terminatePipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char c;
        while (::read(terminatePipe[0], &c, 1) > 0) {
        }
        window.endForTermination();  // no question: a termination signal ends the program
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
#endif

}  // namespace

int runGridlark(QApplication& app, const QStringList& params, const QElapsedTimer& sinceStart,
                const StartupHooks& hooks) {
    const auto message = [&hooks](StartupHooks::Box box, const QString& text) {
        if (hooks.message) {
            hooks.message(box, text);
        } else if (box == StartupHooks::Box::Critical) {
            QMessageBox::critical(nullptr, QLatin1String(kAppTitle), text);
        } else {
            QMessageBox::warning(nullptr, QLatin1String(kAppTitle), text);
        }
    };
    const StyleView style = storedStyle();
    applyStyle(style);

    std::vector<std::string> args;
    for (const QString& p : params) args.push_back(p.toStdString());
    // A relative name is where the user typed it: in the current directory.
    const CommandLine cmd = parseCommandLine(args, QDir::currentPath().toStdString());
    if (!args.empty() && cmd.files.empty()) {
        message(StartupHooks::Box::Critical, QStringLiteral("File is invalid."));
        return 1;
    }

    const app::LogFolderResult logs = app::prepareLogFolder();
    if (!logs.ok) {
        message(StartupHooks::Box::Warning, QStringLiteral("Can not create folder \"%1\".").arg(logs.failedFolder));
    }

    MainWindow window;
    window.doUpdateStyleView(style, false);
#ifndef _WIN32
    quitOnTermination(window);
#endif
    const bool trace = qEnvironmentVariableIsSet("GRIDLARK_TRACE_STARTUP");
    if (trace) {
        QObject::connect(&window, &MainWindow::firstShown, &window, [&sinceStart] {
            std::fprintf(stderr, "gridlark: window shown after %lld ms\n",
                         static_cast<long long>(sinceStart.elapsed()));
        });
        QObject::connect(&window, &MainWindow::loadCompleted, &window, [&sinceStart, &window] {
            std::fprintf(stderr, "gridlark: completion text after %lld ms (%lld ms of processor time): %s\n",
                         static_cast<long long>(sinceStart.elapsed()), processorMs(),
                         qPrintable(window.statusPanel(0)->text()));
        });
        QObject::connect(&window, &MainWindow::loadFinished, &window, [&sinceStart, &window] {
            std::fprintf(stderr, "gridlark: load finished after %lld ms: %s\n",
                         static_cast<long long>(sinceStart.elapsed()), qPrintable(window.statusPanel(0)->text()));
        });
    }
    window.showMaximized();

    if (!cmd.files.empty()) {
        QStringList files;
        for (const auto& f : cmd.files) files << QString::fromStdString(f);
        DataInfo& info = window.dataInfo();
        if (cmd.showOptions) {
            if (!window.showFormOpenOptions(false, info, files)) return 0;
        } else {
            info.files = cmd.files;
            if (asciiLower(fileExtension(cmd.files.front())) == ".txt") info.separator = 9;
            window.setEncoding(detectFileEncoding(cmd.files.front(), kCodePageUtf8));
        }
        const auto open = [&window, files, trace, &sinceStart] {
            window.doOpenSource(files, false, false, SourceType::stUnknown);
            if (trace) traceLoad(window, sinceStart);
            if (qEnvironmentVariableIsSet("GRIDLARK_TRACE_PANE")) tracePane(window);
            if (qEnvironmentVariableIsSet("GRIDLARK_TRACE_EXPORT")) {
                traceExport(window, qEnvironmentVariable("GRIDLARK_TRACE_EXPORT"));
            }
        };
        // GRIDLARK_TRACE_OPEN_LATER: the files open half a second after the window is shown, so
        // that the load's figures leave out the window's first paint.
        if (qEnvironmentVariableIsSet("GRIDLARK_TRACE_OPEN_LATER")) {
            QTimer::singleShot(500, &window, open);
        } else {
            open();
        }
        window.addRecent(QString::fromStdString(cmd.files.front()));
    }
    return hooks.run ? hooks.run(window) : app.exec();
}

}  // namespace gridlark::ui
