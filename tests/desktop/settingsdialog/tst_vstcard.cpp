// The VST card of the audio output page with and without the plug-in host program beside the
// running program; this test is built into both kinds of folder.
#include "audio/vstservice.h"
#include "desktop/settingsdialog/settingsdialogfixture.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/controllersettingsdialog.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QSettings>
#include <QtTest>

using namespace kelmar;

// One test body serves both folders. It looks for the host file itself, then requires the service,
// the card, the check box and the stored choice to agree with what it found. Without the host it
// ends once switching plug-ins on has been refused; with it, the test saves through the check box,
// makes a save fail and reloads, each step starting from the setting the step before left.
class VstCardTest : public QObject {
    Q_OBJECT
private slots:
    void cardFollowsTheHostProgram()
    {
        kelmar::test::ScopedSettingsFile settingsFile;
        kelmar::UiLanguageManager language(qApp);
        QVERIFY(language.applyStoredLanguage());
        const bool host = QFileInfo(QDir(QCoreApplication::applicationDirPath())
                                        .filePath("audio-addons/kelmar-vst3-addon"))
                              .isFile();
        QCOMPARE(kelmar::VstService::hostAvailable(), host);
        ControllerSettingsDialog dialog(nullptr, nullptr, nullptr, nullptr, &language);
        auto* card = dialog.findChild<QGroupBox*>("vstSettingsCard");
        auto* box = dialog.findChild<QCheckBox*>("useVstPluginsCheckBox");
        // The dialog is never shown, so isVisible() would be false either way; isHidden() tells
        // whether the card itself was hidden.
        QCOMPARE(!card->isHidden(), host);
        QCOMPARE(box->isEnabled(), host);
        QCOMPARE(kelmar::VstService::instance()->setPluginsEnabled(true), host);
        QCOMPARE(kelmar::VstService::pluginsEnabled(), host);
        if (!host)
            return;

        // The call above left plug-ins on. Starting from off proves that the box does the storing.
        QVERIFY(kelmar::VstService::instance()->setPluginsEnabled(false));
        kelmar::test::setControlValue(box, true);
        QVERIFY(kelmar::VstService::pluginsEnabled());
        QCOMPARE(QSettings(settingsFile.path(), QSettings::IniFormat).value(kelmar::SettingsKey::UseVstPlugins).toBool(),
                 true);
        {
            // Ends with this block, because the write after it has to reach the file.
            const kelmar::test::UnwritableSettings unwritable(settingsFile.path());
            kelmar::test::setControlValue(box, false);
            // The failed save must put the box back to the stored true.
            QVERIFY(box->isChecked());
            QCOMPARE(dialog.findChild<QLabel*>("audioOutputSaveStatusLabel")->text(),
                     kelmar::trId("settings.output.save_failed"));
        }
        // A reload follows what the file holds.
        QSettings(settingsFile.path(), QSettings::IniFormat).setValue(kelmar::SettingsKey::UseVstPlugins, false);
        dialog.reloadFromSettings();
        QVERIFY(!box->isChecked());
        QVERIFY(!kelmar::VstService::pluginsEnabled());
    }
};

QTEST_MAIN(VstCardTest)
#include "tst_vstcard.moc"
