#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace gridlark::ui {

// Opens `url` (a page, a file or a folder) with the desktop's program for it; when there is none,
// or it fails, a message over `parent` says so, naming `what` and the address.
void openOnDesktop(QWidget* parent, const QUrl& url, const QString& what);

// Opens the help page (app::helpUrl), or says that there is none.
void openHelp(QWidget* parent);

}  // namespace gridlark::ui
