#pragma once

#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include "app/settings_store.h"

namespace gridlark::test {

// Writes `bytes` to `name` inside `dir` and returns the full path.
inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.path() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Points the program's settings at `dir`: tests never touch the user's real settings.
inline void isolateSettings(const QTemporaryDir& dir) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

}  // namespace gridlark::test
