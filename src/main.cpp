#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <cstdio>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/settings_store.h"
#include "ui/startup.h"

namespace {

constexpr const char* kUsage =
    "Usage: gridlark [-o] [FILE...] [FOLDER -d]\n"
    "\n"
    "Opens CSV, TXT and JSON files in one table (further files are appended).\n"
    "  -o          show the open-options dialog before loading\n"
    "  FOLDER -d   every supported file directly inside FOLDER\n"
    "  --help, --version\n";

}  // namespace

int main(int argc, char* argv[]) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Answered before any window (and without a display).
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("gridlark %s\n", GRIDLARK_VERSION);
        return 0;
    }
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
    // The program's icon (the window's and the export list's), the one installed beside the
    // desktop entry; the desktop file name lets a Wayland compositor match the two.
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/gridlark-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("gridlark"));
    QStringList params = QCoreApplication::arguments();
    params.removeFirst();
    return gridlark::ui::runGridlark(app, params, sinceStart);
}
