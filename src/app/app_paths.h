#pragma once

#include <QString>

namespace gridlark::app {

// Folder of the running executable, ending in "/".
QString programFolder();

struct LogFolderResult {
    QString folder;        // ends in "/"
    bool ok = false;       // the folder exists and can be written
    QString failedFolder;  // when !ok: the folder that could not be created
};

// Makes sure the error-log folder exists: "logs/" beside the executable, or — when that place is
// not writable (an installed program) — "logs/" in the user's data folder. The chosen folder is
// remembered for logError().
LogFolderResult prepareLogFolder();

// The folder chosen by prepareLogFolder() (beside the executable until it ran).
QString logFolder();

// The help page: the address set in the settings ("HelpUrl"), else the README installed with the
// program (share/doc/gridlark/README.md beside its bin folder), else the README of the source tree
// it was built from; empty when there is none.
QString helpUrl();

// Appends one record to the error log; never throws, failures are swallowed.
void logError(const QString& actionName, const QString& message);

}  // namespace gridlark::app
