#include <QApplication>
#include <QElapsedTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/settings_store.h"
#include "ui/startup.h"

int main(int argc, char* argv[]) {
    QElapsedTimer sinceStart;
    sinceStart.start();
#if defined(__GLIBC__)
    // The grid's per-row arrays (ten million entries and more) are rebuilt each time rows are
    // handed to it. Served from fresh mappings, every rebuild pays for touching new memory
    // (on virtual machines close to a second per gigabyte) and the window stalls; kept in the
    // heap, freed blocks are reused. The table's own storage is mapped directly and unaffected.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QLatin1String(gridlark::app::kOrganisation));
    QCoreApplication::setApplicationName(QLatin1String(gridlark::app::kApplication));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRIDLARK_VERSION));
    QStringList params = QCoreApplication::arguments();
    params.removeFirst();
    return gridlark::ui::runGridlark(app, params, sinceStart);
}
