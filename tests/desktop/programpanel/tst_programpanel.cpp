// The ON AIR panel offscreen: its widget tree, the signals of its widgets, the background colour
// menu, its operator actions, its retranslation and the requests it routes as the ON AIR display.
#include "operations/controlleroperations.h"
#include "operations/onairdisplay.h"
#include "programpanel/programpanel.h"
#include "runtime/uilanguage.h"
#include "i18n/textids.h"
#include "support/languageswitchcheck.h"
#include "support/signalrecorder.h"
#include "support/testenv.h"
#include "widgets/audiofaderwidget.h"
#include "widgets/rangemarkerslider.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QtTest>

#include <memory>

using namespace kelmar;

using kelmar::test::SignalRecorder;
using Action = ControllerOperations::Action;
using Status = ControllerOperations::Status;

namespace {

// Looks the child up by name as a plain QObject and checks its type with dynamic_cast, so T needs
// no Q_OBJECT macro of its own. The result is null when no child has the name and also when the
// child is of another type.
template <typename T = QWidget>
T* child(const QObject* root, const QString& name)
{
    return dynamic_cast<T*>(root->findChild<QObject*>(name));
}

// An item ON AIR and playing, with its audio controls in reach.
void showOnAir(ProgramPanel& panel)
{
    panel.setPlaybackState(true, true);
    panel.setOnAirFile(QStringLiteral("opening.mp4"), QStringLiteral("/media/opening.mp4"));
    // The rate buttons start disabled, and a click on a disabled button emits nothing, so the
    // tests that click a rate need this call first.
    panel.setPlaybackRateButtonsEnabled(true);
}

// Item and master fades run on the same animation object, so a pointer fetched before the first
// fade still tells the state of a later one.
QVariantAnimation* fadeAnimation(ProgramPanel& panel)
{
    return panel.findChild<QVariantAnimation*>(QStringLiteral("programManualFadeAnimation"));
}

// Every request of the panel, emitted once each in this order.
void emitEveryRequest(ProgramPanel& panel)
{
    // The order and the values here are repeated in the expected log of
    // eachRequestReachesItsOwnHandler; change both together.
    emit panel.seekRequested(1234);
    emit panel.playbackRateRequested(1.5);
    emit panel.powerPointNextRequested();
    emit panel.powerPointPreviousRequested();
    emit panel.bgmVolumeChanged(0.25);
    emit panel.bgmStopRequested();
    emit panel.bgmPlayRequested();
    emit panel.bgmPauseRequested();
}

// Builds handlers that each append their own words to the log, so two crossed connections show up
// as a wrong entry and a doubled one as an extra entry. The lambdas keep the bare pointer, so the
// log has to outlive the connections made from them.
kelmar::OnAirDisplayRequests recordingRequests(QStringList* log)
{
    kelmar::OnAirDisplayRequests requests;
    requests.seek = [log](qlonglong ms) { log->append(QStringLiteral("seek %1").arg(ms)); };
    // QString::arg writes a double in its short form, so a rate of 1.5 is logged as "rate 1.5"
    // without trailing zeros.
    requests.playbackRate = [log](double rate) { log->append(QStringLiteral("rate %1").arg(rate)); };
    requests.documentNext = [log] { log->append(QStringLiteral("next")); };
    requests.documentPrevious = [log] { log->append(QStringLiteral("previous")); };
    requests.bgmVolume = [log](double gain) { log->append(QStringLiteral("bgm volume %1").arg(gain)); };
    requests.bgmStop = [log] { log->append(QStringLiteral("bgm stop")); };
    requests.bgmPlay = [log] { log->append(QStringLiteral("bgm play")); };
    requests.bgmPause = [log] { log->append(QStringLiteral("bgm pause")); };
    return requests;
}

} // namespace

// Each test builds its own panel, so widget state does not pass from one to the next. The language
// manager is the one thing they share.
class ProgramPanelTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        // Several tests compare English words, such as "Digital Green" in the colour menu, so the
        // language is fixed before the first panel is built.
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
    }

    void constructionTree_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        // A default QSize() is invalid (-1 by -1) and marks a row whose size is not checked.
        QTest::addColumn<QSize>("fixedSize");
        QTest::newRow("monitor") << "onAirMonitor" << "QWidget" << QSize(592, 333);
        QTest::newRow("colour button") << "programBackgroundColorButton" << "QToolButton" << QSize(42, 22);
        QTest::newRow("colour menu") << "programBackgroundColorMenu" << "QMenu" << QSize();
        QTest::newRow("file") << "onAirFileLabel" << "QLabel" << QSize();
        QTest::newRow("seek") << "programSeekBar" << "RangeMarkerSlider" << QSize();
        QTest::newRow("off air") << "offAirButton" << "QPushButton" << QSize(100, 24);
        QTest::newRow("dsk") << "dskOnButton" << "QPushButton" << QSize(100, 24);
        // QObject::inherits compares full meta-object names, so a class inside a namespace has to
        // be written with it.
        QTest::newRow("remaining") << "programRemainingModule" << "kelmar::HardwarePanelWidget" << QSize();
        QTest::newRow("total mode") << "programRemainingTotalModeButton" << "QPushButton" << QSize(48, 19);
        QTest::newRow("rate 0.75") << "programPlaybackRate075Button" << "QPushButton" << QSize(38, 20);
        QTest::newRow("bgm stop") << "programBgmStopButton" << "QPushButton" << QSize(64, 20);
        QTest::newRow("bgm signal") << "programBgmSignalIndicator" << "QLabel" << QSize(28, 18);
        QTest::newRow("bgm fade in") << "programBgmFadeInButton" << "QPushButton" << QSize(34, 20);
        QTest::newRow("navigation") << "powerPointNavigationPanel" << "kelmar::HardwarePanelWidget" << QSize();
        QTest::newRow("timer") << "operatorTimerRemaining" << "QLabel" << QSize(132, 28);
        QTest::newRow("strip") << "programMasterAudioStrip" << "kelmar::HardwarePanelWidget" << QSize();
        QTest::newRow("item fader") << "programItemFader" << "AudioFaderWidget" << QSize();
        QTest::newRow("bgm fader") << "programBgmFader" << "AudioFaderWidget" << QSize();
        QTest::newRow("mute") << "programMasterMute" << "QPushButton" << QSize(25, 22);
        QTest::newRow("item signal") << "programItemInputSignal" << "QLabel" << QSize(25, 22);
        QTest::newRow("fade control") << "programMasterFadeOutControl" << "QWidget" << QSize(98, 24);
        QTest::newRow("fade spin") << "programItemFadeInDurationSpinBox" << "QDoubleSpinBox" << QSize(41, 24);
        QTest::newRow("fade step") << "programItemFadeInDurationIncreaseButton" << "QToolButton" << QSize(18, 12);
        QTest::newRow("item eq") << "programItemEqButton" << "QPushButton" << QSize(34, 20);
        QTest::newRow("item delay") << "programItemDelaySpin" << "QSpinBox" << QSize(41, 24);
        QTest::newRow("master delay") << "programMasterDelaySpinControl" << "kelmar::AudioDelayControl" << QSize(60, 24);
        QTest::newRow("separator") << "faderSeparator" << "QFrame" << QSize();
    }
    void constructionTree()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QSize, fixedSize);
        ProgramPanel panel;
        QObject* object = panel.findChild<QObject*>(name);
        QVERIFY2(object, qPrintable(name));
        // AudioFaderWidget and RangeMarkerSlider are checked by their C++ type, the rest by the
        // class names in the meta-object chain. Both ways accept a subclass, so a row states the
        // least a widget must be, not its exact class.
        const bool isA = className == QLatin1String("AudioFaderWidget")    ? dynamic_cast<AudioFaderWidget*>(object) != nullptr
                         : className == QLatin1String("RangeMarkerSlider") ? dynamic_cast<RangeMarkerSlider*>(object) != nullptr
                                                                           : object->inherits(qPrintable(className));
        QVERIFY2(isA, object->metaObject()->className());
        if (fixedSize.isValid()) {
            // The design size is the least a control takes; its words may ask for more.
            auto* w = static_cast<QWidget*>(object);
            // Takes the larger of minimum size and size hint in each direction. For a design size
            // of 100x24, a widget taking 112x24 is unchanged by expandedTo and passes; one taking
            // 90x24 would grow to 100x24, differ from itself and fail.
            const QSize taken = w->minimumSize().expandedTo(w->sizeHint());
            QVERIFY2(taken.expandedTo(fixedSize) == taken, qPrintable(name));
            // A control can be held to its width in two ways, by a Fixed horizontal policy or by
            // equal minimum and maximum sizes. Either will do.
            QVERIFY(w->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed || w->minimumSize() == w->maximumSize());
        }
    }

    // Checks the state of a panel that has had no call made on it and is not shown. Other tests
    // start from these defaults, for instance the hidden BGM controls and the disabled OFF AIR
    // button.
    void constructionState()
    {
        ProgramPanel panel;
        QCOMPARE(panel.objectName(), QStringLiteral("programControlPanel"));
        // Its design width where there is room; narrower, to its least, where the window is short of width.
        QCOMPARE(panel.sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
        // A lower bound and not an equality, because the words on the controls may ask for more
        // width than the design.
        QVERIFY(panel.sizeHint().width() >= 616);
        QVERIFY(panel.onAirMonitor()->testAttribute(Qt::WA_NativeWindow));
        // internalWinId() only reports a native handle that already exists, whereas winId() would
        // create one. The check therefore proves that the monitor has its native window before the
        // panel is shown.
        QVERIFY(panel.onAirMonitor()->internalWinId());
        // isHidden() is asked instead of isVisible(): the panel itself is not shown, so
        // isVisible() would be false for every child. isHidden() tells which ones were hidden on
        // their own account.
        for (const char* hidden : {"programBgmControlModule", "powerPointNavigationPanel", "operatorTimerControlModule",
                                   "dskPlayButton", "dskPauseButton", "programBgmFader", "programBgmAudioMeter",
                                   "programBgmFadeInControl", "programBgmFadeOutControl"})
            QVERIFY2(child(&panel, QLatin1String(hidden))->isHidden(), hidden);
        for (const char* shown : {"programPlaybackRateModule", "programFtbActionPanel", "programItemFader",
                                  "programItemFadeInControl"})
            QVERIFY2(!child(&panel, QLatin1String(shown))->isHidden(), shown);
        // isEnabled() also answers false when a parent is disabled, so it does not matter whether
        // the button itself or the module around it is switched off.
        for (const char* disabled : {"offAirButton", "programPlayButton", "programPauseButton", "dskOnButton",
                                     "programItemEqButton", "programItemDelaySpin", "programPlaybackRate100Button"})
            QVERIFY2(!child(&panel, QLatin1String(disabled))->isEnabled(), disabled);
        for (const char* enabled : {"ftbButton", "programSeekBar", "programMasterEqButton", "programMasterMute"})
            QVERIFY2(child(&panel, QLatin1String(enabled))->isEnabled(), enabled);
        QVERIFY(child<QPushButton>(&panel, "programPlaybackRate100Button")->isChecked());
        QVERIFY(!child<QPushButton>(&panel, "dskOnButton")->isChecked());
        // An unset dynamic property reads as an invalid QVariant, which does not equal
        // QVariant(true), so a missing property fails here too.
        QCOMPARE(child(&panel, "programBgmFader")->property("blueFaderCap"), QVariant(true));
        QCOMPARE(child(&panel, "programPlaybackRate125Button")->property("playbackRate"), QVariant(1.25));
        QCOMPARE(child<QPushButton>(&panel, "programPlaybackRate300Button")->text(), QStringLiteral("3"));
        QCOMPARE(child<QDoubleSpinBox>(&panel, "programBgmFadeOutDurationSpinBox")->text(), QStringLiteral("3.0 s"));
        QCOMPARE(child(&panel, "programItemEqButton")->property("vstSlot"), QVariant(1));
        QCOMPARE(child(&panel, "programMasterEqButton")->property("vstSlot"), QVariant(2));
        // File and item names are outside text. With QLabel's default format a name containing
        // something like <b> would be taken for markup; as plain text it is shown letter by
        // letter.
        QCOMPARE(child<QLabel>(&panel, "onAirFileLabel")->textFormat(), Qt::PlainText);
        QCOMPARE(child<QLabel>(&panel, "programBgmItemLabel")->textFormat(), Qt::PlainText);
        // U+2014, a dash, stands in the end mode field until setEndModeSettings gives it a mode.
        QCOMPARE(child<QLabel>(&panel, "programEndModeValue")->text(), QString(QChar(0x2014)));
        QCOMPARE(child<QLabel>(&panel, "programRemainingTime")->text(), QStringLiteral("00:00:00.00"));
        // findChildren searches the whole tree below the panel, so the count covers overlays at
        // any depth.
        QCOMPARE(panel.findChildren<QWidget*>(QStringLiteral("transparentOverlay")).size(), 2);
        // Being a child of the panel, the audio panel is deleted with it; nobody else may delete
        // it.
        QVERIFY(panel.audioPanel() && panel.audioPanel()->parent() == &panel);
        // With TabFocus a button can be reached by keyboard, but a mouse click does not move the
        // focus to it, so the keys keep going where they went before the click. A new button has
        // to follow this rule as well.
        for (auto* button : panel.findChildren<QPushButton*>())
            QVERIFY2(button->focusPolicy() == Qt::TabFocus, qPrintable(button->objectName()));
    }

    // Each row names a widget, the one signal a click on it must emit and the arguments that
    // signal carries. The plain table holds the signals without arguments.
    void widgetsEmitTheirSignal_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QVariantList>("arguments");
        const struct {
            const char* widget;
            const char* signal;
        } plain[] = {{"offAirButton", "offAirRequested"},
                     {"programPlayButton", "playRequested"},
                     {"programPauseButton", "pauseRequested"},
                     {"ftbButton", "ftbRequested"},
                     {"dskOnButton", "dskToggleRequested"},
                     {"dskPlayButton", "dskPlayRequested"},
                     {"dskPauseButton", "dskPauseRequested"},
                     {"powerPointPreviousButton", "powerPointPreviousRequested"},
                     {"powerPointNextButton", "powerPointNextRequested"},
                     {"programBgmStopButton", "bgmStopRequested"},
                     {"programBgmPlayButton", "bgmPlayRequested"},
                     {"programBgmPauseButton", "bgmPauseRequested"},
                     {"operatorTimerStart", "operatorTimerStartRequested"},
                     {"operatorTimerPause", "operatorTimerPauseRequested"},
                     {"operatorTimerReset", "operatorTimerResetRequested"},
                     {"operatorTimerSettingsButton", "operatorTimerSettingsRequested"}};
        // The widget name serves as the row name too, so a widget can stand in the table once
        // without making two rows of the same name.
        for (const auto& row : plain)
            QTest::newRow(row.widget) << row.widget << row.signal << QVariantList{};
        QTest::newRow("rate 2") << "programPlaybackRate200Button" << "playbackRateRequested" << QVariantList{2.0};
        // One click on the step button must report a delay of 1, which also shows that the button
        // reaches the panel's signal through the spin box.
        QTest::newRow("item delay") << "programItemDelaySpinIncreaseButton" << "itemDelayChanged" << QVariantList{1};
        QTest::newRow("master delay") << "programMasterDelaySpinIncreaseButton" << "masterDelayChanged"
                                      << QVariantList{1};
        // Mute starts off, so the first click carries true.
        QTest::newRow("mute") << "programMasterMute" << "masterMuteChanged" << QVariantList{true};
    }
    void widgetsEmitTheirSignal()
    {
        QFETCH(QString, widget);
        QFETCH(QString, signal);
        QFETCH(QVariantList, arguments);
        ProgramPanel panel;
        showOnAir(panel);
        // The DSK play and pause buttons, the BGM module, the document navigation and the operator
        // timer all start hidden. The calls from here to show() bring them into reach so that one
        // body can click any row's widget.
        panel.setDskActive(true);
        // Document steps are offered only while a document is ON AIR, when play and pause are not.
        if (widget.startsWith(QLatin1String("powerPoint")))
            panel.setPowerPointNavigation(true, true, true, 2, 5, false);
        panel.setBgmFaderModeAvailable(true);
        panel.updateOperatorTimer(QJsonObject{{"enabled", true}});
        panel.show();
        // Waits until the window is on screen, so that the click meets widgets that are laid out
        // and visible.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Attached after the set-up, so signals emitted while the panel was being prepared are not
        // counted.
        SignalRecorder recorder(&panel);
        QWidget* w = child(&panel, widget);
        // A click on a disabled or hidden widget would only show as a missing signal. Checking
        // first makes the failure name the widget and its real cause.
        QVERIFY2(w && w->isEnabled() && w->isVisible(), qPrintable(widget));
        QTest::mouseClick(w, Qt::LeftButton);
        // Compares the whole list, so a click that emits a second signal beside the right one
        // fails as well.
        QCOMPARE(recorder.fired(), QStringList{signal});
        QCOMPARE(recorder.arguments(qPrintable(signal)).constFirst(), arguments);
    }

    // The operations take tenths of a decibel and the signals carry linear gain, 10^(dB/20). So
    // -200 is -20 dB and gives 0.1, and -60 is -6 dB and gives about 0.501187.
    void volumeSignalsCarryLinearGains()
    {
        ProgramPanel panel;
        showOnAir(panel);
        panel.setBgmFaderModeAvailable(true);
        SignalRecorder recorder(&panel);
        ControllerOperations* ops = panel.operations();
        QCOMPARE(ops->invokeWith(ControllerOperations::SetItemVolume, -200).status, ControllerOperations::Invoked);
        QCOMPARE(ops->invokeWith(ControllerOperations::SetMasterVolume, -960).status, ControllerOperations::Invoked);
        QCOMPARE(ops->invokeWith(ControllerOperations::SetBgmVolume, -60).status, ControllerOperations::Invoked);
        // The expected list is not in the order of the calls: master was set before BGM, yet it
        // stands last here.
        QCOMPARE(recorder.fired(), (QStringList{"itemVolumeChanged", "bgmVolumeChanged", "masterVolumeChanged"}));
        QCOMPARE(recorder.arguments("itemVolumeChanged").constFirst().constFirst().toDouble(), 0.1);
        // The lowest fader value means silence. By the formula -96 dB would still be a gain of
        // about 0.000016, and QCOMPARE would not accept that as 0.0.
        QCOMPARE(recorder.arguments("masterVolumeChanged").constFirst().constFirst().toDouble(), 0.0);
        // The expected number is rounded to six places, which is too coarse for QCOMPARE's
        // relative comparison of doubles, hence the explicit tolerance.
        QVERIFY(qAbs(recorder.arguments("bgmVolumeChanged").constFirst().constFirst().toDouble() - 0.501187) < 1e-5);
    }

    // Two moves and the release make three requests, and the release repeats the last position,
    // 25000. The final position is thus sent even if a receiver skips requests during the drag.
    void seekDragEmitsPerMoveAndAtRelease()
    {
        ProgramPanel panel;
        // The bar needs a duration before sliderValueForPosition can map milliseconds to slider
        // values and back.
        panel.setSeekDuration(60000);
        auto* bar = child<RangeMarkerSlider>(&panel, "programSeekBar");
        QSignalSpy seeks(&panel, &ProgramPanel::seekRequested);
        // Holding the slider down marks what follows as an operator's drag. QAbstractSlider emits
        // sliderMoved for setSliderPosition only in this state.
        bar->setSliderDown(true);
        bar->setSliderPosition(bar->sliderValueForPosition(20000));
        bar->setSliderPosition(bar->sliderValueForPosition(25000));
        QVERIFY(panel.isSeekBarDragging());
        bar->setSliderDown(false);
        QCOMPARE(seeks.size(), 3);
        QCOMPARE(seeks.at(0).at(0).toLongLong(), 20000);
        QCOMPARE(seeks.at(2).at(0).toLongLong(), 25000);
        // A position set by the program moves the bar but must not ask for a seek; otherwise
        // ordinary playback progress would send seek requests back to the player.
        panel.setSeekPosition(40000);
        QCOMPARE(seeks.size(), 3);
        QCOMPARE(panel.seekBarPosition(), 40000);
    }

    void rateButtonsShowTheRateInForce()
    {
        ProgramPanel panel;
        showOnAir(panel);
        QSignalSpy rates(&panel, &ProgramPanel::playbackRateRequested);
        auto* normal = child<QPushButton>(&panel, "programPlaybackRate100Button");
        auto* faster = child<QPushButton>(&panel, "programPlaybackRate150Button");
        // Clicking the rate already in force requests nothing. The button must also stay checked,
        // although a click would normally toggle a checkable button off.
        QTest::mouseClick(normal, Qt::LeftButton);
        QCOMPARE(rates.size(), 0);
        QVERIFY(normal->isChecked());
        // Asking for 1.5 checks nothing until the rate is in force.
        QTest::mouseClick(faster, Qt::LeftButton);
        QCOMPARE(rates.size(), 1);
        QVERIFY(normal->isChecked() && !faster->isChecked());
        panel.setPlaybackRate(1.5);
        QVERIFY(!normal->isChecked() && faster->isChecked());
        // No button stands for 0.6, so all the rate buttons must end up unchecked instead of the
        // nearest one being lit.
        panel.setPlaybackRate(0.6);
        for (auto* button : panel.findChildren<QPushButton*>()) {
            // The property picks out the rate buttons; the panel has other checkable buttons, such
            // as mute, whose state has nothing to do with the rate.
            if (button->property("playbackRateButton").toBool())
                QVERIFY2(!button->isChecked(), qPrintable(button->objectName()));
        }
        // Zero, NaN and negative rates are ignored, not clamped: the summary below still shows the
        // 0.6 set before them.
        panel.setPlaybackRate(0.0);
        panel.setPlaybackRate(std::nan(""));
        panel.setPlaybackRate(-1.0);
        QVERIFY(!faster->isChecked());
        QCOMPARE(panel.transportSummary().at(3), QStringLiteral("0.6\u00d7"));
    }

    void backgroundColourMenuAndDialog()
    {
        ProgramPanel panel;
        // The colour is passed with alpha 0 to show that the panel drops the transparency.
        // Otherwise it would not match the opaque green of the menu entry.
        panel.setPlayerBackgroundColor(QColor(0x00, 0xff, 0x00, 0));
        auto* menu = child<QMenu>(&panel, "programBackgroundColorMenu");
        const QList<QAction*> actions = menu->actions();
        // The menu is read by position: a bold heading that cannot be chosen at 0, black at 1,
        // green at 2, white at 4 and the entry that opens the colour dialog at 5. Inserting an
        // entry shifts the indexes used below.
        QCOMPARE(actions.size(), 6);
        QVERIFY(!actions.at(0)->isEnabled() && actions.at(0)->font().bold());
        QCOMPARE(actions.at(2)->text(), QStringLiteral("Digital Green"));
        // Stored opaque: the green entry is the current one.
        QVERIFY(actions.at(2)->isChecked() && !actions.at(1)->isChecked());
        auto* button = child<QToolButton>(&panel, "programBackgroundColorButton");
        QCOMPARE(button->toolTip(), QStringLiteral("Player Background Color (#00FF00)"));
        QSignalSpy requested(&panel, &ProgramPanel::playerBackgroundRequested);
        // Choosing the colour already in force still sends a request.
        actions.at(2)->trigger();
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.at(0).at(0).value<QColor>(), QColor(0x00, 0xff, 0x00));
        actions.at(4)->trigger();
        QCOMPARE(requested.last().at(0).value<QColor>(), QColor(Qt::white));
        // The check marks stay on the colour in force until it is applied.
        QVERIFY(actions.at(2)->isChecked() && !actions.at(4)->isChecked());

        // The dialog runs its own event loop inside trigger(), which does not return until the
        // dialog is closed. The timer is queued first so that it fires in that loop and closes the
        // dialog; without it the test would hang.
        QTimer::singleShot(0, &panel, [] {
            if (auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        actions.at(5)->trigger();
        // Cancelling the dialog requests nothing, so the count stays at the two menu choices.
        QCOMPARE(requested.size(), 2);
        QTimer::singleShot(0, &panel, [] {
            if (auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
                dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
                dialog->accept();
            }
        });
        actions.at(5)->trigger();
        QCOMPARE(requested.size(), 3);
        QCOMPARE(requested.last().at(0).value<QColor>(), QColor(0x12, 0x34, 0x56));

        // An invalid colour falls back to black: the entry at 1 gets the check mark and the button
        // reads #000000.
        panel.setPlayerBackgroundColor(QColor());
        QVERIFY(actions.at(1)->isChecked());
        QCOMPARE(button->accessibleName(), QStringLiteral("Player Background Color (#000000)"));
    }

    // Goes through what the panel lets the operations do in each state. Rejected means the request
    // was well formed but is refused at present; InvalidArguments means that the number or type of
    // its arguments is wrong.
    void operationsStatusTable()
    {
        // Declared before the panel that is given its address, so it is destroyed after the panel.
        ControllerOperations operations;
        // Stand-ins for the handlers the playout controllers bind after the panel set its guards.
        QObject owner;
        for (Action action : {ControllerOperations::OffAir, ControllerOperations::ProgramPlay,
                              ControllerOperations::ProgramPause, ControllerOperations::ProgramTogglePlayback,
                              ControllerOperations::ToggleFtb, ControllerOperations::ToggleDsk,
                              ControllerOperations::DskPlay, ControllerOperations::DskPause,
                              ControllerOperations::DocumentNext, ControllerOperations::DocumentPrevious})
            operations.bind(action, &owner, [] {});
        // The handlers are bound before this panel exists, yet its guards still decide about them,
        // as the rejections below show.
        ProgramPanel panel(nullptr, &operations);
        const auto status = [&](Action action, const QVariantList& arguments = {}) {
            return operations.invoke(action, arguments).status;
        };
        auto* item = child<AudioFaderWidget>(&panel, "programItemFader");
        auto* master = child<AudioFaderWidget>(&panel, "programMasterFader");

        // Nothing is ON AIR yet, so OFF AIR and play are refused although handlers are bound to
        // them.
        QCOMPARE(status(ControllerOperations::OffAir), ControllerOperations::Rejected);
        QCOMPARE(status(ControllerOperations::ProgramPlay), ControllerOperations::Rejected);
        QCOMPARE(status(ControllerOperations::ToggleFtb), ControllerOperations::Invoked);
        // Hiding the FTB controls withdraws the operation as well, so a request from elsewhere
        // cannot do what the panel no longer offers.
        panel.setFtbControlsVisible(false);
        QCOMPARE(status(ControllerOperations::ToggleFtb), ControllerOperations::Rejected);
        QCOMPARE(status(ControllerOperations::ToggleDsk), ControllerOperations::Rejected);
        panel.setDskState(1, QStringLiteral("logo.png"), QString());
        QCOMPARE(status(ControllerOperations::ToggleDsk), ControllerOperations::Invoked);
        // The item EQ needs an item ON AIR, the master EQ does not. The same item request is
        // repeated near the end, with an item, and then goes through.
        QCOMPARE(status(ControllerOperations::OpenItemEq), ControllerOperations::Rejected);
        QCOMPARE(status(ControllerOperations::OpenMasterEq), ControllerOperations::Invoked);

        showOnAir(panel);
        QCOMPARE(status(ControllerOperations::OffAir), ControllerOperations::Invoked);
        QCOMPARE(status(ControllerOperations::ProgramTogglePlayback), ControllerOperations::Invoked);
        // While a document is ON AIR, play, pause and toggle are refused. The last argument is
        // true here, and next is refused too although 2 of 4 is not the end.
        panel.setPdfNavigation(true, true, true, 2, 4, true);
        for (Action action : {ControllerOperations::ProgramPlay, ControllerOperations::ProgramPause,
                              ControllerOperations::ProgramTogglePlayback})
            QCOMPARE(status(action), ControllerOperations::Rejected);
        QCOMPARE(status(ControllerOperations::DocumentNext), ControllerOperations::Rejected);
        // At 4 of 4 only the way back is open, so next is rejected and previous goes through.
        panel.setPdfNavigation(true, true, false, 4, 4, false);
        QCOMPARE(status(ControllerOperations::DocumentNext), ControllerOperations::Rejected);
        QCOMPARE(status(ControllerOperations::DocumentPrevious), ControllerOperations::Invoked);
        // Takes the document off again, so the rows that follow run against an ordinary item.
        panel.setPdfNavigation(false, false, false, 0, 0, false);

        // Volumes run from -960 to 60, that is -96 to +6 dB, and both ends are allowed while one
        // step beyond is Rejected. Types are strict: -10.0 is a double and "0" a string, so
        // neither passes for an int, and mute takes a bool but not 1.
        const struct {
            Action action;
            QVariantList arguments;
            Status expected;
        } rows[] = {
            {ControllerOperations::SetItemVolume, {61}, ControllerOperations::Rejected},
            {ControllerOperations::SetItemVolume, {-961}, ControllerOperations::Rejected},
            {ControllerOperations::SetItemVolume, {60}, ControllerOperations::Invoked},
            {ControllerOperations::SetItemVolume, {-960}, ControllerOperations::Invoked},
            {ControllerOperations::SetItemVolume, {-10.0}, ControllerOperations::InvalidArguments},
            {ControllerOperations::SetItemVolume, {QStringLiteral("0")}, ControllerOperations::InvalidArguments},
            {ControllerOperations::SetItemVolume, {1, 2}, ControllerOperations::InvalidArguments},
            {ControllerOperations::ResetItemVolume, {1}, ControllerOperations::InvalidArguments},
            {ControllerOperations::MasterMute, {1}, ControllerOperations::InvalidArguments},
            {ControllerOperations::MasterMute, {}, ControllerOperations::InvalidArguments},
            {ControllerOperations::MasterFadeIn, {0}, ControllerOperations::InvalidArguments},
        };
        for (const auto& row : rows)
            QCOMPARE(status(row.action, row.arguments), row.expected);
        // -960 was the last accepted value; the refused rows after it left the fader alone.
        QCOMPARE(item->value(), -960);

        master->setValue(30);
        // Setting a value out of range is refused, but adjusting stops at the end of the range: 30
        // + 100 gives 60, not 130, and below -900 - 2000 gives -960.
        QCOMPARE(status(ControllerOperations::AdjustMasterVolume, {100}), ControllerOperations::Invoked);
        QCOMPARE(master->value(), 60);
        master->setValue(-900);
        QCOMPARE(status(ControllerOperations::AdjustMasterVolume, {-2000}), ControllerOperations::Invoked);
        QCOMPARE(master->value(), -960);
        QCOMPARE(status(ControllerOperations::ResetMasterVolume), ControllerOperations::Invoked);
        QCOMPARE(master->value(), 0);

        // The operation has to move the mute button and emit the signal exactly once, not once for
        // the request and again for the button.
        QSignalSpy muted(&panel, &ProgramPanel::masterMuteChanged);
        QCOMPARE(status(ControllerOperations::MasterMute, {true}), ControllerOperations::Invoked);
        QVERIFY(child<QPushButton>(&panel, "programMasterMute")->isChecked());
        QCOMPARE(muted.size(), 1);
        QCOMPARE(status(ControllerOperations::OpenItemEq), ControllerOperations::Invoked);

        // A disabled panel refuses every volume and mute request.
        panel.setEnabled(false);
        // All these arguments are valid, so a Rejected can only come from the panel being disabled
        // and not from the argument check.
        for (const auto& [action, arguments] :
             {std::pair{ControllerOperations::SetItemVolume, QVariantList{0}},
              std::pair{ControllerOperations::SetMasterVolume, QVariantList{0}},
              std::pair{ControllerOperations::SetBgmVolume, QVariantList{0}},
              std::pair{ControllerOperations::AdjustItemVolume, QVariantList{10}},
              std::pair{ControllerOperations::AdjustMasterVolume, QVariantList{10}},
              std::pair{ControllerOperations::AdjustBgmVolume, QVariantList{10}},
              std::pair{ControllerOperations::ResetItemVolume, QVariantList{}},
              std::pair{ControllerOperations::ResetMasterVolume, QVariantList{}},
              std::pair{ControllerOperations::ResetBgmVolume, QVariantList{}},
              std::pair{ControllerOperations::MasterMute, QVariantList{false}}})
            QCOMPARE(status(action, arguments), ControllerOperations::Rejected);
    }

    void manualFadesAndTakingOver()
    {
        ProgramPanel panel;
        showOnAir(panel);
        panel.setBgmFaderModeAvailable(true);
        ControllerOperations* ops = panel.operations();
        QVariantAnimation* animation = fadeAnimation(panel);
        auto* itemFadeOut = child<QPushButton>(&panel, "programItemFadeOutButton");
        QCOMPARE(ops->invokeWith(ControllerOperations::ItemFadeOut).status, ControllerOperations::Invoked);
        QCOMPARE(animation->state(), QAbstractAnimation::Running);
        // 3000 ms is the fade length a new panel starts with.
        QCOMPARE(animation->duration(), 3000);
        QCOMPARE(itemFadeOut->property("active"), QVariant(true));
        // The BGM fader is no take-over of the item fader.
        child<QPushButton>(&panel, "programBgmFaderButton")->setChecked(true);
        // Setting the BGM volume must leave the item's fade running.
        QCOMPARE(ops->invokeWith(ControllerOperations::SetBgmVolume, -100).status, ControllerOperations::Invoked);
        QCOMPARE(animation->state(), QAbstractAnimation::Running);
        // With the BGM fader shown in place of the item fader, item fades and the item EQ are
        // refused. The master fade is not affected by that switch and starts two lines on.
        QCOMPARE(ops->invokeWith(ControllerOperations::ItemFadeIn).status, ControllerOperations::Rejected);
        QCOMPARE(ops->invokeWith(ControllerOperations::ItemFadeOut).status, ControllerOperations::Rejected);
        QCOMPARE(ops->invokeWith(ControllerOperations::OpenItemEq).status, ControllerOperations::Rejected);
        QCOMPARE(ops->invokeWith(ControllerOperations::MasterFadeOut).status, ControllerOperations::Invoked);
        // A second fade stops the first, whose button goes dark.
        QCOMPARE(itemFadeOut->property("active"), QVariant(false));
        QCOMPARE(child(&panel, "programMasterFadeOutButton")->property("active"), QVariant(true));
        // Brings the item fader back, so that the item volume can be set again.
        child<QPushButton>(&panel, "programBgmFaderButton")->setChecked(false);
        QCOMPARE(ops->invokeWith(ControllerOperations::SetItemVolume, -50).status, ControllerOperations::Invoked);
        // The fade that ran was the master's, yet it has ended after the item volume was set, and
        // its button has gone dark.
        QCOMPARE(animation->state(), QAbstractAnimation::Stopped);
        QCOMPARE(child(&panel, "programMasterFadeOutButton")->property("active"), QVariant(false));

        // Presses on the fader's cap: a grab that asks for no value, so only the take-over acts.
        const auto press = [](QWidget* w, Qt::MouseButton button) {
            // The cap moves with the fader's value, so its centre is worked out anew for each
            // press.
            const QPointF cap = dynamic_cast<AudioFaderWidget*>(w)->capRect().center();
            QMouseEvent event(QEvent::MouseButtonPress, cap, w->mapToGlobal(cap), button, button, Qt::NoModifier);
            // sendEvent delivers at once, so the animation's state can be checked right after the
            // press without running the event loop.
            QApplication::sendEvent(w, &event);
            QMouseEvent release(QEvent::MouseButtonRelease, cap, w->mapToGlobal(cap), button, Qt::NoButton,
                                Qt::NoModifier);
            // The release ends the grab, so the next press starts from a fader that is not held.
            QApplication::sendEvent(w, &release);
        };
        QCOMPARE(ops->invokeWith(ControllerOperations::MasterFadeIn).status, ControllerOperations::Invoked);
        // The right button does not take the fader over, so the fade goes on; the left press after
        // it stops the fade.
        press(child(&panel, "programMasterFader"), Qt::RightButton);
        QCOMPARE(animation->state(), QAbstractAnimation::Running);
        press(child(&panel, "programMasterFader"), Qt::LeftButton);
        QCOMPARE(animation->state(), QAbstractAnimation::Stopped);
    }

    // A fade that takes over from one half way starts from where its own fader stands: the animation
    // keeps the old fade's time when stopped, and new values set at that time would move the fader
    // (and the program's volume) to a value of the old fade first.
    void aFadeOverAFadeStartsWhereItsFaderStands()
    {
        ProgramPanel panel;
        showOnAir(panel);
        ControllerOperations* ops = panel.operations();
        QVariantAnimation* animation = fadeAnimation(panel);
        // Puts the master fader at -6 dB, a gain of about 0.5, so a jump to a value of the item's
        // fade would show as a different number.
        QCOMPARE(ops->invokeWith(ControllerOperations::SetMasterVolume, -60).status, ControllerOperations::Invoked);
        const double standing = child<AudioFaderWidget>(&panel, "programMasterFader")->linearGain();
        QCOMPARE(ops->invokeWith(ControllerOperations::ItemFadeOut).status, ControllerOperations::Invoked);
        // Jumps to the middle of the item fade, 1500 of 3000 ms, without waiting. This is the old
        // time that must not carry over into the next fade.
        animation->setCurrentTime(animation->duration() / 2);
        // Created after the master volume was set, so it holds only what starting the second fade
        // emits.
        QSignalSpy master(&panel, &ProgramPanel::masterVolumeChanged);
        QCOMPARE(ops->invokeWith(ControllerOperations::MasterFadeIn).status, ControllerOperations::Invoked);
        // A fade in may only rise from where the fader stands, so any lower value must have come
        // from the old fade. The small margin allows for rounding in the conversion to gain.
        for (const QList<QVariant>& value : master)
            QVERIFY2(value.at(0).toDouble() >= standing - 1e-6,
                     qPrintable(QStringLiteral("%1 after %2").arg(value.at(0).toDouble()).arg(standing)));
        // The event loop has not run since the fade began, so the animation must still stand at
        // its start, with the fader unmoved.
        QCOMPARE(animation->currentTime(), 0);
        QCOMPARE(animation->startValue().toDouble(), standing);
        QCOMPARE(child<AudioFaderWidget>(&panel, "programMasterFader")->linearGain(), standing);
    }

    void languageSwitchRewritesEveryText()
    {
        ProgramPanel panel;
        showOnAir(panel);
        panel.setBgmFaderModeAvailable(true);
        // The switch to the BGM fader and the calls after it fill the panel with texts that depend
        // on its state. Retranslation has to rebuild those from the current state and not return
        // to the wording of a new panel.
        child<QPushButton>(&panel, "programBgmFaderButton")->setChecked(true);
        panel.setBgmPresentation(2, QStringLiteral("3"), QStringLiteral("theme.wav"), QString(), false);
        panel.setPdfNavigation(true, true, true, 3, 12, false);
        panel.setDskState(1, QStringLiteral("logo.png"), QString());
        panel.updateOperatorTimer(QJsonObject{{"enabled", true}, {"text", "04:59"}});
        PlaylistItemSettings settings;
        settings.endMode = PlaylistEndMode::Next;
        panel.setEndModeSettings(settings, 0);
        // Made once the panel is filled, so that it meets the texts as they stand. Both of its
        // checks return a list that has to be empty.
        kelmar::test::LanguageSwitchCheck check(&panel, *m_languages);
        QCOMPARE(check.toJapanese(), QStringList{});
        QCOMPARE(child<QLabel>(&panel, "itemFaderLabel")->text(), QStringLiteral("BGM"));
        // trId is called after the switch, so the expected text is in the language now in force.
        // FTB, DSK, SIG and BGM read the same in both languages and are compared literally.
        QCOMPARE(child<QPushButton>(&panel, "programBgmFaderButton")->text(), kelmar::trId("program.bgm.show_item_fader"));
        QCOMPARE(child<QLabel>(&panel, "programEndModeValue")->text(), kelmar::trId("common.next").toUpper());
        QCOMPARE(child<QPushButton>(&panel, "ftbButton")->text(), QStringLiteral("FTB"));
        QCOMPARE(child<QPushButton>(&panel, "dskOnButton")->text(), QStringLiteral("DSK"));
        QCOMPARE(child<QLabel>(&panel, "programItemInputSignal")->text(), QStringLiteral("SIG"));

        // Back to English, because the manager is shared with the other tests.
        QCOMPARE(check.backToEnglish(), QStringList{});
    }

    void eachRequestReachesItsOwnHandler()
    {
        ProgramPanel panel;
        QObject receiver;
        QStringList log;
        // The requests are connected through the interface, the way code that knows only an
        // OnAirDisplay would do it.
        kelmar::OnAirDisplay& display = panel;
        display.connectRequests(&receiver, recordingRequests(&log));
        emitEveryRequest(panel);
        // Eight signals give eight entries in the order they were emitted, which rules out
        // missing, doubled and crossed connections together.
        QCOMPARE(log, QStringList({"seek 1234", "rate 1.5", "next", "previous", "bgm volume 0.25", "bgm stop",
                                   "bgm play", "bgm pause"}));
    }

    // Empty handlers stay unconnected: emitting their requests calls nothing (an empty function
    // called would throw).
    void handlersLeftEmptyAreNotConnected()
    {
        ProgramPanel panel;
        QObject receiver;
        QStringList log;
        kelmar::OnAirDisplayRequests all = recordingRequests(&log);
        // Only two of the eight handlers are filled in, and they are not neighbours in the order
        // of emission, so a shifted connection would show in the log.
        kelmar::OnAirDisplayRequests some;
        some.documentPrevious = all.documentPrevious;
        some.bgmPlay = all.bgmPlay;
        panel.connectRequests(&receiver, some);
        emitEveryRequest(panel);
        QCOMPARE(log, QStringList({"previous", "bgm play"}));
    }

    // The receiver is the context of the connections, and Qt drops those when it is destroyed. The
    // handlers then no longer run, which matters because they may hold pointers into what the
    // receiver owned.
    void requestsEndWithTheReceiver()
    {
        ProgramPanel panel;
        // Declared before the receiver so that it outlives it; the handlers hold its address.
        QStringList log;
        auto receiver = std::make_unique<QObject>();
        panel.connectRequests(receiver.get(), recordingRequests(&log));
        receiver.reset();
        emitEveryRequest(panel);
        QVERIFY(log.isEmpty());
    }

private:
    // Destroyed with the test object, which QTEST_MAIN creates after the application, so the
    // manager goes before the qApp it was given.
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
};

// Widgets need a QApplication, which QTEST_MAIN creates; the guiless variant would not do here.
QTEST_MAIN(ProgramPanelTest)
#include "tst_programpanel.moc"
