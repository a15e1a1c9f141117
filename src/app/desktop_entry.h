#pragma once

#include <QString>

namespace gridlark::app {

// The user's desktop entry for Gridlark: what puts "Gridlark" and "Gridlark with options" into the
// file manager's Open With menu for CSV, TSV, JSON and text files. It lives in the user's
// applications folder (XDG_DATA_HOME/applications, ~/.local/share/applications by default).
QString userDesktopEntryPath();
// The entry's text for the program file `executable`: it opens the chosen files (full paths) in
// one table; the second action shows the open-options dialog first.
QString desktopEntryText(const QString& executable);
// The entry exists and starts `executable`.
bool desktopEntryInstalled(const QString& executable);
// Writes the entry (and the icon beside it); empty on success, else why not. The desktop
// database is refreshed where the system has the tool for it.
QString installDesktopEntry(const QString& executable);
// Removes the entry and its icon; empty on success (also when there was none), else why not.
QString removeDesktopEntry();

}  // namespace gridlark::app
