// The macro editor in English and Japanese on a private X server, once with a timed ON AIR operation
// and once with an item-settings step selected; the pictures land in the build folder's screenshots/.
#include "macroeditorrig.h"

#include "runtime/uilanguage.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QtTest>

using namespace kelmar;

using macroeditorrig::EditorRig;

// Takes pictures without comparing them to references: the cue time follows the clock, so the
// images differ between runs. What is checked is the step list behind them and that each file was
// saved.
class MacroEditorScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void screenshots_data()
    {
        QTest::addColumn<bool>("japanese");
        QTest::addRow("en") << false;
        // The row's language also goes into the file names, so the two rows do not overwrite each
        // other's pictures.
        QTest::addRow("ja") << true;
    }
    void screenshots()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(bool, japanese);
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(japanese ? kelmar::UiLanguage::Japanese : kelmar::UiLanguage::English));
        QVERIFY(QDir().mkpath(kelmar::test::screenshotFolder()));
        const QString language = QString::fromLatin1(japanese ? "ja" : "en");

        EditorRig rig;
        rig.window->setLanguageManager(&languages);
        rig.window->show();
        // Grabbing waits until the window system has exposed the window.
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));

        rig.child<QListWidget>("macroSourceItems")->setCurrentRow(1);
        rig.child<QDateTimeEdit>("macroTimeCueDateTime")->setDateTime(QDateTime::currentDateTime().addSecs(3600));
        // Adds three steps (cue, wait, take) to a macro made on the spot, and leaves the first of
        // them, row 0, current.
        rig.click("macroAddTimeCueButton");
        rig.child<QListWidget>("macroSourceItems")->setCurrentRow(2);
        auto *kinds = rig.child<QComboBox>("macroAddStepTypeCombo");
        kinds->setCurrentIndex(kinds->findData(int(MacroStepType::ItemSettings)));
        // The new step goes below current row 0, giving cue, item settings, wait, take: four
        // steps, with the settings at index 1 and the take at index 3.
        rig.click("macroAddStepButton");
        auto *body = rig.child<QWidget>("macroStepDetailsBody");
        body->findChild<QCheckBox *>(QStringLiteral("macroPatchEnable_fadeIn.enabled"))->setChecked(true);
        body->findChild<QCheckBox *>(QStringLiteral("macroPatchEnable_nominalVolumeTenthsDb"))->setChecked(true);
        body->findChild<QDoubleSpinBox *>(QStringLiteral("macroPatchValue_nominalVolumeTenthsDb"))->setValue(-6.0);
        QCOMPARE(rig.storedSteps().size(), 4);

        QCOMPARE(rig.storedSteps().at(1).type, MacroStepType::ItemSettings);
        rig.selectRow(3);
        EditorRig::settle();
        QVERIFY(rig.window->grab().save(kelmar::test::screenshotFolder() +
                                        QStringLiteral("/macro-editor-%1-timed.png").arg(language)));
        rig.selectRow(1);
        // The details panel is rebuilt later through the event loop, so without this the picture
        // could still show the take's details.
        EditorRig::settle();
        QVERIFY(rig.window->grab().save(kelmar::test::screenshotFolder() +
                                        QStringLiteral("/macro-editor-%1-item-settings.png").arg(language)));
    }
};

KELMAR_XVFB_TEST_MAIN(MacroEditorScreenshotsTest)
#include "tst_macroeditorscreenshots.moc"
