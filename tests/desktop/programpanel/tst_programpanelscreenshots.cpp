// The ON AIR panel and its master equaliser window in the three skins at UI scale 1.0 and 0.8 under
// a private X server; the pictures land in the build folder's screenshots/ to be looked at.
#include "operations/controlleroperations.h"
#include "programpanel/programpanel.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "support/testenv.h"
#include "support/textfit.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QtTest>

using namespace kelmar;

namespace {

// An item ON AIR in BGM fader mode with the DSK on, a PDF stepped through and the timer counting.
void showBusyShow(ProgramPanel& panel)
{
    // The setters below are fed fixed values by hand and none is derived from another: the
    // remaining time of 4200 is passed on its own, although 120000 minus 45000 leaves 75000. The
    // markers 5000 and 110000 lie on either side of the position, inside the duration.
    panel.setPlaybackState(true, true);
    panel.setOnAirFile(QStringLiteral("keynote.pdf"), QStringLiteral("/media/keynote.pdf"));
    panel.setSeekDuration(120000);
    panel.setSeekPosition(45000);
    panel.setSeekMarkers(qint64(5000), qint64(110000));
    panel.setRemainingTime(4200);
    PlaylistItemSettings settings;
    settings.endMode = PlaylistEndMode::Repeat;
    settings.repeatCount = 5;
    settings.repeatEndMode = PlaylistRepeatEndMode::Next;
    settings.fadeOut.enabled = true;
    panel.setEndModeSettings(settings, 2);
    panel.setPlaybackRateButtonsEnabled(true);
    panel.setPdfNavigation(true, true, true, 3, 12, false);
    panel.setBgmFaderModeAvailable(true);
    // The button is looked up by object name and used at once, so it must exist under exactly this
    // name. setChecked emits toggled but not clicked, so the panel has to react to the toggle for
    // the mode to take effect.
    panel.findChild<QPushButton*>(QStringLiteral("programBgmFaderButton"))->setChecked(true);
    panel.setBgmPresentation(2, QStringLiteral("7"), QStringLiteral("theme.wav"), QString(), false);
    panel.setBgmVolume(0.6);
    panel.setDskState(2, QStringLiteral("logo.png"), QString());
    panel.setDskActive(true);
    panel.setDskPlayback(true, true);
    panel.updateOperatorTimer(QJsonObject{{"enabled", true}, {"running", true}, {"started", true},
                                          {"text", "03:27"}, {"warning", 1}, {"warningColor", "#f5b83d"}});
    panel.setItemEq({0, 15, 0});
    panel.setBgmMeterLevels(-14.0, -12.0, false);
    panel.setMasterMeterLevels(-9.0, -7.5, false);
    panel.setItemInputSignalState(true, false);
    panel.setPlayerBackgroundColor(QColor(0x00, 0xff, 0x00));
}

} // namespace

// Data-driven test: Qt Test calls screenshots() once for every row of screenshots_data(), and each
// run builds its own panel, pictures it idle, then fills that same panel with the show and
// pictures it again before opening the equaliser window.
class ProgramPanelScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void screenshots_data()
    {
        // Column names and types must match the QFETCH calls in screenshots(), since they are
        // matched at run time and not by the compiler.
        QTest::addColumn<QString>("skin");
        QTest::addColumn<double>("scale");
        for (const char* skin : {"hardware", "material-dark", "kelmar-clasic"}) {
            // Three skins at two scales give six rows, named like "hardware 1.0" and "hardware
            // 0.8"; the name picks out a single row on the command line.
            QTest::addRow("%s 1.0", skin) << QString::fromLatin1(skin) << 1.0;
            QTest::addRow("%s 0.8", skin) << QString::fromLatin1(skin) << 0.8;
        }
    }
    void screenshots()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, skin);
        QFETCH(double, scale);
        // Declared ahead of the language manager and the panel, so it is destroyed after both of
        // them.
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        // Text widths depend on the language, so it is pinned before the text fit check further
        // down.
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        // Scale and skin are set before the panel is constructed, so it is built under both from
        // the start.
        kelmar::setUiScale(scale);
        QVERIFY(kelmar::applyControllerSkin(*qApp, skin));
        // QImage::save does not create folders. mkpath also succeeds when the folder is already
        // there, as it is from the second row on.
        QVERIFY(QDir().mkpath(kelmar::test::screenshotFolder()));
        // Gives for example "hardware-0.8", which keeps the pictures of one row from overwriting
        // those of another.
        const QString suffix = QStringLiteral("%1-%2").arg(skin, QString::number(scale, 'f', 1));

        ProgramPanel panel;
        panel.show();
        panel.resize(panel.sizeHint());
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Runs the event loop a little longer so that pending layout and paint events are handled
        // before the grab.
        QTest::qWait(50);
        const QImage idle = panel.grab().toImage();
        QVERIFY(idle.save(kelmar::test::screenshotFolder() + QStringLiteral("/program-panel-%1-idle.png").arg(suffix)));
        // The design width at the least; every word the idle panel shows fits and can be read.
        QVERIFY(idle.width() >= kelmar::scaledPixels(616));
        // The problems are joined into the failure message, so one run reports them all. This runs
        // before the show is loaded and so covers the idle texts.
        const QStringList problems = kelmar::test::textFitProblems(&panel);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

        showBusyShow(panel);
        // The size hint is asked for again because the new contents may have changed it.
        panel.resize(panel.sizeHint());
        QTest::qWait(50);
        const QImage busy = panel.grab().toImage();
        QVERIFY(busy.save(kelmar::test::screenshotFolder() + QStringLiteral("/program-panel-%1-onair.png").arg(suffix)));
        // Guards against setters that leave the picture untouched. Images of different size also
        // compare as unequal.
        QVERIFY(busy != idle);

        QCOMPARE(panel.operations()->invokeWith(ControllerOperations::OpenMasterEq).status,
                 ControllerOperations::Invoked);
        // The window is searched among the panel's children after the operation has reported
        // Invoked; the null test comes first so that a missing window fails the check instead of
        // being waited on.
        auto* window = panel.findChild<QWidget*>(QStringLiteral("programMasterEqWindow"));
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        QVERIFY(window->grab().toImage().save(kelmar::test::screenshotFolder() +
                                              QStringLiteral("/program-master-eq-%1.png").arg(suffix)));
        // The scale outlives the panel, and the last row would otherwise leave it at 0.8.
        kelmar::setUiScale(1.0);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this .cpp and
// not in a header.
KELMAR_XVFB_TEST_MAIN(ProgramPanelScreenshotsTest)
#include "tst_programpanelscreenshots.moc"
