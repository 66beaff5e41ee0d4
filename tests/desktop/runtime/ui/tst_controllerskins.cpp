/*
 * The tests cover the list of controller skins, the saved choice of one, and the applying of a
 * skin to the running application. Applying joins the skin's sheets, keeps the unscaled text in a
 * property of qApp, sets the scaled text as the application style sheet and switches the palette.
 * That state lives in the application object and carries over from one test to the next, so tests
 * apply the skin they start from, and the check of the start state has to run before any skin is
 * applied. Expected sheets are built from the same resource files the skins use.
 */
#include "runtime/ui/controllerskins.h"
#include "runtime/uiscale.h"
#include "skins/skinresources.h"
#include "support/testenv.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

namespace {

// The Text flag turns CRLF line ends into plain newlines, which matters as the result is compared
// character by character. A file that does not open gives a null string, which compares equal to
// an empty one.
QString resourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// A Qt message handler is a plain function without a context argument, so what it records has to
// go into a variable at file scope.
QStringList g_messages;
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& text) { g_messages.append(text); }

// The classic skin is built from this sheet and the next one, so the order of the two matters
// wherever they are joined.
const QString kMaterialDark = QStringLiteral(":/kelmar/apps/desktop/skins/material-dark/controller.qss");
const QString kClassic = QStringLiteral(":/kelmar/apps/desktop/skins/kelmar-clasic/controller.qss");
const QString kHardware = QStringLiteral(":/kelmar/apps/desktop/skins/hardware/controller.qss");

} // namespace

class ControllerSkinsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once ahead of all other slots, so the skin setup is done before the first
    // sheet is read.
    void initTestCase() { kelmar::initSkinResources(); }

    // Keep this ahead of every test that calls applyControllerSkin(): it checks that the hardware
    // skin counts as current, effects included, while nothing has been applied yet.
    void hardwareEffectsBeforeAnyApply()
    {
        QCOMPARE(kelmar::currentControllerSkinKey(), QStringLiteral("hardware"));
        QVERIFY(kelmar::currentSkinUsesHardwareEffects());
    }

    void catalogue()
    {
        const auto& skins = kelmar::controllerSkins();
        QCOMPARE(skins.size(), 3);
        QCOMPARE(kelmar::defaultControllerSkinKey(), QStringLiteral("hardware"));
        // The classic skin lists the dark sheet first and its own second. In a style sheet the
        // later of two equally specific rules wins, so the second sheet can override the first.
        QCOMPARE(skins.at(2).styleSheets, (QStringList{kMaterialDark, kClassic}));
        QVERIFY(kelmar::findControllerSkin(u"material-dark"));
        // Keys are matched exactly, upper and lower case included.
        QVERIFY(!kelmar::findControllerSkin(u"Material-Dark"));
    }

    void storedKey_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        // An invalid QVariant stands for a setting that was never written; the test below then
        // skips the write.
        QTest::newRow("missing") << QVariant() << "hardware";
        QTest::newRow("known") << QVariant("material-dark") << "material-dark";
        QTest::newRow("other case") << QVariant("Material-Dark") << "hardware";
        // Stored keys are not trimmed: with blanks around it even a known key falls back to the
        // default.
        QTest::newRow("blanks") << QVariant(" kelmar-clasic ") << "hardware";
        QTest::newRow("unknown") << QVariant("neon") << "hardware";
    }
    void storedKey()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        kelmar::test::ScopedSettingsFile file;
        // The QSettings object ends with this block and its destructor writes the value out, so it
        // is in the file before the key is read back.
        if (stored.isValid()) {
            QSettings settings(file.path(), QSettings::IniFormat);
            settings.setValue("appearance/controllerSkin", stored);
        }
        QCOMPARE(kelmar::storedControllerSkinKey(), expected);
    }

    void saveWritesKnownKeysOnly()
    {
        kelmar::test::ScopedSettingsFile file;
        // The old text shows that a successful save clears the error string instead of leaving it
        // as it was.
        QString error = "stale";
        QVERIFY(kelmar::saveControllerSkin(u"kelmar-clasic", &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!kelmar::saveControllerSkin(u"neon", &error));
        QCOMPARE(error, QStringLiteral("Unknown Controller skin: neon"));
        QSettings settings(file.path(), QSettings::IniFormat);
        // The refused "neon" must not touch the file, so the key from the earlier save is still
        // there.
        QCOMPARE(settings.value("appearance/controllerSkin").toString(), QStringLiteral("kelmar-clasic"));
    }

    void saveFailureIsReported()
    {
        kelmar::test::ScopedSettingsFile file;
        // A settings path below a plain file can never be written, whoever runs the test.
        QVERIFY(kelmar::test::writeFile(file.folder() + "/blocker", "x"));
        // This property redirects the save to the path that cannot be written.
        qApp->setProperty("kelmar.settingsFile", file.folder() + "/blocker/user.ini");
        QString error;
        // The key is a known one, so the failure comes from the write and not from the lookup, and
        // the error text differs from the one for unknown keys.
        QVERIFY(!kelmar::saveControllerSkin(u"hardware", &error));
        QCOMPARE(error, QStringLiteral("Could not save the Controller skin setting."));
    }

    void applyClassicJoinsBothSheets()
    {
        // No test above applies a skin, so in the normal order this is still the palette the
        // application started with.
        const QPalette original = QApplication::palette();
        g_messages.clear();
        qInstallMessageHandler(recordMessage);
        QString error = "stale";
        const bool applied = kelmar::applyControllerSkin(*qApp, u"kelmar-clasic", &error);
        // The handler is removed before the first check, because a failing QVERIFY returns from
        // the function at once and would leave it installed.
        qInstallMessageHandler(nullptr);
        QVERIFY(applied);
        QVERIFY(error.isEmpty());
        // The sheets are joined in catalogue order with one newline between them; the comparison
        // below is exact.
        const QString joined = resourceText(kMaterialDark) + u'\n' + resourceText(kClassic);
        // The unscaled text is kept beside the scaled sheet so that a later scale can start from
        // it without adding up rounding.
        QCOMPARE(qApp->property("controllerUnscaledStyleSheet").toString(), joined);
        QCOMPARE(qApp->styleSheet(), kelmar::scaleStyleSheet(joined));
        QCOMPARE(qApp->property("controllerSkinKey").toString(), QStringLiteral("kelmar-clasic"));
        QCOMPARE(qApp->property("controllerSkinUsesHardwareEffects").toBool(), false);
        QVERIFY(!kelmar::currentSkinUsesHardwareEffects());
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#292828"));
        // contains() on a string list compares whole entries, so the wording and the blank after
        // "opened=" are part of this check.
        QVERIFY(g_messages.contains("READ_SOURCE skin " + kClassic + " opened= true"));

        // Back to the hardware skin: the palette the application started with, not the dark one.
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"material-dark"));
        // Two dark skins have been applied by now. A palette remembered from the previous skin,
        // instead of from the start, would fail the comparisons below.
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"hardware"));
        QCOMPARE(QApplication::palette().color(QPalette::Window), original.color(QPalette::Window));
        QCOMPARE(QApplication::palette().color(QPalette::Text), original.color(QPalette::Text));
        QVERIFY(kelmar::currentSkinUsesHardwareEffects());
    }

    void unknownKeyChangesNothing()
    {
        // Start from a skin other than the default, so that a silent fall back to hardware would
        // show as a change.
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"material-dark"));
        const QString sheet = qApp->styleSheet();
        const QColor window = QApplication::palette().color(QPalette::Window);
        QString error;
        // The key has to be checked before anything is changed: afterwards the current key, the
        // property, the sheet and the palette must all be as before.
        QVERIFY(!kelmar::applyControllerSkin(*qApp, u"neon", &error));
        QCOMPARE(error, QStringLiteral("Unknown Controller skin: neon"));
        QCOMPARE(kelmar::currentControllerSkinKey(), QStringLiteral("material-dark"));
        QCOMPARE(qApp->property("controllerSkinKey").toString(), QStringLiteral("material-dark"));
        QCOMPARE(qApp->styleSheet(), sheet);
        QCOMPARE(QApplication::palette().color(QPalette::Window), window);
    }

    void palettes_data()
    {
        // The palette kind travels as an int and is cast to the enum in the test, which spares
        // registering the enum as a meta type.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("disabledText");
        QTest::newRow("material dark") << 1 << "#111318" << "#73757e";
        QTest::newRow("classic") << 2 << "#292828" << "#8a8a8a";
    }
    void palettes()
    {
        QFETCH(int, kind);
        QFETCH(QString, window);
        QFETCH(QString, disabledText);
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"hardware"));
        const QColor applicationWindow = QApplication::palette().color(QPalette::Window);
        const QPalette palette = kelmar::controllerSkinPalette(kelmar::ControllerSkinPalette(kind));
        QCOMPARE(palette.color(QPalette::Active, QPalette::Window).name(), window);
        QCOMPARE(palette.color(QPalette::Inactive, QPalette::Window).name(), window);
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text).name(), disabledText);
        // controllerSkinPalette() just builds a palette; the one the application uses must not
        // change.
        QCOMPARE(QApplication::palette().color(QPalette::Window), applicationWindow);
    }

    void applyScalesWithTheCurrentScale()
    {
        kelmar::setUiScale(0.8);
        QVERIFY(kelmar::applyControllerSkin(*qApp, u"hardware"));
        // The text size level is 0 here, so the length pass alone gives the expected sheet.
        QCOMPARE(qApp->styleSheet(), kelmar::scaleStyleSheetLengths(resourceText(kHardware), 0.8));
        // This class has no cleanup slot, so the test resets the global scale for those that
        // follow.
        kelmar::setUiScale(1.0);
    }

    // Every skin styles the same widgets, so switching never leaves one unstyled.
    void sheetsCoverTheSharedNames_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("hardware") << "hardware";
        QTest::newRow("material-dark") << "material-dark";
        QTest::newRow("kelmar-clasic") << "kelmar-clasic";
    }
    void sheetsCoverTheSharedNames()
    {
        QFETCH(QString, key);
        QVERIFY(kelmar::applyControllerSkin(*qApp, key));
        const QString sheet = qApp->property("controllerUnscaledStyleSheet").toString();
        // Names are searched as plain, case-sensitive substrings. Entries ending in "=" stand for
        // property selectors, and the case keeps "active=" from matching inside "onAirActive=".
        const QStringList names = {
            "controllerWindow", "programVideoWindow", "applicationMenuBar", "fileMenu", "controllerWoodTrim",
            "systemLoadWidget", "userInfoBar", "userInfoSeverityLabel", "userInfoSourceLabel", "userInfoMessageLabel",
            "operatorTimerSettingsDialog", "programMasterEqWindow", "updateWindow", "macroEditorWindow",
            "macroStepDetailsBody", "macroClockStatus", "macroNextSchedule", "editControlPanel", "editSectionTitle",
            "editControlModuleTitle", "editMonitor", "editFileLabel", "editInputSignal", "editInPointTimeEdit",
            "editOutPointTimeEdit", "editJumpToStartButton", "editPlayButton", "editPauseButton", "editSetInButton",
            "editEndModeStopButton", "editGotoTargetComboBox", "editRepeatCountSpinBox", "editFadeInCheckBox",
            "editEndCrossfadeDurationSpinBox", "editNominalVolumeStrip", "editNominalVolumeLabel", "editPflButton",
            "programControlPanel", "programSectionTitle", "onAirMonitor", "onAirFileLabel", "programItemInputSignal",
            "programRemainingTime", "programEndModeValue", "offAirButton", "ftbButton", "dskOnButton",
            "programMasterMute", "programBgmSignalIndicator", "programBackgroundColorMenu", "operatorTimerRemaining",
            "faderSeparator", "playlistPanel", "playlistTabs", "playlistList", "playlistNameEdit", "playlistOnAirButton",
            "playlistCrossfadeCheckBox", "playlistBulkOperationComboBox", "inputControlPanel", "inputUvcDeviceComboBox",
            "inputUvcAddButton", "active=", "onAirActive=", "effectivelyMuted=", "pflActive=", "signalActive=",
            "signalClipped=", "clipped=", "endingSoon=", "fault=", "loadWarning=", "severity=\"success\"",
            "severity=\"warning\"", "severity=\"error\"", "audioDelayControl", "bgmTransportButton",
            "fadeDurationSpinBox", "fadeDurationStepButton", "itemEqWindow", "operatorTimerButton",
            "playlistViewModeButton", "programFadeButton", "remainingModeButton", "stillCaptureButton", "aboutLink"};
        for (const QString& name : names)
            QVERIFY2(sheet.contains(name), qPrintable(key + " lacks " + name));
        // These four are required of the two dark skins and not checked for the hardware sheet.
        if (key != "hardware") {
            for (const char* name : {"editSeekBar", "programSeekBar", "severity=\"info\"", "empty=\"true\""})
                QVERIFY2(sheet.contains(QLatin1String(name)), name);
        }
    }

    void skinImagesLoad_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("walnut trim") << ":/kelmar/apps/desktop/skins/hardware/controller_walnut_trim.svg";
        QTest::newRow("check") << ":/kelmar/apps/desktop/skins/material-dark/check.svg";
        QTest::newRow("chevron") << ":/kelmar/apps/desktop/skins/material-dark/chevron_down.svg";
        QTest::newRow("spin up") << ":/kelmar/apps/desktop/skins/kelmar-clasic/spin_up.svg";
        QTest::newRow("spin down") << ":/kelmar/apps/desktop/skins/kelmar-clasic/spin_down.svg";
    }
    void skinImagesLoad()
    {
        QFETCH(QString, path);
        // QImage is null both when the resource is missing and when no SVG image plugin is
        // available, so a failure here can mean either.
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
    }

    void settingsSheetRetargets()
    {
        // The sheet is written for controllerSettingsDialog, and the call puts another dialog's
        // object name in its place.
        const QString sheet = kelmar::settingsStyleSheet("addonRestartDialog");
        // An empty sheet would pass the next check without proving anything.
        QVERIFY(!sheet.isEmpty());
        QVERIFY(!sheet.contains("controllerSettingsDialog"));
        QString withoutComments = sheet;
        // Comments go first, since a brace or comma in one would upset the splitting below. The
        // lazy match ends at the first closing mark, and the option lets a comment span lines.
        withoutComments.remove(QRegularExpression(R"(/\*.*?\*/)", QRegularExpression::DotMatchesEverythingOption));
        static const QRegularExpression rule(R"(([^{}]+)\{[^{}]*\})");
        int rules = 0;
        for (auto it = rule.globalMatch(withoutComments); it.hasNext();) {
            // Each part of a comma-separated group is a selector of its own. One without the
            // dialog's name in front would also style widgets outside the dialog.
            const QStringList selectors = it.next().captured(1).split(u',');
            for (const QString& selector : selectors)
                QVERIFY2(selector.trimmed().startsWith("QDialog#addonRestartDialog"), qPrintable(selector));
            ++rules;
        }
        // The loop passes when the pattern matches nothing, so the count proves that rules were
        // really checked.
        QVERIFY(rules > 40);
        const QString raw = resourceText(":/kelmar/apps/desktop/settings.qss");
        QCOMPARE(kelmar::settingsStyleSheet("controllerSettingsDialog"), raw);
        // The same sheet is asked for again after the level and scale changed, so a result kept
        // from the earlier call would fail.
        kelmar::setTextSizeLevel(2);
        kelmar::setUiScale(0.9);
        QCOMPARE(kelmar::settingsStyleSheet("controllerSettingsDialog"), kelmar::scaleStyleSheet(raw));
        QVERIFY(kelmar::settingsStyleSheet("x").contains("font-size: 15px"));
        kelmar::setTextSizeLevel(0);
        kelmar::setUiScale(1.0);
    }
};

// A full application object is needed here, because the tests set its style sheet, palette and
// properties.
QTEST_MAIN(ControllerSkinsTest)
#include "tst_controllerskins.moc"
