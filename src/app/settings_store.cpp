/*
 * Reads and writes single user settings, opening a new QSettings in each call so that no object is
 * shared between callers. Reading goes through the value's text form, so a number stored as a
 * string works too.
 */
#include "app/settings_store.h"

#include <QSettings>

namespace gridlark::app {

QVariant readSetting(const QString& name, SettingKind kind, const QVariant& fallback) {
    const QSettings settings(kOrganisation, kApplication);
    if (!settings.contains(name)) return fallback;
    const QVariant value = settings.value(name);
    bool ok = false;
    switch (kind) {
        case SettingKind::Boolean: {
            // " TRUE " and "1" both read as true, "0" as false, and "yes" gives the fallback.
            const QString text = value.toString().trimmed().toLower();
            if (text == QLatin1String("true")) return true;
            if (text == QLatin1String("false")) return false;
            const int n = text.toInt(&ok);
            return ok ? QVariant(n != 0) : fallback;
        }
        case SettingKind::Integer: {
            const int n = value.toString().trimmed().toInt(&ok);
            return ok ? QVariant(n) : fallback;
        }
        // A stored empty text is returned as it is; the fallback stands in only for a missing
        // value.
        case SettingKind::Text: return value.toString();
    }
    return fallback;
}

bool hasSetting(const QString& name) {
    const QSettings settings(kOrganisation, kApplication);
    return settings.contains(name);
}

void writeSetting(const QString& name, const QVariant& value) {
    QSettings settings(kOrganisation, kApplication);
    if (value.typeId() == QMetaType::Bool) {
        settings.setValue(name, value.toBool() ? 1 : 0);
    } else {
        settings.setValue(name, value);
    }
    settings.sync();
}

}  // namespace gridlark::app
