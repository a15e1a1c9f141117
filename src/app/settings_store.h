#pragma once

#include <QString>
#include <QVariant>

namespace gridlark::app {

// Settings of the current user: QSettings("Ostervale", "Gridlark") — on Windows the registry key
// HKCU\Software\Ostervale\Gridlark, on Linux an INI file under the XDG config folder. Value names
// are the ones below; Booleans are stored as the integers 0 and 1. Safe to call from any thread
// (each call opens its own QSettings).
namespace setting {
inline constexpr auto kStyle = "Style";                        // integer, StyleView (1 dark, 2 light)
inline constexpr auto kPath = "Path";                          // text, the program's full path
inline constexpr auto kShowFilter = "ShowFilter";              // Boolean
inline constexpr auto kFullRowSelect = "FullRowSelect";        // Boolean
inline constexpr auto kRemoveMarks = "RemoveMarks";            // Boolean
inline constexpr auto kJSONFindArray = "JSONFindArray";        // Boolean
inline constexpr auto kJSONView = "JSONView";                  // integer, JSONViewType
inline constexpr auto kDateFormat = "DateFormat";              // text
inline constexpr auto kDecimalIndex = "DecimalIndex";          // integer, 0 Point, 1 Comma
inline constexpr auto kRecent = "Recent";                      // text, LF-prefixed entries
inline constexpr auto kHelpUrl = "HelpUrl";                    // text, address of the help page
inline constexpr auto kShareAllowRemote = "ShareAllowRemote";  // Boolean: the share listens beyond this computer
}  // namespace setting

inline constexpr auto kOrganisation = "Ostervale";
inline constexpr auto kApplication = "Gridlark";

enum class SettingKind { Boolean, Text, Integer };

// Returns the stored value read as `kind`, or `fallback` when the value does not exist.
QVariant readSetting(const QString& name, SettingKind kind, const QVariant& fallback);

// True when the value exists.
bool hasSetting(const QString& name);

// Writes a Boolean (as 0/1), a text or an integer according to the value's type.
void writeSetting(const QString& name, const QVariant& value);

}  // namespace gridlark::app
