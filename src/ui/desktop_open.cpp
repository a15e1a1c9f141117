/*
 * Hands an address to the desktop and warns in a message box when nothing takes it; the help
 * command looks up its address first and then goes the same way.
 */
#include "ui/desktop_open.h"

#include <QDesktopServices>
#include <QMessageBox>

#include "app/app_paths.h"

namespace gridlark::ui {

void openOnDesktop(QWidget* parent, const QUrl& url, const QString& what) {
    if (QDesktopServices::openUrl(url)) return;
    // A local file is named by its path, without the file: scheme a URL would show.
    QMessageBox::warning(parent, QStringLiteral("Gridlark"),
                         QStringLiteral("No program could open %1:\n%2")
                             .arg(what, url.isLocalFile() ? url.toLocalFile() : url.toString()));
}

void openHelp(QWidget* parent) {
    const QString url = app::helpUrl();
    if (url.isEmpty()) {
        QMessageBox::warning(parent, QStringLiteral("Gridlark"),
                             QStringLiteral("The help page was not found: set its address as HelpUrl in the "
                                            "settings, or install Gridlark with its documentation."));
        return;
    }
    openOnDesktop(parent, QUrl(url), QStringLiteral("the help page"));
}

}  // namespace gridlark::ui
