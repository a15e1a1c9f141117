/*
 * Checks that settings survive being written to disk and read back, how the help address is
 * chosen, and what an error log entry looks like byte for byte. The fixture gives each test a
 * fresh temporary directory and points QSettings at it before the test body runs, so one test's
 * values are not seen by the next. Tests write with writeSetting() and read with readSetting(),
 * whose last argument is the value expected when the key is absent or unusable.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include "app/app_paths.h"
#include "app/settings_store.h"

namespace gridlark::app {
namespace {

// Every test here writes into a private folder, never into the user's real settings.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Qt keeps a separate path for each format, so both are redirected; this must come before
        // a QSettings object is created, as existing ones keep their path.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
    }
    QString settingsFile() const { return dir_.path() + "/Ostervale/Gridlark.conf"; }
    QTemporaryDir dir_;
};

TEST_F(SettingsTest, DefaultsWhenAbsent) {
    EXPECT_EQ(readSetting(setting::kStyle, SettingKind::Integer, 1).toInt(), 1);
    EXPECT_TRUE(readSetting(setting::kShowFilter, SettingKind::Boolean, true).toBool());
    EXPECT_FALSE(readSetting(setting::kRemoveMarks, SettingKind::Boolean, false).toBool());
    EXPECT_EQ(readSetting(setting::kDateFormat, SettingKind::Text, QString()).toString(), QString());
    EXPECT_FALSE(hasSetting(setting::kRecent));
    EXPECT_FALSE(QFile::exists(settingsFile()));  // reading creates nothing
}

// The help page is a real one: the README the program came with (here the project's own, as
// the program runs from its build tree), or the address set in the settings.
TEST_F(SettingsTest, HelpIsTheReadmeUnlessSet) {
    const QUrl readme(helpUrl());
    ASSERT_TRUE(readme.isLocalFile()) << helpUrl().toStdString();
    EXPECT_TRUE(readme.toLocalFile().endsWith("/README.md"));
    EXPECT_TRUE(QFile::exists(readme.toLocalFile()));
    writeSetting(setting::kHelpUrl, QStringLiteral("https://help.invalid/gridlark"));
    EXPECT_EQ(helpUrl(), QStringLiteral("https://help.invalid/gridlark"));
}

TEST_F(SettingsTest, RoundTripStoresBooleansAsIntegers) {
    writeSetting(setting::kStyle, 2);
    writeSetting(setting::kFullRowSelect, false);
    writeSetting(setting::kRemoveMarks, true);
    writeSetting(setting::kDateFormat, QStringLiteral("dd/mm/yyyy"));
    writeSetting(setting::kRecent, QStringLiteral("\n/data/a.csv\n/data/\u00e4.csv"));

    // Each default passed here differs from the value written (1 against 2, true against false),
    // so a lost write cannot pass as a successful read.
    EXPECT_EQ(readSetting(setting::kStyle, SettingKind::Integer, 1).toInt(), 2);
    EXPECT_FALSE(readSetting(setting::kFullRowSelect, SettingKind::Boolean, true).toBool());
    EXPECT_TRUE(readSetting(setting::kRemoveMarks, SettingKind::Boolean, false).toBool());
    EXPECT_EQ(readSetting(setting::kDateFormat, SettingKind::Text, {}).toString(), "dd/mm/yyyy");
    EXPECT_EQ(readSetting(setting::kRecent, SettingKind::Text, {}).toString(),
              QStringLiteral("\n/data/a.csv\n/data/\u00e4.csv"));

    // Reads the file without readSetting(), whose conversion to bool would hide whether "0" or
    // "false" was stored.
    QSettings raw(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(raw.value(setting::kFullRowSelect).toString(), "0");
    EXPECT_EQ(raw.value(setting::kRemoveMarks).toString(), "1");
}

TEST_F(SettingsTest, UnreadableValueGivesDefault) {
    // "dark" is no integer; a bare QVariant::toInt() would give 0, so getting 1 shows that the
    // default was used.
    writeSetting(setting::kStyle, QStringLiteral("dark"));
    EXPECT_EQ(readSetting(setting::kStyle, SettingKind::Integer, 1).toInt(), 1);
}

TEST_F(SettingsTest, LogErrorWritesIntoPreparedFolder) {
    const LogFolderResult result = prepareLogFolder();
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.folder.endsWith("logs/"));
    const QString file = logFolder() + "errors.txt";
    // A leftover log would put older entries between the header and this one, or an older header
    // first.
    QFile::remove(file);
    logError("ExportCSV", QStringLiteral("Access denied \u2013 /tmp/x.csv"));
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    EXPECT_TRUE(bytes.startsWith("\"Time\"\t\"Login Account\"\t\"Action Name\"\t\"Message\"\r\n\""));
    // The account field is empty, the dash U+2013 becomes the UTF-8 bytes E2 80 93, and no line
    // break follows the entry. The time varies, so it is left unchecked.
    EXPECT_TRUE(bytes.endsWith("\"\t\"\"\t\"ExportCSV\"\t\"Access denied \xE2\x80\x93 /tmp/x.csv\""));
    in.close();
    QFile::remove(file);
}

}  // namespace
}  // namespace gridlark::app

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
