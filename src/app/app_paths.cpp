/*
 * Finds the help page and the folder for error logs, and writes log records there.
 * prepareLogFolder picks the folder and stores it in a global under a mutex; logFolder reads it
 * back, and logError asks logFolder on each call.
 */
#include "app/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <mutex>

#include "app/settings_store.h"
#include "core/util/error_log.h"

namespace gridlark::app {

namespace {
std::mutex g_logMutex;
QString g_logFolder;

// An existing folder passes mkpath too, so the permission check decides for it.
bool ensureWritableFolder(const QString& folder) {
    if (!QDir().mkpath(folder)) return false;
    return QFileInfo(folder).isWritable();
}
}  // namespace

QString helpUrl() {
    const QString set = readSetting(setting::kHelpUrl, SettingKind::Text, QString()).toString();
    if (!set.isEmpty()) return set;
    // cleanPath folds the "..": /opt/g/bin/ gives /opt/g/share/doc/gridlark/README.md.
    const QString installed = QDir::cleanPath(programFolder() + QStringLiteral("../share/doc/gridlark/README.md"));
    if (QFileInfo::exists(installed)) return QUrl::fromLocalFile(installed).toString();
#ifdef GRIDLARK_SOURCE_README
    if (QFileInfo::exists(QStringLiteral(GRIDLARK_SOURCE_README)))
        return QUrl::fromLocalFile(QStringLiteral(GRIDLARK_SOURCE_README)).toString();
#endif
    return {};
}

QString programFolder() {
    QString dir = QCoreApplication::applicationDirPath();
    if (!dir.endsWith('/')) dir += '/';
    return dir;
}

LogFolderResult prepareLogFolder() {
    LogFolderResult result;
    const QString beside = programFolder() + QStringLiteral("logs/");
    QString chosen = beside;
    if (ensureWritableFolder(beside)) {
        result.ok = true;
    } else {
        QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (!data.isEmpty()) {
            chosen = data + QStringLiteral("/logs/");
            result.ok = ensureWritableFolder(chosen);
        }
        // Names the last folder tried, which is still the one beside the program when Qt gives no
        // data location.
        if (!result.ok) result.failedFolder = chosen;
    }
    // Set even on failure, so logFolder then returns a folder that failed the check.
    result.folder = chosen;
    std::lock_guard lock(g_logMutex);
    g_logFolder = chosen;
    return result;
}

QString logFolder() {
    std::lock_guard lock(g_logMutex);
    return g_logFolder.isEmpty() ? programFolder() + QStringLiteral("logs/") : g_logFolder;
}

void logError(const QString& actionName, const QString& message) {
    // Fetched before locking: logFolder takes the same non-recursive mutex and would deadlock
    // below.
    const QString folder = logFolder();
    std::lock_guard lock(g_logMutex);  // one record at a time from concurrent export jobs
    writeLogErrorFile(folder.toStdString(), actionName.toStdString(), message.toStdString());
}

}  // namespace gridlark::app
