#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/desktop_entry.h"
#include "ui/setup_window.h"

using namespace gridlark;
using namespace gridlark::ui;

// The setup window adds Gridlark to the file manager's Open With menu (the user's desktop entry)
// and removes it; the user's data folder is a temporary one here.
class SetupTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir data_;

    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase() { qputenv("XDG_DATA_HOME", data_.path().toUtf8()); }

    void addAndRemoveTheEntry() {
        const QString exe = QStringLiteral("/opt/my apps/grid\"lark");  // a blank and a quote to escape
        const QString entry = data_.path() + "/applications/gridlark.desktop";
        QCOMPARE(app::userDesktopEntryPath(), entry);
        SetupWindow setup(nullptr, exe);
        QVERIFY(!setup.installed());
        QVERIFY(setup.addButton()->isEnabled());
        QVERIFY(!setup.removeButton()->isEnabled());
        QVERIFY(setup.status()->text().isEmpty());

        setup.addButton()->click();
        QVERIFY2(setup.installed(), qPrintable(setup.status()->text() + "\n" + read(entry)));
        QVERIFY(!setup.addButton()->isEnabled());
        QVERIFY(setup.removeButton()->isEnabled());
        QVERIFY(setup.status()->text().startsWith("Gridlark is in the file manager's Open With menu."));
        const QByteArray text = read(entry);
        QVERIFY(text.contains("Exec=\"/opt/my apps/grid\\\\\"lark\" %F\n"));
        QVERIFY(text.contains("Exec=\"/opt/my apps/grid\\\\\"lark\" %F -o\n"));
        QVERIFY(text.contains("MimeType=text/csv;text/tab-separated-values;application/json;text/plain;\n"));
        QVERIFY(text.contains("Name=Gridlark with options\n"));

        // An entry of another program file is not this program's: Add is offered again.
        QVERIFY(!SetupWindow(nullptr, QStringLiteral("/usr/bin/other")).installed());

        setup.removeButton()->click();
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!setup.installed());
        QVERIFY(setup.addButton()->isEnabled());
        QCOMPARE(setup.status()->text(), QString("Gridlark has been removed from the file manager's Open With menu."));
    }

    // A data folder that cannot hold the entry: the reason in red, nothing installed.
    void anErrorShowsInRed() {
        QTemporaryDir other;
        QFile blocker(other.path() + "/applications");  // a file where the folder should be
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("XDG_DATA_HOME", other.path().toUtf8());
        SetupWindow setup(nullptr, QStringLiteral("/usr/bin/gridlark"));
        setup.install();
        qputenv("XDG_DATA_HOME", data_.path().toUtf8());
        QVERIFY(!setup.installed());
        QVERIFY(setup.status()->text().startsWith("Cannot create the folder"));
        QVERIFY(setup.status()->styleSheet().contains("red"));
    }
};

QTEST_MAIN(SetupTest)
#include "setup_test.moc"
