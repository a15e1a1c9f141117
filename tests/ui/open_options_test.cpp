/*
 * Drives the open-options dialog through its named child widgets and checks what it proposes,
 * refuses and hands back. Temporary files go in through setFiles(), which proposes separator,
 * encoding and type; accept() validates, and storeOptions() copies the choices into a DataInfo.
 * Three tests build the dialog directly, while the last lets MainWindow open it and then looks at
 * the window's data and the saved settings. The settings are isolated once, before the first test
 * runs.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/settings_store.h"
#include "core/types/choices.h"
#include "support/qt_files.h"
#include "ui/main_window.h"
#include "ui/open_options_dialog.h"

using namespace gridlark;
using namespace gridlark::ui;

class OpenOptionsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir_;
    QTemporaryDir dir_;

    QString makeFile(const QString& name, const QByteArray& bytes) { return test::writeFile(dir_, name, bytes); }
    // Finds a widget by type and object name. A missing one ends the whole test program through
    // qFatal(), so callers need no null check. The pointer stays owned by the dialog and must not
    // outlive it.
    template <typename T>
    static T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(QLatin1String(name));
        if (!c) qFatal("no %s", name);
        return c;
    }

private slots:
    void initTestCase() { test::isolateSettings(settingsDir_); }

    void sniffingProposesSeparatorEncodingAndType() {
        // The UTF-16 row passes its length because its zero bytes would end a plain C string: 2
        // mark bytes plus 3 characters of 2 bytes make 8. Both literals with a mark are split
        // after it, since the letter a that follows would be read as one more digit of the hex
        // escape.
        const struct {
            const char* name;
            QByteArray bytes;
            const char* separator;
            const char* encoding;
            const char* type;
        } cases[] = {
            {"plain.txt", "a b\n", "Tab", "UTF-8", "TXT"},
            {"semi.txt", "\"id\";\"name\"\n", "Semicolon", "UTF-8", "TXT"},
            {"bom.csv",
             "\xEF\xBB\xBF"
             "a,b\n",
             "Comma", "UTF-8", "CSV"},
            {"wide.csv",
             QByteArray("\xFF\xFE"
                        "a\0\t\0b\0",
                        8),
             "Tab", "Unicode (UTF-16LE)", "CSV"},
            {"data.json", "[1]", "Comma", "UTF-8", "JSON"},
        };
        // A new dialog for each row, so that nothing sniffed from one file carries over to the
        // next.
        for (const auto& c : cases) {
            OpenOptionsDialog dialog(nullptr, false);
            const QString path = makeFile(c.name, c.bytes);
            dialog.setFiles({path});
            QCOMPARE(child<QComboBox>(dialog, "cbSeparator")->currentText(), QString(c.separator));
            QCOMPARE(child<QComboBox>(dialog, "cbEncoding")->currentText(), QString(c.encoding));
            QCOMPARE(child<QComboBox>(dialog, "cbSourceType")->currentText(), QString(c.type));
            // Small sizes must not show as 0: data.json has 3 bytes and still reads 1 KB.
            QVERIFY(child<QLineEdit>(dialog, "edSource")
                        ->toolTip()
                        .startsWith("Full Name: " + path + "\r\nSize: 1 KB\r\nEncoding: "));
        }
        OpenOptionsDialog many(nullptr, false);
        many.setFiles({makeFile("x1.csv", "a"), makeFile("x2.csv", "b"), makeFile("x3.csv", "c")});
        QCOMPARE(many.fileName(), QString("3 files"));
    }

    void loadValidation() {
        const QString file = makeFile("v.csv", "a,b\n");
        // A custom separator is one character or # with a decimal code: | and #124 both give 124,
        // and blanks around the number are accepted. Codes 0 and 300 lie outside 1 to 255 and get
        // the same message as #x, which has no number at all.
        const struct {
            const char* custom;  // nullptr: a listed separator
            bool withFile;
            const char* error;  // "" when "Load" closes the dialog
            int separator;
        } cases[] = {
            {nullptr, false, "File not found.", 0},
            {nullptr, true, "", 44},
            {"#124", true, "", 124},
            {"# 59 ", true, "", 59},
            {"|", true, "", 124},
            {"#0", true, "CharCode must be within 1 to 255. Example #44", 0},
            {"#300", true, "CharCode must be within 1 to 255. Example #44", 0},
            {"#x", true, "CharCode must be within 1 to 255. Example #44", 0},
            {"ab", true, "You can only enter one character.", 0},
            {"", true, "Must have a separator character.", 0},
        };
        for (const auto& c : cases) {
            OpenOptionsDialog dialog(nullptr, false);
            QStringList errors;
            dialog.setErrorSink([&errors](const QString& m) { errors << m; });
            if (c.withFile) dialog.setFiles({file});
            // With nullptr the separator proposed from the file stays, the comma of "a,b", hence
            // 44. An empty string differs: it selects Custom without any text, which must be
            // refused.
            if (c.custom) {
                child<QComboBox>(dialog, "cbSeparator")->setCurrentIndex(kSeparatorCustomIndex);
                child<QLineEdit>(dialog, "edCustomSeparator")->setText(QString::fromLatin1(c.custom));
            }
            dialog.accept();
            // value(0) yields an empty string when nothing was reported, which matches the empty
            // error of the rows that must load.
            QCOMPARE(errors.value(0), QString(c.error));
            QCOMPARE(dialog.result() == QDialog::Accepted, QString(c.error).isEmpty());
            // Options are read only after an accepted Load, so the 0 in the refused rows is never
            // compared.
            if (QString(c.error).isEmpty()) {
                DataInfo info;
                dialog.storeOptions(info);
                QCOMPARE(int(info.separator), c.separator);
            }
        }
        // The URL form with nothing entered. Comparing the whole list also catches a second
        // message.
        OpenOptionsDialog url(nullptr, true);
        QStringList errors;
        url.setErrorSink([&errors](const QString& m) { errors << m; });
        url.accept();
        QCOMPARE(errors, QStringList{"Url not found."});
    }

    void storedOptionsAndFreeTextToggle() {
        DataInfo info;
        info.separator = 124;
        info.dateFormat = "dd/mm/yyyy";
        info.addColumnFileName = false;
        info.topRowDetectData = 200;
        OpenOptionsDialog dialog(nullptr, false);
        // Code 124 is expected as Custom with the text #124. The arguments 1 and true must show as
        // the Comma decimal and the checked Append button.
        dialog.setOptions(info, 1, true);
        QVERIFY(child<QRadioButton>(dialog, "rbAppend")->isChecked());
        QCOMPARE(child<QComboBox>(dialog, "cbSeparator")->currentText(), QString("Custom"));
        QCOMPARE(child<QLineEdit>(dialog, "edCustomSeparator")->text(), QString("#124"));
        QCOMPARE(child<QComboBox>(dialog, "cbDecimal")->currentText(), QString("Comma"));
        QVERIFY(!child<QCheckBox>(dialog, "chkFullPath")->isEnabled());
        QCOMPARE(child<QComboBox>(dialog, "cbDataType")->currentText(), QString("Based on first 200 rows"));

        // The first click overrides separator, headers and type detection and locks the fields
        // that no longer apply. The second must bring the earlier choices back, so the dialog has
        // to remember them in between.
        QCheckBox* noStructure = child<QCheckBox>(dialog, "chkNoStructure");
        noStructure->click();
        QCOMPARE(child<QComboBox>(dialog, "cbSeparator")->currentText(), QString("None Separator"));
        QVERIFY(!child<QCheckBox>(dialog, "chkHeaders")->isChecked());
        QVERIFY(!child<QCheckBox>(dialog, "chkHeaders")->isEnabled());
        QCOMPARE(child<QComboBox>(dialog, "cbDataType")->currentText(), QString("Do not detect data types"));
        QVERIFY(!child<QComboBox>(dialog, "cbDateFormat")->isEnabled());
        QVERIFY(!child<QComboBox>(dialog, "cbDecimal")->isEnabled());
        noStructure->click();
        QCOMPARE(child<QComboBox>(dialog, "cbSeparator")->currentText(), QString("Custom"));
        QCOMPARE(child<QComboBox>(dialog, "cbDataType")->currentText(), QString("Based on first 200 rows"));
        QVERIFY(child<QComboBox>(dialog, "cbDecimal")->isEnabled());

        // A fresh DataInfo, so these values can only come from the dialog and not from the options
        // passed in.
        DataInfo out;
        dialog.storeOptions(out);
        QCOMPARE(int(out.separator), 124);
        QCOMPARE(int(out.decimal), 44);
        QCOMPARE(out.dateFormat, std::string("dd/mm/yyyy"));
        QVERIFY(out.appendData);
        QCOMPARE(out.topRowDetectData, 200);
    }

    void loadThroughTheWindowWritesSettings() {
        const QString file = makeFile("w.csv", "a;b\n1;2\n");
        MainWindow w;
        // The dialog blocks inside showFormOpenOptions(), so its answer has to be queued
        // beforehand. The zero timer fires when the dialog's event loop runs; accept() called
        // directly in the hook would come too early to end it.
        w.setOptionsDialogHook([](OpenOptionsDialog& d) {
            child<QComboBox>(d, "cbSeparator")->setCurrentIndex(1);  // Semicolon
            child<QComboBox>(d, "cbDecimal")->setCurrentIndex(1);
            QTimer::singleShot(0, &d, [&d] { d.accept(); });  // "Load" once the dialog runs
        });
        QStringList files{file};
        QVERIFY(w.showFormOpenOptions(false, w.dataInfo(), files));
        QCOMPARE(int(w.dataInfo().separator), 59);
        QCOMPARE(w.dataInfo().files, std::vector<std::string>{file.toStdString()});
        // The fallback is 0, so reading 1 proves that the choice was saved. The date format works
        // alike, with an empty fallback.
        QCOMPARE(app::readSetting(app::setting::kDecimalIndex, app::SettingKind::Integer, 0).toInt(), 1);
        QVERIFY(!app::readSetting(app::setting::kDateFormat, app::SettingKind::Text, {}).toString().isEmpty());
    }
};

QTEST_MAIN(OpenOptionsTest)
#include "open_options_test.moc"
