/*
 * Installs, checks and removes the per-user menu entry that starts the program, working on files
 * under the user's data folder. Installing writes the text from desktopEntryText, copies the icon
 * and then refreshes the desktop database; removing deletes both files and refreshes again. The
 * check looks for a line built with the same quotedForExec as the written Exec lines, so a change
 * to their arguments must be made in both places.
 */
#include "app/desktop_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace gridlark::app {

namespace {

constexpr auto kEntryName = "gridlark.desktop";

// A relative XDG_DATA_HOME is ignored, as the XDG base directory specification demands.
QString dataHome() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString userIconPath() { return dataHome() + QStringLiteral("/icons/hicolor/256x256/apps/gridlark.png"); }

// A program path as one argument of an Exec line: in double quotes, with the characters the
// desktop entry format reserves escaped (and "%" doubled, as field codes start with it).
QString quotedForExec(const QString& path) {
    // Reserved characters gain a backslash first and every backslash is doubled afterwards, so a
    // dollar sign ends up behind two backslashes and a single backslash becomes four. In the
    // reverse order the added backslashes would stay undoubled.
    QString out;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%')) out += QLatin1Char('%');
        out += c;
    }
    // The entry format escapes a backslash once more in any string value.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Without the tool nothing happens; with it, the refresh runs detached and its result is not known
// here.
void refreshDatabase(const QString& folder) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (!tool.isEmpty()) QProcess::startDetached(tool, {folder});
}

}  // namespace

QString userDesktopEntryPath() { return dataHome() + QStringLiteral("/applications/") + QLatin1String(kEntryName); }

QString desktopEntryText(const QString& executable) {
    const QString exec = quotedForExec(executable);
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Gridlark\n"
               "GenericName=Large data file viewer\n"
               "Comment=Open, filter, search and export very large CSV, TXT and JSON files\n"
               "Exec=%1 %F\n"
               "Icon=gridlark\n"
               "Terminal=false\n"
               "Categories=Office;Utility;Viewer;\n"
               "MimeType=text/csv;text/tab-separated-values;application/json;text/plain;\n"
               "Actions=open;open-with-options;\n"
               "\n"
               "[Desktop Action open]\n"
               "Name=Gridlark\n"
               "Exec=%1 %F\n"
               "\n"
               "[Desktop Action open-with-options]\n"
               "Name=Gridlark with options\n"
               "Exec=%1 %F -o\n")
        .arg(exec);
}

bool desktopEntryInstalled(const QString& executable) {
    QFile file(userDesktopEntryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    // The whole line must match, so an entry that starts a program at another path counts as not
    // installed. The action with -o does not match either.
    const QString expected = QStringLiteral("Exec=") + quotedForExec(executable) + QStringLiteral(" %F");
    QTextStream in(&file);
    while (!in.atEnd()) {
        if (in.readLine().trimmed() == expected) return true;
    }
    return false;
}

QString installDesktopEntry(const QString& executable) {
    const QString path = userDesktopEntryPath();
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) return QStringLiteral("Cannot create the folder \"%1\".").arg(folder);
    // QSaveFile writes to a temporary file and replaces the entry in commit, so a failed write
    // leaves an earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString());
    file.write(desktopEntryText(executable).toUtf8());
    if (!file.commit()) return QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString());
    // The icon, so that the menu shows it without an installed package.
    const QString icon = userIconPath();
    // An icon already there is kept, and a failed copy does not fail the installation.
    if (QDir().mkpath(QFileInfo(icon).path()) && !QFileInfo::exists(icon))
        QFile::copy(QStringLiteral(":/icons/gridlark-256.png"), icon);
    refreshDatabase(folder);
    return {};
}

QString removeDesktopEntry() {
    const QString path = userDesktopEntryPath();
    if (QFileInfo::exists(path) && !QFile::remove(path)) return QStringLiteral("Cannot remove \"%1\".").arg(path);
    // The result is ignored, since the icon may not be there.
    QFile::remove(userIconPath());
    refreshDatabase(QFileInfo(path).path());
    return {};
}

}  // namespace gridlark::app
