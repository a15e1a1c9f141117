#include "ui/startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <cstdio>

#include "app/app_paths.h"
#include "core/reading/preamble.h"
#include "core/startup/command_line.h"
#include "core/types/extensions.h"
#include "ui/main_window.h"
#include "ui/style.h"

namespace gridlark::ui {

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
    const CommandLine cmd = parseCommandLine(args, app::programFolder().toStdString());
    if (!args.empty() && cmd.files.empty()) {
        message(StartupHooks::Box::Critical, QStringLiteral("File is invalid."));
        return 1;
    }

    const app::LogFolderResult logs = app::prepareLogFolder();
    if (!logs.ok) {
        message(StartupHooks::Box::Warning,
                QStringLiteral("Can not create folder \"%1\".").arg(logs.failedFolder));
    }

    MainWindow window;
    window.doUpdateStyleView(style, false);
    if (qEnvironmentVariableIsSet("GRIDLARK_TRACE_STARTUP")) {
        QObject::connect(&window, &MainWindow::firstShown, &window, [&sinceStart] {
            std::fprintf(stderr, "gridlark: window shown after %lld ms\n",
                         static_cast<long long>(sinceStart.elapsed()));
        });
        QObject::connect(&window, &MainWindow::loadFinished, &window, [&sinceStart, &window] {
            std::fprintf(stderr, "gridlark: load finished after %lld ms: %s\n",
                         static_cast<long long>(sinceStart.elapsed()),
                         qPrintable(window.statusPanel(0)->text()));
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
        window.doOpenSource(files, false, false, SourceType::stUnknown);
        window.addRecent(QString::fromStdString(cmd.files.front()));
    }
    return hooks.run ? hooks.run(window) : app.exec();
}

}  // namespace gridlark::ui
