#include <QApplication>
#include <QElapsedTimer>

#include "app/settings_store.h"
#include "ui/startup.h"

int main(int argc, char* argv[]) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QLatin1String(gridlark::app::kOrganisation));
    QCoreApplication::setApplicationName(QLatin1String(gridlark::app::kApplication));
    QCoreApplication::setApplicationVersion(QStringLiteral(GRIDLARK_VERSION));
    QStringList params = QCoreApplication::arguments();
    params.removeFirst();
    return gridlark::ui::runGridlark(app, params, sinceStart);
}
