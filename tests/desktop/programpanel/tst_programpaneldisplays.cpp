// What the ON AIR panel shows: the playout display, the audio controls and the smaller modules, as
// the playout, audio and main controllers drive them.
#include "operations/controlleroperations.h"
#include "programpanel/programpanel.h"
#include "runtime/productprofile.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "widgets/audiofaderwidget.h"

#include <QApplication>
#include <QDial>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QSettings>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTimer>
#include <QVariantAnimation>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace kelmar;

using kelmar::test::LogCapture;

namespace {

// Searches the whole object tree by name first and casts afterwards, so the result is null both
// for an absent name and for an object of another type. Most callers use the pointer straight
// away, so a renamed object in the panel crashes the test instead of failing a check.
template <typename T = QWidget>
T* child(const QObject* root, const QString& name)
{
    return dynamic_cast<T*>(root->findChild<QObject*>(name));
}

// Only for names that are known to be labels: the lookup result is used without a null check.
QString text(const QObject* root, const char* name) { return child<QLabel>(root, QLatin1String(name))->text(); }

// Counts the style sheet changes a widget goes through.
class StyleChanges : public QObject {
public:
    // The watcher has to outlive the calls it counts. Qt drops the filter by itself when this
    // object is destroyed, so a local variable in the test is enough.
    explicit StyleChanges(QWidget* widget) { widget->installEventFilter(this); }
    // Starts at zero when the watcher is attached, so style changes from the panel's construction
    // or earlier updates are not in it.
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        // Returning false passes the event on, so the widget still restyles itself as it would
        // without the watcher.
        return false;
    }
};

// The master and the item fades are both followed through this one animation object. Its state
// tells when a fade has ended, and its duration can be read as soon as the fade is started.
QVariantAnimation* fadeAnimation(ProgramPanel& panel)
{
    return panel.findChild<QVariantAnimation*>(QStringLiteral("programManualFadeAnimation"));
}

} // namespace

// Each test builds its own panel, so no state passes from one to the next through it. What they do
// share is the language manager and the process-wide UI scale, and a test that changes one of
// these has to put it back.
class ProgramPanelDisplaysTest : public QObject {
    Q_OBJECT
private slots:
    // The expected texts below are English, so the language is fixed before the first panel is
    // built, whatever the machine's own language is.
    void initTestCase()
    {
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
    }

    // The time shown is the remaining time divided by the rate, cut to hundredths: 3723456 ms
    // gives 01:02:03.45, where rounding would give .46. The ending-soon mark needs more than 0 and
    // at most 5000 ms after that division, so 10000 ms at double speed has it and 5001 ms at
    // normal speed does not.
    void remainingTime_data()
    {
        QTest::addColumn<qlonglong>("remaining");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("endingSoon");
        QTest::newRow("double speed") << qlonglong(10000) << 2.0 << "00:00:05.00" << true;
        QTest::newRow("normal speed") << qlonglong(10000) << 1.0 << "00:00:10.00" << false;
        // A third of a millisecond shows as zero but still counts as time left, so the mark is on
        // here and off in the row with a true zero.
        QTest::newRow("one ms at triple") << qlonglong(1) << 3.0 << "00:00:00.00" << true;
        QTest::newRow("5001 ms") << qlonglong(5001) << 1.0 << "00:00:05.00" << false;
        QTest::newRow("5000 ms") << qlonglong(5000) << 1.0 << "00:00:05.00" << true;
        QTest::newRow("zero") << qlonglong(0) << 1.0 << "00:00:00.00" << false;
        QTest::newRow("negative") << qlonglong(-40) << 1.0 << "00:00:00.00" << false;
        QTest::newRow("hours") << qlonglong(3723456) << 1.0 << "01:02:03.45" << false;
        QTest::newRow("slow rate off the buttons") << qlonglong(6000) << 0.6 << "00:00:10.00" << false;
    }
    void remainingTime()
    {
        QFETCH(qlonglong, remaining);
        QFETCH(double, rate);
        QFETCH(QString, shown);
        QFETCH(bool, endingSoon);
        ProgramPanel panel;
        panel.setPlaybackRate(rate);
        // The order of these two calls is free: transportSummary() changes the rate after the time
        // and gets a recalculated value.
        panel.setRemainingTime(remaining);
        auto* label = child<QLabel>(&panel, "programRemainingTime");
        QCOMPARE(label->text(), shown);
        QCOMPARE(label->property("endingSoon").toBool(), endingSoon);
        // A screen reader gets the same digits as the eye, with the name of the display in front.
        QCOMPARE(label->accessibleName(), QStringLiteral("ON AIR remaining time: ") + shown);
    }

    void remainingTotalMode()
    {
        kelmar::test::ScopedSettingsFile settings;
        {
            // The inner block matters: QSettings writes its values out when it is destroyed, so
            // the file is complete before the panel's constructor reads it.
            QSettings ini(settingsFilePath(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("time/remainingTotal"), true);
        }
        ProgramPanel panel;
        // Nothing but the constructor has run yet, so the mode must have come from the settings
        // file.
        QVERIFY(panel.isRemainingTotalMode());
        auto* label = child<QLabel>(&panel, "programRemainingTime");
        panel.setRemainingTime(8000);
        // Checked without a known total: the item's time and its name.
        QCOMPARE(label->text(), QStringLiteral("00:00:08.00"));
        QCOMPARE(label->accessibleName(), QStringLiteral("ON AIR remaining time: 00:00:08.00"));
        // The known total now replaces the item's 8 seconds, and the accessible name says which of
        // the two times is shown. At 4000 ms the total is under the 5000 ms limit, so it gets the
        // ending-soon mark as well.
        panel.setRemainingTotal(4000);
        QCOMPARE(label->text(), QStringLiteral("00:00:04.00"));
        QCOMPARE(label->accessibleName(), QStringLiteral("ON AIR Total remaining time: 00:00:04.00"));
        QVERIFY(label->property("endingSoon").toBool());
        // The total is not divided by the rate, and a live item still shows it.
        panel.setPlaybackRate(2.0);
        // If the rate of 2 were applied to the total, the label would now read 00:00:02.00.
        panel.setRemainingTimeLive();
        QCOMPARE(label->text(), QStringLiteral("00:00:04.00"));
        // A total below zero is shown as zero, as an item's own negative time is.
        panel.setRemainingTotal(-5);
        QCOMPARE(label->text(), QStringLiteral("00:00:00.00"));
        // An endless total is shown as the infinity sign and must not keep the ending-soon mark
        // left by the short total before it.
        panel.setRemainingTotalInfinite();
        QCOMPARE(label->text(), QString(QChar(0x221E)));
        QVERIFY(!label->property("endingSoon").toBool());
        // Leaving the mode brings back the item's own time. The item was marked live while the
        // total covered it, so that state has to be kept even when it is not on show.
        child<QPushButton>(&panel, "programRemainingTotalModeButton")->setChecked(false);
        QCOMPARE(label->text(), QStringLiteral("Live"));
        child<QPushButton>(&panel, "programRemainingTotalModeButton")->setChecked(true);
        // With the mode on but no total known, the label falls back to the item's state, just as
        // it did before the first total arrived.
        panel.clearRemainingTotal();
        QCOMPARE(label->text(), QStringLiteral("Live"));

        {
            QSettings ini(settingsFilePath(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("time/remainingTotal"), false);
        }
        // Reads the setting again on a living panel, so a change in the file takes effect without
        // building a new one.
        panel.loadRemainingTotalMode();
        QVERIFY(!panel.isRemainingTotalMode());
    }

    void endModeText()
    {
        ProgramPanel panel;
        PlaylistItemSettings repeat;
        repeat.endMode = PlaylistEndMode::Repeat;
        repeat.repeatCount = 5;
        repeat.repeatEndMode = PlaylistRepeatEndMode::Next;
        // The second argument is how many repeats are done: 2 of the 5 set above gives (2/5),
        // followed by the mode that applies after the last one.
        panel.setEndModeSettings(repeat, 2);
        auto* value = child<QLabel>(&panel, "programEndModeValue");
        QCOMPARE(value->text(), QStringLiteral("REPEAT(2/5)-NEXT"));
        QCOMPARE(value->accessibleName(), QStringLiteral("ON AIR end mode: REPEAT(2/5)-NEXT"));
        PlaylistItemSettings next;
        next.endMode = PlaylistEndMode::Next;
        next.fadeOut.enabled = true;
        next.endCrossfade.enabled = true;
        // The repeat count has no place in a NEXT mode, so the odd value -3 must leave no trace.
        // The fade and the crossfade are appended in a fixed order.
        panel.setEndModeSettings(next, -3);
        QCOMPARE(value->text(), QStringLiteral("NEXT + FO + CF"));
        panel.clearEndMode();
        // An em dash stands for no end mode, the same sign transportSummary() uses for empty
        // entries.
        QCOMPARE(value->text(), QString(QChar(0x2014)));
    }

    void fileLineAndErrors()
    {
        ProgramPanel panel;
        auto* label = child<QLabel>(&panel, "onAirFileLabel");
        // The markup in the name checks that the label takes file names as plain text. As rich
        // text the tags would vanish and the operator would see a different name.
        const QString name = QStringLiteral("<b>opening</b>.mp4");
        panel.setOnAirFile(name, QStringLiteral("/media/opening.mp4"));
        QCOMPARE(label->text(), name);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->toolTip(), QStringLiteral("/media/opening.mp4"));
        QCOMPARE(label->accessibleName(), QStringLiteral("Current on-air file: ") + name);
        // An error keeps the file name readable behind a prefix, while the tooltip and the
        // accessible name switch to the message itself.
        panel.showError(QStringLiteral("decoder failed"));
        QCOMPARE(label->text(), QStringLiteral("ERROR | ") + name);
        QCOMPARE(label->toolTip(), QStringLiteral("decoder failed"));
        QCOMPARE(label->accessibleName(), QStringLiteral("ON AIR error: decoder failed"));
        QCOMPARE(label->property("fault"), QVariant(true));
        // The panel has to remember the file name apart from the label's text, because clearing
        // the error must bring back the name without the prefix.
        panel.clearError();
        QCOMPARE(label->text(), name);
        QCOMPARE(label->property("fault"), QVariant(false));
        panel.clearOnAirFile();
        // With no file there is no name to put behind the prefix, so the line uses a text of its
        // own and leaves the message to the tooltip.
        panel.showError(QStringLiteral("no output"));
        QCOMPARE(label->text(), QStringLiteral("ON AIR ERROR"));
        // An empty name counts as no file, and setting it also takes the error text off the line.
        panel.setOnAirFile(QString(), QString());
        QCOMPARE(label->text(), QStringLiteral("No file selected"));
        QCOMPARE(label->accessibleName(), QStringLiteral("Current on-air file: none"));
    }

    void transportSummary()
    {
        ProgramPanel panel;
        const QString dash(QChar(0x2014));
        // A new panel has nothing to report: the time, the file, the modes and the rate are
        // dashes, while the page entry is an empty string.
        QCOMPARE(panel.transportSummary(), (QStringList{dash, dash, dash, dash, QString()}));
        panel.setPlaybackState(true, true);
        panel.setOnAirFile(QStringLiteral("slides.pdf"), QString());
        panel.setRemainingTime(10000);
        // The modes stay a dash until setEndModeSettings() is called, even though an item is
        // already playing.
        QCOMPARE(panel.transportSummary(),
                 (QStringList{"00:00:10.00", "slides.pdf", dash, QStringLiteral("1\u00d7"), QString()}));
        PlaylistItemSettings settings;
        settings.startMode = PlaylistStartMode::Play;
        settings.endMode = PlaylistEndMode::Next;
        settings.fadeOut.enabled = true;
        panel.setEndModeSettings(settings, 0);
        panel.setPlaybackRate(0.75);
        panel.setPdfNavigation(true, true, true, 3, 12, false);
        // The rate was changed after the time was set, and the summary still follows it: 10000 ms
        // / 0.75 is 13333 ms, cut to 13.33 seconds.
        QCOMPARE(panel.transportSummary(),
                 (QStringList{"00:00:13.33", "slides.pdf", "Play / Next + FO", QStringLiteral("0.75\u00d7"), "12 / 3"}));
        // Page 0 means that the position is not known, so the page entry is empty even though the
        // page total is.
        panel.setPdfNavigation(true, true, true, 0, 12, false);
        QCOMPARE(panel.transportSummary().at(4), QString());
    }

    void stateLinesOncePerChange()
    {
        ProgramPanel panel;
        LogCapture log;
        panel.setPlaybackState(true, false);
        // The repeated call must add nothing to the log; the next one differs in its second flag
        // and does.
        panel.setPlaybackState(true, false);
        panel.setPlaybackState(true, true);
        panel.setFtbActive(true);
        // The blink of a running fade is the button's look, not a change of state.
        for (int blink = 0; blink < 6; ++blink)
            panel.setFtbBlinkLit(blink % 2 == 1);
        // The last pass of the loop has blink = 5, which is odd, so the button is left lit.
        QCOMPARE(child(&panel, "ftbButton")->property("active"), QVariant(true));
        panel.setFtbBlinkLit(false);
        QCOMPARE(child(&panel, "ftbButton")->property("active"), QVariant(false));
        // FTB is already active, so this logs nothing, but it does restore the button's light
        // after the unlit blink. The logged state and the button's property are therefore kept
        // apart.
        panel.setFtbActive(true);
        panel.setBgmPresentation(2, QString(), QStringLiteral("theme.wav"), QString(), false);
        // Only the detail and the last flag differ from the call before, and that is not enough
        // for a new line: the presentation number or the item would have to change.
        panel.setBgmPresentation(2, QString(), QStringLiteral("theme.wav"), QStringLiteral("other detail"), true);
        panel.setBgmPresentation(3, QString(), QStringLiteral("theme.wav"), QString(), false);
        // The comparison covers the whole list in order, so both an extra line and a missing one
        // fail here.
        QCOMPARE(log.lines(QStringLiteral("STATE")),
                 (QStringList{QStringLiteral("STATE PROGRAM playback hasMedia= true playing= false"),
                              QStringLiteral("STATE PROGRAM playback hasMedia= true playing= true"),
                              QStringLiteral("STATE FTB active= true"),
                              QStringLiteral("STATE BGM presentation= 2 item= \"theme.wav\" detail= \"\""),
                              QStringLiteral("STATE BGM presentation= 3 item= \"theme.wav\" detail= \"\"")}));
        QCOMPARE(child(&panel, "ftbButton")->property("active"), QVariant(true));
    }

    void transportEnablingAndHighlights()
    {
        ProgramPanel panel;
        auto* play = child<QPushButton>(&panel, "programPlayButton");
        auto* pause = child<QPushButton>(&panel, "programPauseButton");
        // Media that is loaded but not playing is the paused state: the pause button is lit, and
        // the transport and item controls can be used.
        panel.setPlaybackState(true, false);
        QVERIFY(play->isEnabled() && pause->isEnabled() && child(&panel, "offAirButton")->isEnabled());
        QCOMPARE(pause->property("active"), QVariant(true));
        QVERIFY(child(&panel, "programItemEqButton")->isEnabled() && child(&panel, "programItemDelaySpin")->isEnabled());
        // A presentation is moved by its own buttons, so play, pause and seek are disabled
        // although media is still loaded.
        panel.setPowerPointNavigation(true, false, true, 1, 9, false);
        QVERIFY(!play->isEnabled() && !pause->isEnabled());
        QVERIFY(!child(&panel, "programSeekBar")->isEnabled());
        // Ending the navigation gives the controls back without another setPlaybackState() call,
        // so the panel must have kept the media state meanwhile.
        panel.setPowerPointNavigation(false, false, false, 0, 0, false);
        QVERIFY(play->isEnabled() && child(&panel, "programSeekBar")->isEnabled());
        panel.setPlaybackState(false, false);
        // Without media there is nothing paused, so the light goes out although the playing flag
        // is false as before.
        QCOMPARE(pause->property("active"), QVariant(false));
        QVERIFY(!child(&panel, "programItemDelaySpin")->isEnabled());
    }

    // The fade limits its duration to 100 to 60000 ms: 0.05 s is raised to 100 ms, 75 s is cut to
    // 60000 ms and 2.35 s passes through as 2350 ms.
    void manualFadeDurations_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("runsMs");
        QTest::newRow("below the range") << 0.05 << 100;
        QTest::newRow("above the range") << 75.0 << 60000;
        QTest::newRow("in between") << 2.35 << 2350;
    }
    void manualFadeDurations()
    {
        QFETCH(double, seconds);
        QFETCH(int, runsMs);
        ProgramPanel panel;
        // The spin box is widened so the fade itself meets values the operator cannot type.
        auto* spin = child<QDoubleSpinBox>(&panel, "programMasterFadeInDurationSpinBox");
        // QDoubleSpinBox rounds its range and its value to its number of decimals, so this comes
        // first. With one decimal the value 2.35 would not survive.
        spin->setDecimals(2);
        spin->setRange(0.01, 100.0);
        spin->setValue(seconds);
        QCOMPARE(panel.operations()->invokeWith(ControllerOperations::MasterFadeIn).status,
                 ControllerOperations::Invoked);
        // Only the duration of the started animation is read, so the one-minute row does not take
        // a minute to test.
        QCOMPARE(fadeAnimation(panel)->duration(), runsMs);
    }

    void masterFadeRunsToItsEndAndLetsGo()
    {
        ProgramPanel panel;
        auto* spin = child<QDoubleSpinBox>(&panel, "programMasterFadeOutDurationSpinBox");
        spin->setValue(0.1);
        // The spy is attached before the fade starts so that the first steps of the volume are
        // counted too.
        QSignalSpy volume(&panel, &ProgramPanel::masterVolumeChanged);
        auto* button = child(&panel, "programMasterFadeOutButton");
        QCOMPARE(panel.operations()->invokeWith(ControllerOperations::MasterFadeOut).status,
                 ControllerOperations::Invoked);
        QVERIFY(button->property("active").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(fadeAnimation(panel)->state(), QAbstractAnimation::Stopped, 5000);
        // The bottom of the fader is true silence. Converting its lowest level from decibels would
        // leave a small volume above zero.
        QCOMPARE(panel.masterVolume(), 0.0);
        QVERIFY(panel.isMasterFaderAtMinimum());
        QVERIFY(!button->property("active").toBool());
        // At least two signals show that the volume moved through steps and did not jump to the
        // end.
        QVERIFY(volume.size() >= 2);
        // A fade-in returns to 0 dB whatever the level before.
        QCOMPARE(panel.operations()->invokeWith(ControllerOperations::MasterFadeIn).status,
                 ControllerOperations::Invoked);
        child<QDoubleSpinBox>(&panel, "programMasterFadeInDurationSpinBox")->setValue(0.1);
        QTRY_COMPARE_WITH_TIMEOUT(fadeAnimation(panel)->state(), QAbstractAnimation::Stopped, 5000);
        // The fader counts in tenths of a decibel, so 0 is full level.
        QCOMPARE(child<AudioFaderWidget>(&panel, "programMasterFader")->value(), 0);
    }

    void automaticItemFade()
    {
        ProgramPanel panel;
        panel.setPlaybackState(true, true);
        auto* fader = child<AudioFaderWidget>(&panel, "programItemFader");
        QSignalSpy volume(&panel, &ProgramPanel::itemVolumeChanged);
        // Setting the item's level is announced once, unlike setBgmVolume(), which stays silent.
        panel.setItemFaderLevel(-60);
        QCOMPARE(volume.size(), 1);
        // The factor is applied on top of the item's level: half the amplitude is about -6 dB, or
        // -60 fader steps, so -60 becomes -120.
        panel.setItemFadeFactor(0.5);
        QCOMPARE(fader->value(), -120);
        // Factors above 1 count as 1, which gives back the item's own level of -60 and no gain.
        panel.setItemFadeFactor(1.7);
        QCOMPARE(fader->value(), -60);
        // Factors below 0 count as 0, and that puts the fader on its floor of -960 with no
        // logarithm of zero to work out.
        panel.setItemFadeFactor(-0.2);
        QCOMPARE(fader->value(), -960);
        // A manual fade takes the fader over until the item's level is set again.
        QCOMPARE(panel.operations()->invokeWith(ControllerOperations::ItemFadeOut).status,
                 ControllerOperations::Invoked);
        // Setting the level both stops the running manual fade and hands the fader back to the
        // automatic one.
        panel.setItemFaderLevel(0);
        QCOMPARE(fadeAnimation(panel)->state(), QAbstractAnimation::Stopped);
        // The adjustment is relative: -100 from the level of 0 gives -100. It also counts as
        // taking the fader over by hand.
        QCOMPARE(panel.operations()->invokeWith(ControllerOperations::AdjustItemVolume, -100).status,
                 ControllerOperations::Invoked);
        // A factor of 1 would pull the fader to the item's level of 0 if it still applied. It
        // stays at -100 because the operator's setting has precedence.
        panel.setItemFadeFactor(1.0);
        QCOMPARE(fader->value(), -100);
        // The new level ends the manual hold, so from here the automatic factor has effect again.
        panel.setItemFaderLevel(-30);
        panel.setItemFadeFactor(1.0);
        QCOMPARE(fader->value(), -30);
        // An item fade-in returns to the level set for the item, not to one set by hand.
        QCOMPARE(panel.operations()->invokeWith(ControllerOperations::SetItemVolume, -400).status,
                 ControllerOperations::Invoked);
        child<QDoubleSpinBox>(&panel, "programItemFadeInDurationSpinBox")->setValue(0.1);
        QCOMPARE(panel.operations()->invokeWith(ControllerOperations::ItemFadeIn).status, ControllerOperations::Invoked);
        QTRY_COMPARE_WITH_TIMEOUT(fadeAnimation(panel)->state(), QAbstractAnimation::Stopped, 5000);
        // The target is the -30 given to setItemFaderLevel(); neither the -400 set by hand nor 0
        // dB is used.
        QCOMPARE(fader->value(), -30);
    }

    void settersWithoutSignals()
    {
        ProgramPanel panel;
        panel.setPlaybackState(true, true);
        QSignalSpy bgm(&panel, &ProgramPanel::bgmVolumeChanged);
        QSignalSpy delay(&panel, &ProgramPanel::itemDelayChanged);
        panel.setBgmVolume(0.5);
        // A volume of 0.5 is about -6.02 dB, which the fader stores as -60 tenths.
        QCOMPARE(child<AudioFaderWidget>(&panel, "programBgmFader")->value(), -60);
        // The volume is read back from the fader's whole steps, so 0.5 returns as about 0.501. The
        // expected value is worked out by the same formula and not written as 0.5.
        QCOMPARE(panel.bgmVolume(), std::pow(10.0, -60 / 200.0));
        panel.setItemDelayFrames(3);
        QCOMPARE(panel.itemDelayFrames(), 3);
        // Values pushed in by code must not come back as if the operator had moved the control.
        QCOMPARE(bgm.size(), 0);
        QCOMPARE(delay.size(), 0);
        child<QDoubleSpinBox>(&panel, "programBgmFadeInDurationSpinBox")->setValue(2.5);
        QCOMPARE(panel.bgmFadeInDurationMs(), 2500);
        // The fade-out time was not touched, so this is the panel's default. It also shows that
        // the two durations are independent.
        QCOMPARE(panel.bgmFadeOutDurationMs(), 3000);
        // The sound is silent but nobody pressed mute: the button looks muted without being
        // checked, so the next click still means mute.
        panel.setMasterMuteState(false, true);
        auto* mute = child<QPushButton>(&panel, "programMasterMute");
        QVERIFY(!mute->isChecked());
        QCOMPARE(mute->property("effectivelyMuted"), QVariant(true));
        QCOMPARE(mute->property("explicitlyMuted"), QVariant(false));
        panel.setItemInputSignalState(true, false);
        QCOMPARE(child(&panel, "programItemInputSignal")->accessibleDescription(), QStringLiteral("Pre-fader input detected"));
    }

    void bgmFaderMode()
    {
        ProgramPanel panel;
        auto* modeButton = child<QPushButton>(&panel, "programBgmFaderButton");
        panel.setBgmFaderModeAvailable(true);
        // The panel is not shown in this test, so isVisible() would be false for all its children.
        // isHidden() tells what the panel itself has hidden.
        QVERIFY(!child(&panel, "programBgmControlModule")->isHidden());
        modeButton->setChecked(true);
        QVERIFY(panel.isBgmFaderModeActive());
        QCOMPARE(text(&panel, "itemFaderLabel"), QStringLiteral("BGM"));
        QCOMPARE(modeButton->text(), QStringLiteral("Show ITEM fader"));
        // The BGM controls take the place of the item controls, and the name is passed as the
        // message so that a failure tells which widget was wrong.
        for (const char* shown : {"programBgmFader", "programBgmAudioMeter", "programBgmFadeInControl"})
            QVERIFY2(!child(&panel, QLatin1String(shown))->isHidden(), shown);
        for (const char* hidden : {"programItemFader", "programItemMeterContainer", "programItemFadeOutControl",
                                   "programItemEqButton", "programItemDelaySpinControl"})
            QVERIFY2(child(&panel, QLatin1String(hidden))->isHidden(), hidden);
        // Taking the mode away while it is in use must also leave it; otherwise the item fader
        // would stay hidden with no button to bring it back.
        panel.setBgmFaderModeAvailable(false);
        QVERIFY(!panel.isBgmFaderModeActive() && !modeButton->isChecked());
        QVERIFY(child(&panel, "programBgmControlModule")->isHidden());
        QVERIFY(!child(&panel, "programItemFader")->isHidden());
        QVERIFY(child(&panel, "programBgmFader")->isHidden());
        QCOMPARE(text(&panel, "itemFaderLabel"), QStringLiteral("ITEM"));
    }

    // The BGM controls make the ON AIR column no wider: a long item name is elided to the room the
    // module has, and where larger text leaves too little width the buttons go on in a second line
    // inside the module (a row of them set the column's least width, and cut its faders off a
    // 1366x768 screen at the large text).
    void bgmControlsKeepTheColumnsWidth()
    {
        ProgramPanel panel;
        QFont large = panel.font();
        large.setPointSizeF(large.pointSizeF() * 1.4);
        panel.setFont(large);
        // Minimum sizes and geometry are settled only once the window is laid out on screen, so
        // the measurements wait for that.
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Measured before the BGM module appears, with the large font already set, so the later
        // comparison sees only what the module adds.
        const int without = panel.minimumSizeHint().width();
        panel.setBgmFaderModeAvailable(true);
        panel.setBgmPresentation(2, QStringLiteral("3"),
                                 QStringLiteral("a very long background music title for the whole evening.wav"), QString(),
                                 false);
        // The narrowest width is the hardest case: here the buttons have to wrap and the title has
        // to be elided.
        panel.resize(panel.minimumSizeHint().width(), panel.height());
        // The window system may apply a resize later, so the width is polled and not read once.
        QTRY_COMPARE(panel.width(), panel.minimumSizeHint().width());
        QCOMPARE(panel.minimumSizeHint().width(), without);
        auto* module = child(&panel, "programBgmControlModule");
        for (const char* name : {"programBgmStopButton", "programBgmPlayButton", "programBgmPauseButton",
                                 "programBgmFaderButton", "programBgmItemLabel"}) {
            QWidget* w = child(&panel, QLatin1String(name));
            // geometry() is relative to the parent widget, so this comparison holds for direct
            // children of the module only.
            QVERIFY2(module->rect().contains(w->geometry()), name);
        }
        auto* item = child<QLabel>(&panel, "programBgmItemLabel");
        QVERIFY(item->text().contains(QChar(0x2026)));
        // The ellipsis alone does not prove that the text fits, so its width is measured against
        // the room inside the label.
        QVERIFY(item->fontMetrics().horizontalAdvance(item->text()) <= item->contentsRect().width());
    }

    void masterEqWindow()
    {
        ProgramPanel panel;
        QSignalSpy eq(&panel, &ProgramPanel::masterEqChanged);
        QCOMPARE(panel.operations()->invokeWith(ControllerOperations::OpenMasterEq).status,
                 ControllerOperations::Invoked);
        auto* window = child<QWidget>(&panel, "programMasterEqWindow");
        QVERIFY(window && window->isVisible());
        auto* low = child<QDial>(window, "programMasterEqLOWDial");
        QCOMPARE(low->accessibleName(), QStringLiteral("LOW  /  100 Hz"));
        // One step of the dial is half a decibel, hence the 0.5 in the signal and +0.5 dB in the
        // tooltip.
        low->setValue(1);
        QCOMPARE(eq.size(), 1);
        // The signal carries all three bands in decibels, the low one first, even when only one of
        // them moved.
        QCOMPARE(eq.at(0), (QVariantList{0.5, 0.0, 0.0}));
        QCOMPARE(low->toolTip(), QStringLiteral("+0.5 dB"));
        auto* button = child<QPushButton>(&panel, "programMasterEqButton");
        QCOMPARE(button->property("eqAdjusted"), QVariant(true));
        QCOMPARE(button->toolTip(), QStringLiteral("Master EQ: adjusted"));
        QCOMPARE(panel.masterEq().lowDb, 0.5);
        QTest::mouseClick(child<QPushButton>(window, "programMasterEqResetButton"), Qt::LeftButton);
        // The reset sends one signal for the whole equaliser.
        QCOMPARE(eq.size(), 2);
        QCOMPARE(eq.at(1), (QVariantList{0.0, 0.0, 0.0}));
        QCOMPARE(low->value(), 0);
        QCOMPARE(low->toolTip(), QStringLiteral("0.0 dB"));
        QCOMPARE(button->toolTip(), QStringLiteral("Master EQ: flat (all bands 0 dB)"));
        window->hide();
        panel.showMasterEqWindow();
        // Opening the window again must reuse the first one. A second copy would show up here as
        // another dial of the same name.
        QCOMPARE(panel.findChildren<QDial*>(QStringLiteral("programMasterEqLOWDial")).size(), 1);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Master EQ"));
        // The button asks for the window as the shortcut does.
        window->hide();
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(window->isVisible());
    }

    void itemEqNeedsMedia()
    {
        ProgramPanel panel;
        QSignalSpy eq(&panel, &ProgramPanel::itemEqChanged);
        // Item EQ values are whole tenths of a decibel: 10, 0 and -20 stand for +1, 0 and -2 dB.
        // The signal checked further down carries decibels instead.
        panel.setItemEq({10, 0, -20});
        auto* button = child<QPushButton>(&panel, "programItemEqButton");
        QCOMPARE(button->toolTip(), QStringLiteral("On-air Item EQ / Adjusted"));
        panel.showItemEqWindow();
        auto* window = child<QWidget>(&panel, "programItemEqWindow");
        QVERIFY(window && !window->isEnabled());
        // Setting a value from code works on a disabled dial as well, so this checks that the
        // panel itself refuses the change without media and does not rely on the greyed-out
        // window.
        child<QDial>(window, "programItemEq1Dial")->setValue(2);
        QCOMPARE(eq.size(), 0);
        QCOMPARE(panel.itemEq(), (std::array<int, 3>{10, 0, -20}));
        panel.setPlaybackState(true, true);
        // The window was opened before media arrived, so it has to follow the playback state while
        // it exists.
        QVERIFY(window->isEnabled());
        window->hide();
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(window->isVisible());
        // Three steps of half a decibel give 1.5 dB, stored as 15. The value differs from the 2
        // tried before, so the dial is sure to report a change.
        child<QDial>(window, "programItemEq1Dial")->setValue(3);
        QCOMPARE(eq.size(), 1);
        QCOMPARE(eq.at(0), (QVariantList{1.0, 1.5, -2.0}));
        QCOMPARE(panel.itemEq(), (std::array<int, 3>{10, 15, -20}));
        panel.setItemEq({0, 0, 0});
        QCOMPARE(child<QDial>(window, "programItemEq1Dial")->value(), 0);
        // The dial moved to 0 by way of setItemEq(), so the number of signals must stay at one.
        QCOMPARE(eq.size(), 1);
        QCOMPARE(button->property("eqAdjusted"), QVariant(false));
    }

    void bgmModule()
    {
        ProgramPanel panel;
        panel.setBgmFaderModeAvailable(true);
        auto* module = child(&panel, "programBgmControlModule");
        auto* fadeIn = child(&panel, "programBgmFadeInButton");
        auto* fadeOut = child(&panel, "programBgmFadeOutButton");
        panel.setBgmPresentation(3, QString(), QStringLiteral("theme.wav"), QString(), false);
        panel.setBgmFadeState(1, false);
        QCOMPARE(module->accessibleDescription(), QStringLiteral("BGM state: PAUSED / FADE IN. Current BGM: theme.wav"));
        QCOMPARE(child(&panel, "programBgmPauseButton")->property("active"), QVariant(true));
        // F/I blinks while the fade runs.
        const bool lit = fadeIn->property("active").toBool();
        QVERIFY(lit);
        QTRY_VERIFY_WITH_TIMEOUT(fadeIn->property("active").toBool() != lit, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(fadeIn->property("active").toBool() == lit, 5000);
        QVERIFY(!fadeOut->property("active").toBool());
        // Resting at volume 0: a steady F/O light.
        panel.setBgmFadeState(0, true);
        QVERIFY(!fadeIn->property("active").toBool());
        QVERIFY(fadeOut->property("active").toBool());
        QCOMPARE(module->accessibleDescription(),
                 QStringLiteral("BGM state: PAUSED / FADED OUT (VOLUME 0). Current BGM: theme.wav"));
        // The error presentation marks the whole module, puts the item's number in front of its
        // name and shows the detail as the tooltip.
        panel.setBgmPresentation(4, QStringLiteral("3"), QStringLiteral("theme.wav"), QStringLiteral("no device"), false);
        QCOMPARE(module->property("error"), QVariant(true));
        auto* item = child<QLabel>(&panel, "programBgmItemLabel");
        QCOMPARE(item->accessibleName(), QStringLiteral("Current BGM: 3 / theme.wav"));
        QCOMPARE(item->toolTip(), QStringLiteral("no device"));
        // An item with no name is told as such, and this presentation number reads as STOPPED.
        panel.setBgmPresentation(7, QString(), QString(), QString(), false);
        QCOMPARE(module->accessibleDescription(), QStringLiteral("BGM state: STOPPED. Current BGM: No BGM item"));
        panel.setBgmPresentation(2, QStringLiteral("3"), QStringLiteral("a very long background music title.wav"),
                                 QString(), false);
        item->resize(40, item->height());
        // Qt holds back the resize event of a label that is not shown, so a panel call follows the
        // resize before the text is read.
        panel.setBgmFadeState(0, false);
        QVERIFY(item->text().contains(QChar(0x2026)));
        // The text is cut at its end, so the item's number stays readable in the narrowest label.
        QVERIFY(item->text().startsWith(QLatin1Char('3')));
        panel.setBgmSignalState(true, true);
        auto* signal = child(&panel, "programBgmSignalIndicator");
        QCOMPARE(signal->property("clipped"), QVariant(true));
        QCOMPARE(signal->accessibleDescription(), QStringLiteral("BGM input is clipping"));
    }

    // The BGM lamp is polled many times a second: an unchanged state does not restyle it, and a
    // language change retells its state in the new language.
    void bgmSignalLamp()
    {
        // Counts how often the lamp is restyled. The using line keeps the other polish() overloads
        // visible, which the override would otherwise hide.
        struct PolishCounter : QProxyStyle {
            int polished = 0;
            using QProxyStyle::polish;
            void polish(QWidget* widget) override
            {
                ++polished;
                QProxyStyle::polish(widget);
            }
        } style;
        // Runs even when a check ends the test early, so the English texts of the later tests do
        // not depend on this one passing.
        const auto english = qScopeGuard([this] { m_languages->setLanguage(kelmar::UiLanguage::English); });
        ProgramPanel panel;
        auto* signal = child(&panel, "programBgmSignalIndicator");
        const QString inactive = signal->accessibleDescription();
        QCOMPARE(inactive, QStringLiteral("No BGM signal"));
        panel.setBgmSignalState(true, false);
        const QString active = signal->accessibleDescription();
        QCOMPARE(active, QStringLiteral("BGM signal detected"));
        QCOMPARE(signal->property("active"), QVariant(true));

        signal->setStyle(&style);
        // A widget does not own the style set on it, so the lamp lets go of the local style here.
        // The guard is declared after the panel and therefore runs while the lamp still exists.
        const auto ownStyle = qScopeGuard([signal] { signal->setStyle(nullptr); });
        // setStyle() polishes the widget itself, so the count starts again after it.
        style.polished = 0;
        for (int poll = 0; poll < 10; ++poll)
            panel.setBgmSignalState(true, false);
        QCOMPARE(style.polished, 0);
        panel.setBgmSignalState(true, true);
        // The opposite check: a real change does restyle the lamp, which shows that the counter
        // works and the zero above means something.
        QVERIFY(style.polished > 0);
        QCOMPARE(signal->property("clipped"), QVariant(true));
        panel.setBgmSignalState(true, false);

        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::Japanese));
        // Running the event loop once lets posted language-change events reach the panel before
        // its text is read.
        QCoreApplication::processEvents();
        QCOMPARE(signal->accessibleDescription(), QStringLiteral("BGM 信号あり"));
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        QCoreApplication::processEvents();
        // No signal state was set since the first language change, so the panel retold both texts
        // from the state it remembers.
        QCOMPARE(signal->accessibleDescription(), active);
        panel.setBgmSignalState(false, false);
        QCOMPARE(signal->accessibleDescription(), inactive);
        QCOMPARE(signal->property("active"), QVariant(false));
    }

    // The first five columns are fed to the panel and the last three are what the button must
    // show. From the texts, state 2 is on, 1 is preparing, 3 is an error and 0 is idle.
    void dskButton_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("queued");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("accessible");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on") << 2 << true << false << false << "" << "Turn DSK off and return it to the In point"
                            << "DSK is active; press to turn off" << true;
        // State 1 covers two cases, told apart by the queued flag: a click cancels a queued ON,
        // and without one it queues it.
        QTest::newRow("queued") << 1 << false << true << false << "" << "DSK ON queued: logo.png (click to cancel)"
                                << "DSK is preparing to turn on; press to cancel" << true;
        QTest::newRow("preparing") << 1 << false << false << false << ""
                                   << "Preparing DSK: logo.png (click to queue ON)"
                                   << "DSK is preparing; press to turn on when ready" << true;
        // After an error the ready flag decides whether the button can be pressed: a usable
        // selected item allows a retry, otherwise it is disabled.
        QTest::newRow("error, ready") << 3 << false << false << true << "bad file" << "DSK error: bad file"
                                      << "DSK error: bad file; press to retry with the selected item" << true;
        QTest::newRow("error") << 3 << false << false << false << "bad file" << "DSK error: bad file"
                               << "DSK error: bad file; select a valid playlist item" << false;
        // An error without a message has nothing to tell, so the button reads as in the idle state
        // with an item selected.
        QTest::newRow("error without detail") << 3 << false << false << true << ""
                                              << "Send the selected playlist item to DSK"
                                              << "DSK is inactive; press to show the selected item" << true;
        QTest::newRow("nothing") << 0 << false << false << false << "" << "Select a playlist item to send to DSK"
                                 << "DSK is inactive; select a playlist item" << false;
    }
    void dskButton()
    {
        QFETCH(int, state);
        QFETCH(bool, on);
        QFETCH(bool, queued);
        QFETCH(bool, ready);
        QFETCH(QString, detail);
        QFETCH(QString, tooltip);
        QFETCH(QString, accessible);
        QFETCH(bool, enabled);
        ProgramPanel panel;
        panel.setDskState(state, QStringLiteral("logo.png"), detail);
        panel.setDskQueued(queued);
        panel.setDskReady(ready);
        panel.setDskActive(on);
        auto* button = child<QPushButton>(&panel, "dskOnButton");
        QCOMPARE(button->toolTip(), tooltip);
        QCOMPARE(button->accessibleName(), accessible);
        QCOMPARE(button->isEnabled(), enabled);
        QCOMPARE(button->isChecked(), on);
        // The DSK transport buttons appear only while DSK is on.
        QCOMPARE(child(&panel, "dskPlayButton")->isHidden(), !on);
    }

    void dskPlaybackFlagClearsWhenTurnedOff()
    {
        ProgramPanel panel;
        panel.setDskActive(true);
        panel.setDskPlayback(true, true);
        QCOMPARE(child(&panel, "dskPlayButton")->property("active"), QVariant(true));
        panel.setDskActive(false);
        // DSK returns paused: the playing flag of its last run must not light the play button
        // again.
        panel.setDskActive(true);
        QCOMPARE(child(&panel, "dskPlayButton")->property("active"), QVariant(false));
        QCOMPARE(child(&panel, "dskPauseButton")->property("active"), QVariant(true));
        // The first flag says whether playback can be controlled at all. Without it the play
        // button is disabled although DSK is still on.
        panel.setDskPlayback(false, false);
        QVERIFY(!child(&panel, "dskPlayButton")->isEnabled());
    }

    void documentNavigation()
    {
        ProgramPanel panel;
        auto* previous = child<QPushButton>(&panel, "powerPointPreviousButton");
        auto* next = child<QPushButton>(&panel, "powerPointNextButton");
        auto* position = child<QLabel>(&panel, "powerPointPositionLabel");
        // The last flag marks the PDF as busy, and that overrides both direction flags, which
        // would allow moving either way.
        panel.setPdfNavigation(true, true, true, 3, 12, true);
        QVERIFY(!previous->isEnabled() && !next->isEnabled());
        QCOMPARE(previous->accessibleDescription(), QStringLiteral("PDF is busy…"));
        QCOMPARE(child(&panel, "powerPointNavigationPanel")->findChild<QLabel*>(
                     QStringLiteral("programControlModuleTitle"))->text(), QStringLiteral("PDF"));
        panel.setPowerPointNavigation(true, true, false, 3, 12, true);
        // The last flag does not block PowerPoint: the next button is off only because its own
        // direction flag is false, as the last-slide tooltip says.
        QVERIFY(previous->isEnabled() && !next->isEnabled());
        QCOMPARE(next->toolTip(), QStringLiteral("Already on the last PowerPoint slide (3 / 12)"));
        QCOMPARE(position->text(), QStringLiteral("3 / 12"));
        QCOMPARE(position->accessibleName(), QStringLiteral("PowerPoint slide 3 of 12"));
        panel.setPdfNavigation(true, false, false, 1, 1, false);
        QCOMPARE(next->toolTip(), QStringLiteral("Already on the last PDF page (1 / 1)"));
        QCOMPARE(previous->toolTip(), QStringLiteral("Go to the previous PDF page (1 / 1)"));
        // With no page and no total the label shows dashes, although the buttons' flags allow
        // moving.
        panel.setPdfNavigation(true, true, true, 0, 0, false);
        QCOMPARE(position->text(), QStringLiteral("- / -"));
        QCOMPARE(position->accessibleName(), QStringLiteral("PDF page position is unavailable"));
        QVERIFY(!child(&panel, "programSeekBar")->isEnabled());
        panel.setPdfNavigation(false, true, true, 3, 12, false);
        QVERIFY(child(&panel, "powerPointNavigationPanel")->isHidden());
        // The page 3 of 12 passed along is ignored once the navigation is off, so no old position
        // is left behind for the next document.
        QCOMPARE(position->text(), QStringLiteral("0 / 0"));
        QVERIFY(!previous->isEnabled() && !next->isEnabled());
        QVERIFY(child(&panel, "programSeekBar")->isEnabled());
    }

    void operatorTimer_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1.0") << 1.0;
        QTest::newRow("scale 0.8") << 0.8;
    }
    void operatorTimer()
    {
        QFETCH(double, scale);
        // Set before the panel is built, so that its fonts and sizes are made at this scale.
        kelmar::setUiScale(scale);
        ProgramPanel panel;
        auto* module = child(&panel, "operatorTimerControlModule");
        auto* remaining = child<QLabel>(&panel, "operatorTimerRemaining");
        panel.updateOperatorTimer(QJsonObject{{"enabled", true}, {"running", true}, {"started", true}});
        QVERIFY(!module->isHidden());
        // The update names no text, so the display falls back to 05:00.
        QCOMPARE(remaining->text(), QStringLiteral("05:00"));
        QVERIFY(child(&panel, "operatorTimerStart")->property("active").toBool());
        QVERIFY(!child(&panel, "operatorTimerPause")->property("active").toBool());
        // The master fader gives up height while the timer module is on show, from a least height
        // of 250 to 140 before scaling.
        QCOMPARE(child<AudioFaderWidget>(&panel, "programMasterFader")->minimumHeight(), kelmar::scaledPixels(140));

        // The fitting starts at 0.8 of the remaining-time font and goes down from there until the
        // text fits.
        const double start = child<QLabel>(&panel, "programRemainingTime")->font().pointSizeF() * 0.8;
        const double shortFitted = remaining->font().pointSizeF();
        QVERIFY(shortFitted <= start);
        const QJsonObject longText{{"enabled", true}, {"text", QStringLiteral("00:59:59 remaining before the break")},
                                   {"warning", 1}, {"warningColor", QStringLiteral("not a colour")}};
        panel.updateOperatorTimer(longText);
        const double fitted = remaining->font().pointSizeF();
        // The long text needs a smaller font than 05:00 does, but the size stops at 1 point
        // however long the text is.
        QVERIFY(fitted >= 1.0 && fitted < shortFitted);
        // The font shrinks in steps of a quarter point times the scale. At scale 0.8 a step is 0.2
        // points, so 3 points less is 15 steps, and a result that is not a whole number means
        // another step was used.
        const double steps = (start - fitted) / (0.25 * scale);
        QVERIFY2(fitted == 1.0 || std::abs(steps - std::round(steps)) < 1e-6, qPrintable(QString::number(steps)));
        // A colour name that cannot be read adds no border, even though the warning is on.
        QVERIFY(!module->styleSheet().contains(QLatin1String("border-color")));
        // The same state again leaves the style sheet alone.
        StyleChanges changes(module);
        panel.updateOperatorTimer(longText);
        QCOMPARE(changes.count, 0);

        panel.updateOperatorTimer(QJsonObject{{"enabled", true}, {"warning", 2}, {"warningColor", "#FF8800"}});
        // The colour is written back in lower case, so it went through a parsed colour and was not
        // copied into the style sheet as given.
        QVERIFY(module->styleSheet().contains(QLatin1String("border-color: #ff8800;")));
        // The fitting begins at the start size again on a new text. Going on from the shrunken
        // font would leave the short text small.
        QCOMPARE(remaining->font().pointSizeF(), shortFitted);
        // A missing enabled key counts as off, so an empty object hides the module and returns the
        // height to the fader.
        panel.updateOperatorTimer(QJsonObject{});
        QVERIFY(module->isHidden());
        QVERIFY(!child(&panel, "operatorTimerStart")->isEnabled());
        QCOMPARE(child<AudioFaderWidget>(&panel, "programMasterFader")->minimumHeight(), kelmar::scaledPixels(250));
        // The scale is shared by the whole process, so it is put back for the tests that follow.
        kelmar::setUiScale(1.0);
    }

    void shortcutHints()
    {
        ProgramPanel panel;
        panel.setPlayPauseShortcutHint(QStringLiteral("Space"));
        QCOMPARE(child(&panel, "programPlayButton")->toolTip(), QStringLiteral("Play ON AIR (Space: Play/Pause)"));
        QCOMPARE(child(&panel, "programPauseButton")->toolTip(), QStringLiteral("Pause ON AIR (Space: Play/Pause)"));
        // Retranslating builds the tooltips anew, so the panel must keep the shortcut text to put
        // it in again.
        panel.retranslateUi();
        QCOMPARE(child(&panel, "programPlayButton")->toolTip(), QStringLiteral("Play ON AIR (Space: Play/Pause)"));
    }

private:
    // Created in initTestCase(), when the application object exists, and kept for the whole run
    // because bgmSignalLamp() switches languages through it.
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
};

// Creates the QApplication that widgets need before it runs the tests. The moc output is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ProgramPanelDisplaysTest)
#include "tst_programpaneldisplays.moc"
