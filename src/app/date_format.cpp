/*
 * Reduces the system locale's short date pattern to the order of day, month and year, one
 * separator and a two- or four-digit year, then rebuilds it with two-letter days and months.
 */
#include "app/date_format.h"

#include <QLocale>

#include "core/types/cell_values.h"

namespace gridlark::app {

std::string platformShortDateFormat() {
    // Qt's pattern ("M/d/yy", "dd.MM.yyyy") in the list's notation: order and separator.
    const QString qt = QLocale::system().dateFormat(QLocale::ShortFormat);
    std::string order;
    char separator = 0;
    bool fourDigits = false;
    for (int i = 0; i < qt.size();) {
        const QChar c = qt[i].toLower();
        if (c == 'd' || c == 'm' || c == 'y') {
            int j = i;
            while (j < qt.size() && qt[j].toLower() == c) ++j;
            if (c == 'y') fourDigits = (j - i) >= 4;
            if (order.find(c.toLatin1()) == std::string::npos) order.push_back(c.toLatin1());
            i = j;
        } else {
            // The first separator is used throughout and spaces are skipped: "d. M. yyyy" becomes
            // "dd.mm.yyyy".
            if (!separator && !c.isSpace()) separator = c.toLatin1();
            ++i;
        }
    }
    // A pattern that lacks one of the three parts or a separator gives the default.
    if (order.size() != 3 || !separator) return kDefaultDateFormat;
    std::string out;
    for (char part : order) {
        if (!out.empty()) out.push_back(separator);
        out += part == 'y' ? (fourDigits ? "yyyy" : "yy") : std::string(2, part);
    }
    return out;
}

}  // namespace gridlark::app
