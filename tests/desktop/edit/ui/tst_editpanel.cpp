// The EDIT panel offscreen: its widget tree, gestures and signals, its operator actions, time entry,
// item settings display, status texts and retranslation.
#include "edit/ui/editpanel.h"
#include "panelkit/equalizereditor.h"
#include "panelkit/editcontrolmodule.h"
#include "operations/controlleroperations.h"
#include "widgets/audiofaderwidget.h"
#include "widgets/audiometerwidget.h"
#include "widgets/rangemarkerslider.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "i18n/textids.h"
#include "support/languageswitchcheck.h"
#include "support/logcapture.h"
#include "support/signalrecorder.h"
#include "support/testenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedLayout>
#include <QStandardItemModel>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace kelmar;

using kelmar::test::LogCapture;
using kelmar::test::SignalRecorder;
using Status = ControllerOperations::Status;

// Lets a test table column hold an optional of item settings, which itemSettingsEnabling fetches.
Q_DECLARE_METATYPE(std::optional<PlaylistItemSettings>)

namespace {

// Answers null for an unknown name and also for a widget of another type than T.
template <typename T = QWidget>
T* child(const QObject* root, const QString& name)
{
    // The shared runtime widgets carry no meta object of their own.
    return dynamic_cast<T*>(root->findChild<QWidget*>(name));
}

// Takes the recorded calls out of the spy as a plain list, so that QCOMPARE gets two values of the
// same type.
QList<QVariantList> emitted(const QSignalSpy& spy) { return spy; }

// The settings most controls come alive with: repeat ending in GOTO, all three fades on.
PlaylistItemSettings fullSettings()
{
    PlaylistItemSettings s;
    s.inPointMs = 10000;
    s.endMode = PlaylistEndMode::Repeat;
    s.repeatEndMode = PlaylistRepeatEndMode::Goto;
    s.repeatCount = 3;
    s.fadeIn = {true, 1500};
    s.fadeOut = {true, 2000};
    s.endCrossfade = {true, 500};
    // This is the id of the second entry in candidates(). In the destination list it stands at row
    // 2, because row 0 is the prompt.
    s.gotoTargetItemId = 12;
    return s;
}

PlaylistItemRecord record(quint64 id, int playlist, int number, const QString& name)
{
    PlaylistItemRecord r;
    r.id = id;
    r.playlistNumber = playlist;
    r.number = number;
    r.displayName = name;
    return r;
}

// The list shows these as playlist and number, the number padded to three digits: 7 in playlist 2
// reads P2-007, while 1000 keeps its four digits.
QList<PlaylistItemRecord> candidates()
{
    return {record(11, 2, 7, QStringLiteral("Opening")), record(12, 12, 1000, QStringLiteral("Long show")),
            record(13, 1, 3, QStringLiteral("Gone"))};
}

// Brings a panel to the state most tests start from: a 60 second file item with points and
// settings editable, three destinations and the transport on. The ids in offline mark destinations
// whose media is missing.
void showLoaded(EditPanel& panel, const PlaylistItemSettings& settings = fullSettings(), QSet<quint64> offline = {})
{
    panel.setDuration(60000);
    panel.setItemSettings(settings, true, true, candidates(), offline, false);
    panel.setTransportEnabled(true);
}

// Answers whether the turn was taken (the monitor itself ignores wheels).
bool sendWheel(QWidget* widget, int dy)
{
    // The turn goes into the angle delta, where 120 is one notch of a common wheel; the pixel
    // delta stays empty. sendEvent delivers before it returns, so the accepted flag can be read
    // right after.
    QWheelEvent event(QPointF(10, 10), widget->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, dy), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// setText alone does not count as user editing in a QLineEdit; the Return key is what makes the
// field commit its text.
void typeAndEnter(QLineEdit* field, const QString& text)
{
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

// The tests build their own panels, so no widget state passes from one to another. They do share
// the language manager: a test that switches to Japanese has to put English back before it ends,
// because others compare literal English texts.
class EditPanelTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // English is set outright, so that the literal texts in the tests hold whatever language
        // the system uses.
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
    }

    void constructionTree_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QSize>("fixedSize");
        QTest::newRow("monitor") << "editMonitor" << "QWidget" << QSize(534, 300);
        // A default QSize is invalid, which makes the test skip the size check for this row.
        QTest::newRow("surface") << "edit-video-surface" << "QWidget" << QSize();
        QTest::newRow("preview") << "editLivePreview" << "kelmar::EditLivePreviewWidget" << QSize();
        QTest::newRow("seek") << "editSeekBar" << "RangeMarkerSlider" << QSize();
        QTest::newRow("transport") << "editTransportModule" << "kelmar::HardwarePanelWidget" << QSize();
        QTest::newRow("jump start") << "editJumpToStartButton" << "QPushButton" << QSize(42, 20);
        QTest::newRow("rewind") << "editRewindButton" << "QPushButton" << QSize(42, 20);
        QTest::newRow("set in") << "editSetInButton" << "QPushButton" << QSize(80, 20);
        QTest::newRow("in time") << "editInPointTimeEdit" << "QLineEdit" << QSize(100, 24);
        QTest::newRow("points") << "editPointsModule" << "kelmar::HardwarePanelWidget" << QSize();
        QTest::newRow("start pause") << "editStartModePauseButton" << "QPushButton" << QSize(88, 20);
        QTest::newRow("end goto") << "editEndModeGotoButton" << "QPushButton" << QSize(70, 20);
        QTest::newRow("fade in spin") << "editFadeInDurationSpinBox" << "QDoubleSpinBox" << QSize(41, 24);
        QTest::newRow("fade in step") << "editFadeInDurationIncreaseButton" << "QToolButton" << QSize(18, 12);
        QTest::newRow("repeat count") << "editRepeatCountSpinBox" << "QSpinBox" << QSize(36, 24);
        QTest::newRow("strip") << "editNominalVolumeStrip" << "kelmar::HardwarePanelWidget" << QSize();
        QTest::newRow("fader") << "editNominalVolumeFader" << "AudioFaderWidget" << QSize();
        QTest::newRow("pfl") << "editPflButton" << "QPushButton" << QSize(44, 22);
        QTest::newRow("eq") << "editNominalEqButton" << "QPushButton" << QSize(34, 20);
        QTest::newRow("delay") << "editNominalDelaySpin" << "QSpinBox" << QSize(41, 24);
        QTest::newRow("delay control") << "editNominalDelaySpinControl" << "kelmar::AudioDelayControl" << QSize(60, 24);
        QTest::newRow("meter") << "editAudioMeter" << "AudioMeterWidget" << QSize();
        QTest::newRow("signal") << "editInputSignal" << "QLabel" << QSize(25, 22);
        QTest::newRow("volume label") << "editNominalVolumeLabel" << "QLabel" << QSize();
    }
    void constructionTree()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QSize, fixedSize);
        EditPanel panel(nullptr);
        QWidget* w = child(&panel, name);
        QVERIFY2(w, qPrintable(name));
        // inherits() reads the meta object and needs the class name with its namespace. The three
        // shared widgets named here have no meta object of their own, so they are told apart by a
        // dynamic cast instead.
        const bool isA = className == QLatin1String("AudioFaderWidget")    ? dynamic_cast<AudioFaderWidget*>(w) != nullptr
                         : className == QLatin1String("AudioMeterWidget")  ? dynamic_cast<AudioMeterWidget*>(w) != nullptr
                         : className == QLatin1String("RangeMarkerSlider") ? dynamic_cast<RangeMarkerSlider*>(w) != nullptr
                                                                           : w->inherits(qPrintable(className));
        QVERIFY2(isA, w->metaObject()->className());
        if (fixedSize.isValid()) {
            // The design size is the least a control takes; its words may ask for more.
            const QSize taken = w->minimumSize().expandedTo(w->sizeHint());
            // expandedTo takes the larger value in each direction, so an unchanged result means
            // the control is at least as large as the design. For 42 x 20, a control of 50 x 22
            // passes, while 40 x 22 grows to 42 x 22 and fails.
            QVERIFY2(taken.expandedTo(fixedSize) == taken, qPrintable(name));
            // A control may be held to its size by a fixed policy or by equal minimum and maximum
            // sizes; either is accepted.
            QVERIFY(w->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed || w->minimumSize() == w->maximumSize());
        }
    }

    void constructionState()
    {
        EditPanel panel(nullptr);
        QCOMPARE(panel.objectName(), QStringLiteral("editControlPanel"));
        // As wide as its design at the least, wider where larger text needs the room; short of room it
        // takes no more than its words need.
        QCOMPARE(panel.sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
        QVERIFY(panel.minimumSizeHint().width() >= 558);
        // Every item control starts disabled; PFL is the one button that is enabled.
        for (const char* name :
             {"editJumpToStartButton", "editJumpToInButton", "editRewindButton", "editPauseButton", "editPlayButton",
              "editForwardButton", "editJumpToOutButton", "editJumpToEndButton", "editSeekBar", "editSetInButton",
              "editSetOutButton", "editInPointTimeEdit", "editOutPointTimeEdit", "editStartModePauseButton",
              "editStartModePlayButton", "editEndModeStopButton", "editEndModeGotoButton", "editFadeInCheckBox",
              "editFadeInDurationControl", "editFadeOutCheckBox", "editFadeOutDurationControl",
              "editEndCrossfadeCheckBox", "editEndCrossfadeDurationControl", "editGotoTargetComboBox",
              "editRepeatCountControl", "editRepeatEndModeComboBox", "editNominalVolumeFader",
              "editNominalEqButton", "editNominalDelaySpin"})
            QVERIFY2(!child(&panel, QLatin1String(name))->isEnabled(), name);
        auto* pfl = child<QPushButton>(&panel, "editPflButton");
        QVERIFY(pfl->isEnabled());
        QVERIFY(pfl->isCheckable() && !pfl->isChecked());
        // Compared as a whole QVariant: a property that was never set is an invalid variant and
        // fails here too, which toBool() would hide.
        QCOMPARE(pfl->property("pflActive"), QVariant(false));
        QVERIFY(child<QPushButton>(&panel, "editStartModePauseButton")->isChecked());
        // Without an item, both the start mode and the end mode show Pause.
        QVERIFY(child<QPushButton>(&panel, "editEndModePauseButton")->isChecked());
        QCOMPARE(child<QPushButton>(&panel, "editEndModeNextButton")->property("modeButton"), QVariant(true));
        QCOMPARE(child<QPushButton>(&panel, "editNominalEqButton")->property("programFadeButton"), QVariant(true));
        QCOMPARE(child(&panel, "editNominalDelaySpin")->property("audioDelayControl"), QVariant(true));
        QCOMPARE(child(&panel, "editRepeatCountIncreaseButton")->property("fadeDurationStepButton"), QVariant(true));
        QCOMPARE(panel.findChildren<QWidget*>(QStringLiteral("transparentOverlay")).size(), 2);
        // At their starting values some spin boxes show a sign or word in place of a number: the
        // infinity sign for the repeat count, and DELAY for the delay further down.
        QCOMPARE(child<QSpinBox>(&panel, "editRepeatCountSpinBox")->text(), QString(QChar(0x221E)));
        QCOMPARE(child<QDoubleSpinBox>(&panel, "editFadeOutDurationSpinBox")->text(), QStringLiteral("1.0 s"));
        QCOMPARE(child<QSpinBox>(&panel, "editNominalDelaySpin")->text(), QStringLiteral("DELAY"));
        QCOMPARE(child<QLabel>(&panel, "editFileLabel")->textFormat(), Qt::PlainText);
        // A long strip title wraps in the strip's design width rather than widen it.
        auto* volumeTitle = child<QLabel>(&panel, "editNominalVolumeLabel");
        QVERIFY(volumeTitle->wordWrap());
        QCOMPARE(volumeTitle->minimumWidth(), 87);
        QCOMPARE(child<QLabel>(&panel, "editFileLabel")->text(), QStringLiteral("No file selected"));
        QVERIFY(panel.videoSurface() && panel.videoSurface()->testAttribute(Qt::WA_NativeWindow));
        // internalWinId() only reports a native window that exists already, whereas winId() would
        // create one. The check therefore proves that the constructor has made the windows.
        QVERIFY(child(&panel, "editMonitor")->internalWinId());
        QVERIFY(panel.videoSurface()->internalWinId());
    }

    void gesturesEmitTheirSignal_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("play") << "editPlayButton" << "playRequested" << QVariantList{};
        QTest::newRow("pause") << "editPauseButton" << "pauseRequested" << QVariantList{};
        QTest::newRow("start") << "editJumpToStartButton" << "jumpToStartRequested" << QVariantList{};
        QTest::newRow("in") << "editJumpToInButton" << "jumpToInRequested" << QVariantList{};
        QTest::newRow("out") << "editJumpToOutButton" << "jumpToOutRequested" << QVariantList{};
        QTest::newRow("end") << "editJumpToEndButton" << "jumpToEndRequested" << QVariantList{};
        QTest::newRow("set in") << "editSetInButton" << "setInRequested" << QVariantList{};
        QTest::newRow("set out") << "editSetOutButton" << "setOutRequested" << QVariantList{};
        // The enum is wrapped with fromValue, so the expected argument has the same type as the
        // one the signal carries.
        QTest::newRow("start pause") << "editStartModePauseButton" << "startModeRequested"
                                     << QVariantList{QVariant::fromValue(PlaylistStartMode::Pause)};
        QTest::newRow("start play") << "editStartModePlayButton" << "startModeRequested"
                                    << QVariantList{QVariant::fromValue(PlaylistStartMode::Play)};
        // The order matters: the loop turns the index into a PlaylistEndMode, so the Stop button
        // has to stand at 0 and the Goto button at 4.
        const char* endButtons[] = {"editEndModeStopButton", "editEndModePauseButton", "editEndModeRepeatButton",
                                    "editEndModeNextButton", "editEndModeGotoButton"};
        // Row 2 clicks Repeat, the mode fullSettings() already has. The request must go out for
        // the click itself, not just for a change of mode.
        for (int i = 0; i < 5; ++i)
            QTest::addRow("end mode %d", i) << endButtons[i] << "endModeRequested"
                                            << QVariantList{QVariant::fromValue(PlaylistEndMode(i))};
        // Switching a fade off still sends its duration, here the 1500 ms from fullSettings().
        QTest::newRow("fade in off") << "editFadeInCheckBox" << "fadeInRequested"
                                     << QVariantList{false, qlonglong(1500)};
        // One step is 100 ms: 2000 becomes 2100 here, and the crossfade goes from 500 down to 400
        // in the next row.
        QTest::newRow("fade out up") << "editFadeOutDurationIncreaseButton" << "fadeOutRequested"
                                     << QVariantList{true, qlonglong(2100)};
        QTest::newRow("crossfade down") << "editEndCrossfadeDurationDecreaseButton" << "endCrossfadeRequested"
                                        << QVariantList{true, qlonglong(400)};
        // The count and the mode after the repeat travel in one signal, so raising 3 to 4 repeats
        // the unchanged Goto.
        QTest::newRow("repeat up") << "editRepeatCountIncreaseButton" << "repeatOptionsRequested"
                                   << QVariantList{4, QVariant::fromValue(PlaylistRepeatEndMode::Goto)};
        QTest::newRow("delay up") << "editNominalDelaySpinIncreaseButton" << "nominalDelayRequested"
                                  << QVariantList{1};
        QTest::newRow("pfl") << "editPflButton" << "pflRequested" << QVariantList{true};
    }
    void gesturesEmitTheirSignal()
    {
        QFETCH(QString, widget);
        QFETCH(QString, signal);
        QFETCH(QVariantList, arguments);
        EditPanel panel(nullptr);
        showLoaded(panel);
        panel.setPflActive(false, true, QStringLiteral("PFL off"));
        // The click lands in the middle of the widget, so the panel is shown first to give its
        // controls their real geometry.
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Attached after the setup, so that what it records comes from the click.
        SignalRecorder recorder(&panel);
        QWidget* w = child(&panel, widget);
        QVERIFY(w && w->isEnabled());
        QTest::mouseClick(w, Qt::LeftButton);
        // The whole list is compared: a second signal fired by the same click would fail the row
        // as well.
        QCOMPARE(recorder.fired(), QStringList{signal});
        QCOMPARE(recorder.arguments(qPrintable(signal)).constFirst(), arguments);
    }

    void listChoicesAndFaderEmitTheirSignal()
    {
        EditPanel panel(nullptr);
        PlaylistItemSettings s = fullSettings();
        // The fader stands at -10 dB, so that the 0 dB asked for by the double click differs from
        // what it shows.
        s.nominalVolumeTenthsDb = -100;
        showLoaded(panel, s);
        SignalRecorder recorder(&panel);
        auto* after = child<QComboBox>(&panel, "editRepeatEndModeComboBox");
        // Looks the row up by its stored mode number, 2 for Next, and so does not depend on the
        // language. The signal carries the unchanged count of 3 as well.
        after->setCurrentIndex(after->findData(2));
        QCOMPARE(recorder.arguments("repeatOptionsRequested"),
                 (QList<QVariantList>{{3, QVariant::fromValue(PlaylistRepeatEndMode::Next)}}));
        auto* target = child<QComboBox>(&panel, "editGotoTargetComboBox");
        // Row 0 is the prompt, so row 1 is the first candidate with id 11.
        target->setCurrentIndex(1);
        QCOMPARE(recorder.arguments("gotoTargetRequested"), QList<QVariantList>{{qulonglong(11)}});
        // A double click on the fader asks for 0 dB; the fader moves when it is granted.
        QWidget* fader = child(&panel, "editNominalVolumeFader");
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(20, 40), fader->mapToGlobal(QPointF(20, 40)),
                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(fader, &doubleClick);
        QCOMPARE(recorder.arguments("nominalVolumeRequested"), QList<QVariantList>{{0}});
        // Three gestures, three signals: no control has set off another.
        QCOMPARE(recorder.total(), 3);
    }

    void settersEmitNothing()
    {
        EditPanel panel(nullptr);
        // Attached before the first setter, so even the first load into a fresh panel has to stay
        // silent.
        SignalRecorder recorder(&panel);
        PlaylistItemSettings s = fullSettings();
        // These values differ from what a new panel shows, so the widgets really change. That is
        // when a widget signal not held back would turn into a request.
        s.nominalVolumeTenthsDb = -120;
        s.nominalAudioDelayFrames = 4;
        s.nominalEqMidTenthsDb = 25;
        showLoaded(panel, s, {13});
        panel.setItemMediaOffline(11, true);
        // Going to no item and back again resets lists, check boxes and spin boxes, and none of
        // these changes may look like a choice by the user.
        panel.setItemSettings(std::nullopt, false, false, {}, {}, false);
        showLoaded(panel, fullSettings());
        panel.setPosition(30000);
        panel.setCurrentFile(QStringLiteral("clip.mov"), QStringLiteral("/media/clip.mov"));
        panel.showLivePreviewImage(QImage(32, 18, QImage::Format_RGB32));
        panel.showVideoSurface();
        panel.setPlaying(true);
        panel.setPflActive(true, true, QStringLiteral("PFL on"));
        panel.setMeterLevels(-12.0, -6.0, true);
        panel.setInputSignal(true, false);
        panel.setEditStatus(QStringLiteral("EDIT | Ready"), false);
        panel.retranslateUi();
        panel.resetMediaDisplay();
        panel.clearCurrentFile();
        panel.setTransportEnabled(false);
        QCOMPARE(recorder.fired(), QStringList{});
        // The first load had set a delay of 4. fullSettings() has none, so the box must be back at
        // 0 instead of keeping the old value.
        QCOMPARE(child<QSpinBox>(&panel, "editNominalDelaySpin")->value(), 0);
    }

    void fadeDurationsInMilliseconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qlonglong>("milliseconds");
        QTest::newRow("minimum") << 0.1 << qlonglong(100);
        QTest::newRow("maximum") << 60.0 << qlonglong(60000);
        // 2.3 has no exact binary form, yet the request must carry exactly 2300 ms.
        QTest::newRow("typical") << 2.3 << qlonglong(2300);
    }
    void fadeDurationsInMilliseconds()
    {
        QFETCH(double, seconds);
        QFETCH(qlonglong, milliseconds);
        EditPanel panel(nullptr);
        showLoaded(panel);
        QSignalSpy fadeOut(&panel, &EditPanel::fadeOutRequested);
        // The box stands at 2.0 s from fullSettings(). Each row's value differs from that, so each
        // gives exactly one request.
        child<QDoubleSpinBox>(&panel, "editFadeOutDurationSpinBox")->setValue(seconds);
        QCOMPARE(fadeOut.size(), 1);
        QCOMPARE(fadeOut.at(0), (QVariantList{true, milliseconds}));
    }

    void fadeToggleEnablesItsStepper()
    {
        EditPanel panel(nullptr);
        PlaylistItemSettings s = fullSettings();
        s.fadeOut.enabled = false;
        showLoaded(panel, s);
        auto* check = child<QCheckBox>(&panel, "editFadeOutCheckBox");
        QWidget* stepper = child(&panel, "editFadeOutDurationControl");
        QVERIFY(!stepper->isEnabled());
        QSignalSpy fadeOut(&panel, &EditPanel::fadeOutRequested);
        // The stepper follows the check box at once, without waiting for the settings to be shown
        // again.
        check->setChecked(true);
        QVERIFY(stepper->isEnabled());
        // A disabled check box toggled by the program still asks, but leaves its stepper off.
        check->setChecked(false);
        check->setEnabled(false);
        check->setChecked(true);
        QVERIFY(!stepper->isEnabled());
        // One request for each of the three toggles. The last still carries the 2000 ms that
        // stayed in the stepper while the fade was off.
        QCOMPARE(fadeOut.size(), 3);
        QCOMPARE(fadeOut.at(2), (QVariantList{true, qlonglong(2000)}));
    }

    void seekDragEmitsPerMoveAndAtRelease()
    {
        EditPanel panel(nullptr);
        panel.resize(panel.sizeHint());
        showLoaded(panel);
        auto* bar = child<RangeMarkerSlider>(&panel, "editSeekBar");
        panel.setPosition(0);
        QSignalSpy seeks(&panel, &EditPanel::seekRequested);
        bar->setSliderDown(true);
        // The slider has its own scale, so the time is converted to a slider value first. The
        // request has to come back as exactly 15000 ms.
        bar->setSliderPosition(bar->sliderValueForPosition(15000));
        bar->setSliderPosition(bar->sliderValueForPosition(30000));
        // Letting go repeats the last position, which makes three requests for two moves: 15000,
        // 30000 and 30000.
        bar->setSliderDown(false);
        QCOMPARE(seeks.size(), 3);
        QCOMPARE(seeks.at(0).at(0).toLongLong(), 15000);
        QCOMPARE(seeks.at(1).at(0).toLongLong(), 30000);
        QCOMPARE(seeks.at(2).at(0).toLongLong(), 30000);
        seeks.clear();
        // Playback moves the bar through this call. If that sent a seek, the player would be asked
        // to jump to where it already is.
        panel.setPosition(45000);
        QCOMPARE(seeks.size(), 0);
    }

    void scanHoldEmitsOnceEachWithHighlightBetween()
    {
        EditPanel panel(nullptr);
        showLoaded(panel);
        auto* rewind = child<QPushButton>(&panel, "editRewindButton");
        SignalRecorder recorder(&panel);
        // Press and release are sent apart because the scan lasts as long as the button is held. A
        // single mouseClick would leave no moment to look at the highlight in between.
        QTest::mousePress(rewind, Qt::LeftButton);
        QCOMPARE(recorder.fired(), QStringList{QStringLiteral("scanBackwardRequested")});
        QCOMPARE(rewind->property("active"), QVariant(true));
        QTest::mouseRelease(rewind, Qt::LeftButton);
        QCOMPARE(recorder.fired(), (QStringList{QStringLiteral("scanBackwardRequested"),
                                                QStringLiteral("scanStopRequested")}));
        QCOMPARE(rewind->property("active"), QVariant(false));
    }

    void tabOrderAndTabOnlyFocus()
    {
        EditPanel panel(nullptr);
        // Names of neighbours in the order the Tab key visits them: the start mode and its fade,
        // the end mode with its fades, then destination and repeat.
        const QStringList chain{
            "editStartModePauseButton", "editStartModePlayButton", "editFadeInCheckBox", "editFadeInDurationSpinBox",
            "editFadeInDurationIncreaseButton", "editFadeInDurationDecreaseButton", "editEndModeStopButton",
            "editEndModePauseButton", "editEndModeRepeatButton", "editEndModeNextButton", "editEndModeGotoButton",
            "editFadeOutCheckBox", "editFadeOutDurationSpinBox", "editFadeOutDurationIncreaseButton",
            "editFadeOutDurationDecreaseButton", "editEndCrossfadeCheckBox", "editEndCrossfadeDurationSpinBox",
            "editEndCrossfadeDurationIncreaseButton", "editEndCrossfadeDurationDecreaseButton",
            "editGotoTargetComboBox", "editRepeatCountSpinBox", "editRepeatCountIncreaseButton",
            "editRepeatCountDecreaseButton", "editRepeatEndModeComboBox"};
        // Checks each pair of neighbours separately, so a widget out of place is reported where
        // the order breaks.
        for (qsizetype i = 1; i < chain.size(); ++i) {
            QWidget* previous = child(&panel, chain.at(i - 1));
            // Widgets with a focus proxy or internal line edit sit in the chain; skip to the next named one.
            QWidget* next = previous->nextInFocusChain();
            while (next && (next->focusPolicy() == Qt::NoFocus || next->objectName().isEmpty() ||
                            next->objectName().startsWith(QLatin1String("qt_"))))
                next = next->nextInFocusChain();
            QCOMPARE(next ? next->objectName() : QString(), chain.at(i));
        }
        // With TabFocus alone a button is reached by the Tab key, while a mouse click leaves the
        // keyboard focus where it was.
        for (auto* button : panel.findChildren<QPushButton*>())
            QVERIFY2(button->focusPolicy() == Qt::TabFocus, qPrintable(button->objectName()));
        for (auto* button : panel.findChildren<QToolButton*>())
            QVERIFY2(button->focusPolicy() == Qt::TabFocus, qPrintable(button->objectName()));
        for (auto* combo : panel.findChildren<QComboBox*>())
            QCOMPARE(combo->focusPolicy(), Qt::TabFocus);
    }

    void operationsStatusTable()
    {
        ControllerOperations operations;
        // Given a dispatcher, the panel serves its operations through that one. The test then
        // calls them as an outside controller would.
        EditPanel panel(nullptr, nullptr, &operations);
        auto* fader = child<AudioFaderWidget>(&panel, "editNominalVolumeFader");
        const auto status = [&](ControllerOperations::Action action, const QVariantList& arguments) {
            return operations.invoke(action, arguments).status;
        };
        // Without an item the fader is disabled: every volume request is refused.
        QCOMPARE(status(ControllerOperations::SetEditVolume, {0}), ControllerOperations::Rejected);
        QCOMPARE(status(ControllerOperations::AdjustEditVolume, {10}), ControllerOperations::Rejected);
        QCOMPARE(status(ControllerOperations::ResetEditVolume, {}), ControllerOperations::Rejected);
        QCOMPARE(status(ControllerOperations::OpenNominalEq, {}), ControllerOperations::Rejected);
        // The button starts enabled, yet the operation is refused until setPflActive has reported
        // PFL as available.
        QCOMPARE(status(ControllerOperations::TogglePfl, {}), ControllerOperations::Rejected);

        showLoaded(panel);
        QSignalSpy volume(&panel, &EditPanel::nominalVolumeRequested);
        // The rows separate two kinds of refusal. A value out of range, such as 61 or -961, is
        // Rejected; a wrong type or number of arguments is InvalidArguments, and a qlonglong
        // already counts as a wrong type. Adjusting limits the result instead of refusing it: 55 +
        // 10 stops at 60, and 60 - 2000 stops at -960.
        const struct {
            ControllerOperations::Action action;
            QVariantList arguments;
            Status expected;
            int faderAfter;
        } rows[] = {
            {ControllerOperations::SetEditVolume, {61}, ControllerOperations::Rejected, 0},
            {ControllerOperations::SetEditVolume, {-961}, ControllerOperations::Rejected, 0},
            {ControllerOperations::SetEditVolume, {60}, ControllerOperations::Invoked, 60},
            {ControllerOperations::SetEditVolume, {-960}, ControllerOperations::Invoked, -960},
            {ControllerOperations::SetEditVolume, {qlonglong(10)}, ControllerOperations::InvalidArguments, -960},
            {ControllerOperations::SetEditVolume, {QStringLiteral("10")}, ControllerOperations::InvalidArguments, -960},
            {ControllerOperations::SetEditVolume, {10, 20}, ControllerOperations::InvalidArguments, -960},
            {ControllerOperations::SetEditVolume, {55}, ControllerOperations::Invoked, 55},
            {ControllerOperations::AdjustEditVolume, {10}, ControllerOperations::Invoked, 60},
            {ControllerOperations::AdjustEditVolume, {-2000}, ControllerOperations::Invoked, -960},
            {ControllerOperations::AdjustEditVolume, {0.5}, ControllerOperations::InvalidArguments, -960},
            {ControllerOperations::ResetEditVolume, {}, ControllerOperations::Invoked, 0},
            {ControllerOperations::ResetEditVolume, {1}, ControllerOperations::InvalidArguments, 0},
            {ControllerOperations::OpenNominalEq, {1}, ControllerOperations::InvalidArguments, 0},
        };
        // The rows depend on their order, as the fader keeps its value from one to the next: the
        // 10 is added to the 55 set just before it.
        for (const auto& row : rows) {
            QCOMPARE(status(row.action, row.arguments), row.expected);
            // An accepted operation moves the fader at once, before any settings come back. A
            // refused one leaves it where it was.
            QCOMPARE(fader->value(), row.faderAfter);
        }
        // Six volume rows are Invoked, three that set, two that adjust and one that resets, and
        // each asks once. The refused rows ask for nothing.
        QCOMPARE(volume.size(), 6);

        // Volume operations follow the enabled state of the fader. The equaliser does not depend
        // on it and still opens below.
        fader->setEnabled(false);
        QCOMPARE(status(ControllerOperations::AdjustEditVolume, {-10}), ControllerOperations::Rejected);
        QCOMPARE(fader->value(), 0);

        QCOMPARE(status(ControllerOperations::OpenNominalEq, {}), ControllerOperations::Invoked);
        auto* editor = child<kelmar::EqualizerEditor>(&panel, "editNominalEqWindow");
        QVERIFY(editor && editor->isVisible());
    }

    void togglePflFlipsAndButtonFollowsSilently()
    {
        ControllerOperations operations;
        EditPanel panel(nullptr, nullptr, &operations);
        // Reports PFL as off but available; without this the toggle would be refused.
        panel.setPflActive(false, true, QStringLiteral("ready"));
        auto* pfl = child<QPushButton>(&panel, "editPflButton");
        QSignalSpy requested(&panel, &EditPanel::pflRequested);
        // Watches the button itself: the operation changes its checked state without the toggled
        // signal, while pflRequested still goes out once per call.
        QSignalSpy toggled(pfl, &QPushButton::toggled);
        QCOMPARE(operations.invoke(ControllerOperations::TogglePfl, {}).status, ControllerOperations::Invoked);
        QVERIFY(pfl->isChecked());
        QCOMPARE(operations.invoke(ControllerOperations::TogglePfl, {}).status, ControllerOperations::Invoked);
        QVERIFY(!pfl->isChecked());
        QCOMPARE(emitted(requested), (QList<QVariantList>{{true}, {false}}));
        QCOMPARE(toggled.size(), 0);
        // The look follows only what the PFL side reports back.
        QCOMPARE(pfl->property("pflActive"), QVariant(false));
        // TogglePfl takes no argument, so a wanted state cannot be passed along with it.
        QCOMPARE(operations.invoke(ControllerOperations::TogglePfl, {false}).status,
                 ControllerOperations::InvalidArguments);
    }

    void panelWithoutDispatcherServesItsOwn()
    {
        auto panel = std::make_unique<EditPanel>(nullptr);
        // A panel built without a dispatcher makes one as its own child, where findChild can reach
        // it.
        auto* own = panel->findChild<ControllerOperations*>();
        QVERIFY(own);
        // A QPointer turns null when its object is deleted, which shows at the end that the
        // dispatcher went with its panel.
        QPointer<ControllerOperations> guard(own);
        showLoaded(*panel);
        panel->setPflActive(false, true, QString());
        QCOMPARE(own->invoke(ControllerOperations::SetEditVolume, {-30}).status, ControllerOperations::Invoked);
        QCOMPARE(own->invoke(ControllerOperations::AdjustEditVolume, {-30}).status, ControllerOperations::Invoked);
        // -30 and another -30 add up to -60. The second call has to start from the value the first
        // one left, although no settings were shown in between.
        QCOMPARE(panel->nominalVolumeTenthsDb(), -60);
        QCOMPARE(own->invoke(ControllerOperations::ResetEditVolume, {}).status, ControllerOperations::Invoked);
        QCOMPARE(own->invoke(ControllerOperations::TogglePfl, {}).status, ControllerOperations::Invoked);
        QCOMPARE(own->invoke(ControllerOperations::OpenNominalEq, {}).status, ControllerOperations::Invoked);
        panel.reset();
        QVERIFY(guard.isNull());
    }

    void sharedDispatcherOutlivesPanel()
    {
        ControllerOperations operations;
        auto panel = std::make_unique<EditPanel>(nullptr, nullptr, &operations);
        showLoaded(*panel);
        panel.reset();
        // The dispatcher belongs to the test and lives on, so the panel must withdraw its handlers
        // as it goes. Unavailable shows that no call reaches the deleted panel.
        QCOMPARE(operations.invoke(ControllerOperations::SetEditVolume, {0}).status, ControllerOperations::Unavailable);
        QCOMPARE(operations.invoke(ControllerOperations::TogglePfl, {}).status, ControllerOperations::Unavailable);
    }

    void timeEntry_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qlonglong>("requested"); // -1: no request
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("shownAfter"); // empty: the typed text stays
        // Blanks around the time are ignored; 20 seconds are 20000 ms.
        QTest::newRow("padded") << " 00:00:20.00 " << qlonglong(20000) << false << "";
        // Six digits of hours are the most that is accepted. 999999 h are 3599996400000 ms, and 59
        // min 59.99 s add 3599990, a sum far beyond 32 bits.
        QTest::newRow("largest") << "999999:59:59.99" << qlonglong(3599999999990) << false << "";
        // One digit is enough for the hours. The time equals the current in point, so nothing is
        // requested and the field is rewritten in its usual form.
        QTest::newRow("one-digit hours, current") << "0:00:10.00" << qlonglong(-1) << false << "00:00:10.00";
        QTest::newRow("long hours, current") << "000000:00:10.00" << qlonglong(-1) << false << "00:00:10.00";
        QTest::newRow("unchanged") << "00:00:10.00" << qlonglong(-1) << false << "00:00:10.00";
        // Minutes and seconds need two digits each and the fraction exactly two, so short fields
        // are refused rather than padded.
        QTest::newRow("short fields") << "1:2:3.45" << qlonglong(-1) << true << "00:00:10.00";
        QTest::newRow("one hundredth digit") << "00:00:10.5" << qlonglong(-1) << true << "00:00:10.00";
        QTest::newRow("minutes 60") << "00:60:00.00" << qlonglong(-1) << true << "00:00:10.00";
        QTest::newRow("seconds 60") << "00:00:60.00" << qlonglong(-1) << true << "00:00:10.00";
        QTest::newRow("seven-digit hours") << "1234567:00:00.00" << qlonglong(-1) << true << "00:00:10.00";
        QTest::newRow("comma") << "00:00:10,00" << qlonglong(-1) << true << "00:00:10.00";
        // QChar::isDigit is true for full-width digits as well, so the entry has to insist on
        // plain 0 to 9 to refuse them.
        QTest::newRow("full-width digits") << QString::fromUtf8("００:００:２０.００") << qlonglong(-1) << true
                                           << "00:00:10.00";
    }
    void timeEntry()
    {
        QFETCH(QString, typed);
        QFETCH(qlonglong, requested);
        QFETCH(bool, refused);
        QFETCH(QString, shownAfter);
        UserInfoCenter center;
        EditPanel panel(&center);
        showLoaded(panel);
        auto* field = child<QLineEdit>(&panel, "editInPointTimeEdit");
        QCOMPARE(field->text(), QStringLiteral("00:00:10.00"));
        SignalRecorder recorder(&panel);
        // ignoreMessage has to come before the key press that logs the line. It also fails the
        // test if the expected message never arrives.
        if (refused)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^NOTICE EDIT Enter a valid In/Out time\\."));
        typeAndEnter(field, typed);
        if (requested >= 0) {
            QCOMPARE(recorder.fired(), QStringList{QStringLiteral("inPointTimeRequested")});
            QCOMPARE(recorder.arguments("inPointTimeRequested").constFirst().constFirst().toLongLong(), requested);
        } else {
            // Neither a refused entry nor one that repeats the current time may reach the
            // controller.
            QCOMPARE(recorder.total(), 0);
        }
        // An empty column means that the text after the entry is left unchecked; it does not stand
        // for an empty field.
        if (!shownAfter.isEmpty())
            QCOMPARE(field->text(), shownAfter);
        if (refused) {
            // A refusal is reported as an error with the accepted format as its detail, and the
            // field goes back to the stored time.
            QCOMPARE(center.severity(), UserInfoSeverity::Error);
            QCOMPARE(center.source(), QStringLiteral("EDIT"));
            QCOMPARE(center.text(), kelmar::trId("edit.time_format.invalid"));
            QCOMPARE(center.detail(), kelmar::trId("edit.time_format.tooltip"));
        } else {
            QCOMPARE(center.severity(), UserInfoSeverity::None);
        }
    }

    void outFieldFallsBackToDuration()
    {
        EditPanel panel(nullptr);
        PlaylistItemSettings s;
        panel.setItemSettings(s, true, true, {}, {}, false);
        auto* out = child<QLineEdit>(&panel, "editOutPointTimeEdit");
        // With neither an out point nor a duration known there is nothing to fall back on, so the
        // field stays empty.
        QCOMPARE(out->text(), QString());
        QSignalSpy requests(&panel, &EditPanel::outPointTimeRequested);
        // An empty entry that matches the empty field is neither a request nor an error.
        typeAndEnter(out, QString());
        QCOMPARE(requests.size(), 0);
        // 90000 ms are a minute and a half. A duration that arrives after the settings still fills
        // the field, as no out point is stored.
        panel.setDuration(90000);
        QCOMPARE(out->text(), QStringLiteral("00:01:30.00"));
        // Typing the duration itself asks for nothing: it is the default.
        typeAndEnter(out, QStringLiteral("00:01:30.00 "));
        QCOMPARE(requests.size(), 0);
        typeAndEnter(out, QStringLiteral("00:01:00.00"));
        // One request in total: the time that differs from the default is the only one passed on.
        QCOMPARE(emitted(requests), QList<QVariantList>{{qlonglong(60000)}});
    }

    void pointHighlight_data()
    {
        QTest::addColumn<qlonglong>("inPoint");
        QTest::addColumn<qlonglong>("outPoint"); // -1: none
        QTest::addColumn<qlonglong>("duration");
        QTest::addColumn<bool>("inLit");
        QTest::addColumn<bool>("outLit");
        QTest::addColumn<QString>("outText");
        QTest::newRow("defaults") << qlonglong(0) << qlonglong(-1) << qlonglong(60000) << false << false
                                  << "00:01:00.00";
        // An out point equal to the duration is the default and stays dark, while the in point is
        // lit as soon as it is not 0.
        QTest::newRow("out at duration") << qlonglong(5000) << qlonglong(60000) << qlonglong(60000) << true << false
                                         << "00:01:00.00";
        QTest::newRow("custom out") << qlonglong(0) << qlonglong(30000) << qlonglong(60000) << false << true
                                    << "00:00:30.00";
        // Without a duration a stored out point cannot be told from the default, so it is
        // displayed but not lit.
        QTest::newRow("unknown duration") << qlonglong(0) << qlonglong(30000) << qlonglong(-1) << false << false
                                          << "00:00:30.00";
        QTest::newRow("nothing known") << qlonglong(0) << qlonglong(-1) << qlonglong(-1) << false << false << "";
        // 360000999 ms are 100 hours and 999 ms. The hours grow to three digits, and the fraction
        // is cut to .99, since rounding would carry into the next second.
        QTest::newRow("hundred hours") << qlonglong(0) << qlonglong(360000999) << qlonglong(-1) << false << false
                                       << "100:00:00.99";
    }
    void pointHighlight()
    {
        QFETCH(qlonglong, inPoint);
        QFETCH(qlonglong, outPoint);
        QFETCH(qlonglong, duration);
        QFETCH(bool, inLit);
        QFETCH(bool, outLit);
        QFETCH(QString, outText);
        EditPanel panel(nullptr);
        panel.setDuration(duration);
        PlaylistItemSettings s;
        s.inPointMs = inPoint;
        // The out point is optional in the settings. For -1 it is left unset, which is not the
        // same as an out point at 0.
        if (outPoint >= 0)
            s.outPointMs = outPoint;
        panel.setItemSettings(s, true, true, {}, {}, false);
        auto* setIn = child(&panel, "editSetInButton");
        auto* setOut = child(&panel, "editSetOutButton");
        QCOMPARE(setIn->property("active").toBool(), inLit);
        QCOMPARE(setOut->property("active").toBool(), outLit);
        // The description tells screen reader users what the lit button shows by its look.
        QCOMPARE(setOut->accessibleDescription(),
                 kelmar::trId(outLit ? "edit.out_point.custom" : "edit.out_point.default"));
        QCOMPARE(child<QLineEdit>(&panel, "editOutPointTimeEdit")->text(), outText);
        QCOMPARE(child<QLineEdit>(&panel, "editOutPointTimeEdit")->property("displayedPointText").toString(), outText);
    }

    void wheelStepsWithRemainder()
    {
        EditPanel owned(nullptr);
        EditPanel* panel = &owned;
        QWidget* monitor = child(panel, "editMonitor");
        QSignalSpy steps(panel, &EditPanel::frameStepRequested);
        // The transport is disabled: the wheel is neither taken nor stepped.
        QVERIFY(!sendWheel(monitor, 120));
        QCOMPARE(steps.size(), 0);

        showLoaded(*panel);
        // A fine wheel sends parts of a notch. 40 three times makes 120 and so one step, and the
        // parts are taken even while no step results. Turning forward steps back by one frame.
        QVERIFY(sendWheel(monitor, 40));
        sendWheel(monitor, 40);
        QCOMPARE(steps.size(), 0);
        sendWheel(monitor, 40);
        QCOMPARE(emitted(steps), QList<QVariantList>{{-1}});
        // Leaving the monitor drops a half-turned notch.
        const auto leave = [monitor] {
            QEvent event(QEvent::Leave);
            QApplication::sendEvent(monitor, &event);
        };
        // 80 and 80 would pass one notch, but the leave event between them clears the first part,
        // so the count stays at 1.
        sendWheel(monitor, 80);
        leave();
        sendWheel(monitor, 80);
        QCOMPARE(steps.size(), 1);
        // Clears the 80 left over from the turn above, which would otherwise reduce the next one.
        leave();
        // -250 makes two whole notches with -10 left over. The 130 that follows brings the sum to
        // exactly 120, one step the other way.
        sendWheel(monitor, -250);
        QCOMPARE(steps.last(), QVariantList{2});
        sendWheel(monitor, 130);
        QCOMPARE(steps.last(), QVariantList{-1});
        QCOMPARE(steps.size(), 3);
        // A horizontal turn is not a frame step.
        QVERIFY(!sendWheel(monitor, 0));
    }

    void repeatedJumpClicksKeepOneFlashAlive()
    {
        EditPanel panel(nullptr);
        showLoaded(panel);
        auto* jump = child<QPushButton>(&panel, "editJumpToEndButton");
        // Notes when the highlight goes out, measured from the second click.
        QElapsedTimer sinceSecond;
        // -1 means that the highlight has not gone out yet; the first time it does is the one that
        // is kept.
        qint64 offAfterMs = -1;
        // Sees property changes as they happen, so the time does not depend on how often the test
        // polls. It returns false to let the button handle the event as usual.
        struct Watcher : QObject {
            std::function<void()> onChange;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::DynamicPropertyChange)
                    onChange();
                return false;
            }
        } watcher;
        watcher.onChange = [&] {
            // The timer is valid only once it has been started after the second click, so earlier
            // changes of the property are passed over.
            if (!jump->property("active").toBool() && offAfterMs < 0 && sinceSecond.isValid())
                offAfterMs = sinceSecond.elapsed();
        };
        jump->installEventFilter(&watcher);
        QTest::mouseClick(jump, Qt::LeftButton);
        QVERIFY(jump->property("active").toBool());
        // 70 ms is meant to place the second click inside the first flash, so that two flashes
        // overlap.
        QTest::qWait(70);
        QTest::mouseClick(jump, Qt::LeftButton);
        sinceSecond.start();
        // Counts the clicks, which lets an earlier flash be told apart from the one now running.
        QCOMPARE(jump->property("flashGeneration").toInt(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!jump->property("active").toBool(), 5000);
        // If the first click could still end the highlight, it would go out about 70 ms too early.
        // At least 140 ms must pass after the second click.
        QVERIFY2(offAfterMs >= 140, qPrintable(QString::number(offAfterMs)));
    }

    void itemSettingsEnabling_data()
    {
        QTest::addColumn<std::optional<PlaylistItemSettings>>("settings");
        QTest::addColumn<bool>("pointsEditable");
        QTest::addColumn<bool>("settingsEditable");
        QTest::addColumn<bool>("liveInput");
        QTest::addColumn<QStringList>("enabled");
        // The controls that this table judges. The other rows list the part of them that stays
        // enabled.
        const QStringList all{"editSetInButton", "editInPointTimeEdit", "editStartModePlayButton",
                              "editEndModeGotoButton", "editFadeInCheckBox", "editFadeInDurationControl",
                              "editFadeOutCheckBox", "editFadeOutDurationControl", "editEndCrossfadeCheckBox",
                              "editEndCrossfadeDurationControl", "editGotoTargetComboBox", "editGotoTargetLabel",
                              "editRepeatCountControl", "editRepeatEndModeComboBox", "editNominalVolumeFader",
                              "editNominalEqButton", "editNominalDelaySpin"};
        QTest::newRow("no item") << std::optional<PlaylistItemSettings>() << false << false << false << QStringList{};
        // For a live input the points, modes, closing fades, repeat and delay are off; the fade
        // in, the volume and the equaliser remain.
        QTest::newRow("live input") << std::optional(fullSettings()) << false << true << true
                                    << QStringList{"editFadeInCheckBox", "editFadeInDurationControl",
                                                   "editNominalVolumeFader", "editNominalEqButton"};
        QTest::newRow("repeat with goto") << std::optional(fullSettings()) << true << true << false << all;
        PlaylistItemSettings next = fullSettings();
        // With the end mode Next, the destination and repeat controls have no use and go off, but
        // the mode buttons stay on so the mode can be changed. An unticked fade keeps its check
        // box and loses its stepper, while the crossfade is still ticked and keeps both.
        next.endMode = PlaylistEndMode::Next;
        next.fadeIn.enabled = false;
        next.fadeOut.enabled = false;
        QTest::newRow("next") << std::optional(next) << true << true << false
                              << QStringList{"editSetInButton", "editInPointTimeEdit", "editStartModePlayButton",
                                             "editEndModeGotoButton", "editFadeInCheckBox", "editFadeOutCheckBox",
                                             "editEndCrossfadeCheckBox", "editEndCrossfadeDurationControl",
                                             "editNominalVolumeFader", "editNominalEqButton", "editNominalDelaySpin"};
        // The two permissions are separate: with the settings locked, the in point can still be
        // edited.
        QTest::newRow("locked settings") << std::optional(fullSettings()) << true << false << false
                                         << QStringList{"editSetInButton", "editInPointTimeEdit"};
        // Kept in a member because the test body needs the full list next to its row. QTest calls
        // the _data function before the first row runs.
        m_enablingControls = all;
    }
    void itemSettingsEnabling()
    {
        QFETCH(std::optional<PlaylistItemSettings>, settings);
        QFETCH(bool, pointsEditable);
        QFETCH(bool, settingsEditable);
        QFETCH(bool, liveInput);
        QFETCH(QStringList, enabled);
        EditPanel panel(nullptr);
        SignalRecorder recorder(&panel);
        panel.setItemSettings(settings, pointsEditable, settingsEditable, candidates(), {}, liveInput);
        // Goes through the full list and not just the row's, so a control that is enabled by
        // mistake fails as well.
        for (const QString& name : m_enablingControls)
            QVERIFY2(child(&panel, name)->isEnabled() == enabled.contains(name), qPrintable(name));
        QCOMPARE(recorder.total(), 0);
    }

    void noItemShowsDefaults()
    {
        EditPanel panel(nullptr);
        // An item is loaded first, so the defaults below have to come from clearing it and not
        // from the construction of the panel.
        showLoaded(panel);
        panel.setItemSettings(std::nullopt, false, false, {}, {}, false);
        QVERIFY(child<QPushButton>(&panel, "editStartModePauseButton")->isChecked());
        QVERIFY(child<QPushButton>(&panel, "editEndModePauseButton")->isChecked());
        for (const char* name : {"editFadeInCheckBox", "editFadeOutCheckBox", "editEndCrossfadeCheckBox"})
            QVERIFY(!child<QCheckBox>(&panel, QLatin1String(name))->isChecked());
        QCOMPARE(child<QDoubleSpinBox>(&panel, "editFadeInDurationSpinBox")->value(), 1.0);
        QCOMPARE(child<QSpinBox>(&panel, "editRepeatCountSpinBox")->value(), 0);
        QCOMPARE(child<QComboBox>(&panel, "editRepeatEndModeComboBox")->currentData().toInt(), 1);
        // With no item the list is back at its prompt in row 0, even though destination 12 was
        // chosen before.
        QCOMPARE(child<QComboBox>(&panel, "editGotoTargetComboBox")->currentIndex(), 0);
        QCOMPARE(child<QComboBox>(&panel, "editGotoTargetComboBox")->currentText(), QStringLiteral("Select destination"));
        QCOMPARE(panel.nominalVolumeTenthsDb(), 0);
        QCOMPARE(child(&panel, "editNominalEqButton")->toolTip(), QStringLiteral("Nominal Item EQ / Flat (0 dB)"));
        QCOMPARE(child<QLineEdit>(&panel, "editInPointTimeEdit")->text(), QString());
        auto* bar = child<RangeMarkerSlider>(&panel, "editSeekBar");
        // The markers of the item shown before must not stay on the seek bar.
        QVERIFY(!bar->inMarker() && !bar->outMarker());
    }

    void gotoListAndAfterRepeatList()
    {
        EditPanel panel(nullptr);
        PlaylistItemSettings s = fullSettings();
        s.gotoTargetItemId = 13;
        s.repeatEndMode = PlaylistRepeatEndMode::Next;
        s.endMode = PlaylistEndMode::Goto;
        SignalRecorder recorder(&panel);
        panel.setItemSettings(s, true, true, candidates(), {13}, false);
        auto* combo = child<QComboBox>(&panel, "editGotoTargetComboBox");
        auto* model = qobject_cast<QStandardItemModel*>(combo->model());
        // Three candidates and the prompt in row 0.
        QCOMPARE(combo->count(), 4);
        QCOMPARE(combo->itemText(1), QStringLiteral("P2-007  Opening"));
        QCOMPARE(combo->itemText(2), QStringLiteral("P12-1000  Long show"));
        QCOMPARE(combo->itemText(3), QStringLiteral("P1-003  Gone [MEDIA OFFLINE]"));
        // An offline destination stays in the list for information, but the user cannot pick it.
        QVERIFY(!model->item(3)->isEnabled() && !model->item(3)->isSelectable());
        // The stored destination is shown even though it is offline.
        QCOMPARE(combo->currentIndex(), 3);
        auto* after = child<QComboBox>(&panel, "editRepeatEndModeComboBox");
        QCOMPARE(after->count(), 4);
        QCOMPARE(after->currentText(), QStringLiteral("Next"));
        QCOMPARE(after->currentData().toInt(), 2);

        s.gotoTargetItemId = 11;
        panel.setItemSettings(s, true, true, candidates(), {13}, false);
        QCOMPARE(combo->currentIndex(), 1);
        // Choosing an offline row from code gets past the disabled entry. The panel then returns
        // to the stored destination in row 1 and sends no request.
        combo->setCurrentIndex(3);
        QCOMPARE(combo->currentIndex(), 1);
        QCOMPARE(recorder.total(), 0);

        // Changes the text of a single entry in place: the other rows and the current choice stay
        // as they are.
        panel.setItemMediaOffline(12, true);
        QCOMPARE(combo->itemText(2), QStringLiteral("P12-1000  Long show [MEDIA OFFLINE]"));
        panel.setItemMediaOffline(13, false);
        QCOMPARE(combo->itemText(3), QStringLiteral("P1-003  Gone"));
        QVERIFY(model->item(3)->isEnabled());
        // Once its media is back, the same row can be chosen and gives a request with id 13.
        combo->setCurrentIndex(3);
        QCOMPARE(recorder.arguments("gotoTargetRequested"), QList<QVariantList>{{qulonglong(13)}});
        // An id that is not in the list is ignored and adds no row.
        panel.setItemMediaOffline(99, true);
        QCOMPARE(combo->count(), 4);
    }

    void eqButtonStateAndNominalEditor()
    {
        EditPanel panel(nullptr);
        PlaylistItemSettings s = fullSettings();
        showLoaded(panel, s);
        auto* button = child<QPushButton>(&panel, "editNominalEqButton");
        QCOMPARE(button->property("eqAdjusted"), QVariant(false));
        QCOMPARE(button->text(), QStringLiteral("EQ"));
        // One band away from 0 is enough to mark the button as adjusted; -15 tenths are -1.5 dB.
        s.nominalEqHighTenthsDb = -15;
        showLoaded(panel, s);
        QCOMPARE(button->property("eqAdjusted"), QVariant(true));
        QCOMPARE(button->toolTip(), QStringLiteral("Nominal Item EQ / Adjusted"));
        QCOMPARE(button->accessibleName(), button->toolTip());

        QSignalSpy eq(&panel, &EditPanel::nominalEqRequested);
        QTest::mouseClick(button, Qt::LeftButton);
        auto* editor = child<kelmar::EqualizerEditor>(&panel, "editNominalEqWindow");
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->bandValues(), (kelmar::EqualizerEditor::Bands{0, 0, -15}));
        // Dial 1 is the middle band, and one dial step is 5 tenths: 4 * 5 gives the 20 in the
        // signal. All three bands are sent together, with the high band still at -15.
        child<QDial>(editor, "editNominalEq1Dial")->setValue(4);
        QCOMPARE(emitted(eq), (QList<QVariantList>{{0, 20, -15}}));
        // The panel keeps its bands until the controller shows the stored ones.
        QCOMPARE(button->toolTip(), QStringLiteral("Nominal Item EQ / Adjusted"));
        panel.setItemSettings(s, true, false, {}, {}, false);
        // A QDial can be moved by code even while disabled, so the panel itself must hold back the
        // request when the settings are locked.
        child<QDial>(editor, "editNominalEq1Dial")->setValue(6);
        QCOMPARE(eq.size(), 1);
        QVERIFY(!editor->isEnabled());
        // With no item left there is nothing to equalise, so the open editor closes.
        panel.setItemSettings(std::nullopt, false, false, {}, {}, false);
        QVERIFY(!editor->isVisible());
    }

    void fileLabelIsPlainTextAndGlowFollowsIt()
    {
        EditPanel panel(nullptr);
        auto* label = child<QLabel>(&panel, "editFileLabel");
        // A file name may contain markup and ampersands, and has to appear letter for letter.
        const QString name = QStringLiteral("<b>clip</b> & <i>take</i>.mov");
        panel.setCurrentFile(name, QStringLiteral("/media/<b>clip</b>.mov"));
        QCOMPARE(label->text(), name);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->accessibleName(), QStringLiteral("Current EDIT file: ") + name);
        // Qt decides by the content whether a tool tip is rich text, so the path has to be escaped
        // there. The label needs no escaping because it is set to plain text.
        QVERIFY(label->toolTip().contains(QLatin1String("&lt;b&gt;")));

        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QPoint corner = child(&panel, "editMonitor")->mapTo(&panel, QPoint(0, 0));
        // Three pixels up and left of the monitor corner, in the band where the glow is painted.
        // The corner is mapped to panel coordinates because grab() draws the whole panel.
        const QPoint outside = corner - QPoint(3, 3);
        const QImage lit = panel.grab().toImage();
        panel.clearCurrentFile();
        const QImage dark = panel.grab().toImage();
        // The glow pulls the pixel toward its green.
        const auto distance = [](const QColor& a) {
            return qAbs(a.red() - 0x5f) + qAbs(a.green() - 0xc3) + qAbs(a.blue() - 0x6a);
        };
        // The glow is blended with the background, so the two pictures are compared with each
        // other and not with a fixed colour.
        QVERIFY(distance(lit.pixelColor(outside)) < distance(dark.pixelColor(outside)));
        // Twenty pixels inside the monitor both pictures must agree: the glow may not cover the
        // image area.
        QCOMPARE(lit.pixelColor(corner + QPoint(20, 20)), dark.pixelColor(corner + QPoint(20, 20)));
        QCOMPARE(label->text(), QStringLiteral("No file selected"));
    }

    void statusDisplays()
    {
        EditPanel panel(nullptr);
        showLoaded(panel);
        auto* play = child(&panel, "editPlayButton");
        auto* pause = child(&panel, "editPauseButton");
        {
            // The inner block limits the capture to the calls that change the playing state.
            LogCapture log;
            panel.setPlaying(true);
            QCOMPARE(play->property("active"), QVariant(true));
            QCOMPARE(pause->property("active"), QVariant(false));
            panel.setPlaying(true);
            // Enabling the transport also sets the state back to not playing, even when it was
            // enabled before, so the highlight moves from Play to Pause. Disabling it then puts
            // out the Pause highlight too.
            panel.setTransportEnabled(true);
            QCOMPARE(play->property("active"), QVariant(false));
            QCOMPARE(pause->property("active"), QVariant(true));
            panel.setTransportEnabled(false);
            QCOMPARE(pause->property("active"), QVariant(false));
            // One line per change: the repeated true and the second false write nothing.
            QCOMPARE(log.lines(QStringLiteral("STATE EDIT")),
                     (QStringList{QStringLiteral("STATE EDIT playing= true"), QStringLiteral("STATE EDIT playing= false")}));
        }

        auto* pfl = child<QPushButton>(&panel, "editPflButton");
        // On and available are separate: PFL can be shown as on while its button cannot be
        // clicked.
        panel.setPflActive(true, false, QStringLiteral("PFL on Device"));
        QVERIFY(pfl->isChecked() && !pfl->isEnabled());
        QCOMPARE(pfl->property("pflActive"), QVariant(true));
        QCOMPARE(pfl->accessibleName(), QStringLiteral("PFL ON"));
        QCOMPARE(pfl->toolTip(), QStringLiteral("PFL on Device"));

        auto* meter = child(&panel, "editAudioMeter");
        // Levels are described with one decimal, so -12.34 reads -12.3. The flag adds the clipping
        // note to the same text.
        panel.setMeterLevels(-12.34, -60.0, true);
        QCOMPARE(meter->accessibleDescription(), QStringLiteral("Post-nominal L -12.3 dB / R -60.0 dB (clipping)"));
        auto* signal = child(&panel, "editInputSignal");
        panel.setInputSignal(true, true);
        QCOMPARE(signal->property("signalClipped"), QVariant(true));
        QCOMPARE(signal->accessibleDescription(), QStringLiteral("Pre-fader input clipping"));
        // One call clears both the meter and the input signal display; the levels fall to the -60
        // dB floor.
        panel.resetMeter();
        QCOMPARE(signal->property("signalActive"), QVariant(false));
        QCOMPARE(signal->accessibleDescription(), QStringLiteral("No pre-fader input"));
        QCOMPARE(meter->accessibleDescription(), QStringLiteral("Post-nominal L -60.0 dB / R -60.0 dB"));

        auto* monitor = child(&panel, "editMonitor");
        auto* pages = qobject_cast<QStackedLayout*>(monitor->layout());
        QCOMPARE(pages->currentWidget(), panel.videoSurface());
        panel.showLivePreviewImage(QImage(16, 9, QImage::Format_RGB32));
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("editLivePreview"));
        QVERIFY(!child<EditLivePreviewWidget>(monitor, "editLivePreview")->image().isNull());
        // Returning to the video surface also drops the still image, so an old frame cannot show
        // up the next time the preview comes forward.
        panel.showVideoSurface();
        QCOMPARE(pages->currentWidget(), panel.videoSurface());
        QVERIFY(child<EditLivePreviewWidget>(monitor, "editLivePreview")->image().isNull());
    }

    void statusTextsToKeys_data()
    {
        QTest::addColumn<QString>("key");
        // The rows come from the text catalogue, so a new edit.error. key is tested without a
        // change here, unless it is listed in s_untabledErrors.
        for (const QString& id : kelmar::allTextIds()) {
            if (id.startsWith(QLatin1String("edit.error.")) && !s_untabledErrors.contains(id))
                QTest::newRow(qPrintable(id)) << id;
        }
    }
    void statusTextsToKeys()
    {
        QFETCH(QString, key);
        const QByteArray id = key.toLatin1();
        // Each status text is its key's English text; the one exception carries the EDIT ERROR prefix.
        const QString status = key == QLatin1String("edit.error.playback_only_stopped")
                                   ? QStringLiteral("EDIT ERROR | ") + kelmar::trId(id.constData())
                                   : kelmar::trId(id.constData());
        UserInfoCenter center;
        EditPanel panel(&center);
        // The detail is set first and is picked up by the next status that is posted.
        panel.setPendingErrorDetail(QStringLiteral("detail"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^NOTICE EDIT "));
        panel.setEditStatus(status, true);
        // The switch shows whether the panel recognised the key behind the English text. A match
        // by wording alone would look right until the language changes.
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::Japanese));
        // A translated message follows the language; an untranslated one would keep the English text.
        QCOMPARE(center.text(), kelmar::trId(id.constData()));
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        QCOMPARE(center.detail(), QStringLiteral("detail"));
    }

    void statusTextsUnmatched_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("posted"); // empty: nothing posted
        // A status that is not an error goes to no notice, whatever its wording.
        QTest::newRow("not an error") << "EDIT | Select an item, then click EDIT to load" << false << "";
        // The long prefix is cut, but the EDIT in front of Play stays, since it belongs to the
        // text itself.
        QTest::newRow("prefix on a table text") << "EDIT ERROR | EDIT Play failed." << true << "EDIT Play failed.";
        // A single trailing blank is enough to miss the known text, so this is treated as unknown:
        // the prefix goes, the blank stays and no translation follows.
        QTest::newRow("trailing blank") << "EDIT scan failed. " << true << "scan failed. ";
        QTest::newRow("bar prefix") << "EDIT | Something odd" << true << "Something odd";
        QTest::newRow("word prefix") << "EDIT MEDIA OFFLINE" << true << "MEDIA OFFLINE";
        // One prefix is removed and not a second, so the remaining EDIT is displayed.
        QTest::newRow("one prefix only") << "EDIT EDIT | twice" << true << "EDIT | twice";
        QTest::newRow("no prefix") << "Player event" << true << "Player event";
    }
    void statusTextsUnmatched()
    {
        QFETCH(QString, status);
        QFETCH(bool, error);
        QFETCH(QString, posted);
        UserInfoCenter center;
        EditPanel panel(&center);
        panel.setPendingErrorDetail(QStringLiteral("first detail"));
        if (!posted.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^NOTICE EDIT "));
        panel.setEditStatus(status, error);
        if (posted.isEmpty()) {
            QCOMPARE(center.severity(), UserInfoSeverity::None);
        } else {
            QCOMPARE(center.text(), posted);
            QCOMPARE(center.detail(), QStringLiteral("first detail"));
            QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::Japanese));
            // The text stays the same in Japanese, which shows that it was posted as plain wording
            // without a key.
            QCOMPARE(center.text(), posted);
            QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        }
        // The detail belonged to that status only.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^NOTICE EDIT "));
        // Posts a second error without setting a detail. The first detail has to be gone by now,
        // even in the row where no notice was posted.
        panel.showStatusKey(TranslatableText("edit.error.seek"), true);
        // The new message may be waiting behind the one on display, so its detail is read from the
        // end of the queue, or from the display when the queue is empty.
        const QList<UserInfoMessage> queued = center.queuedMessages();
        const QString lastDetail = queued.isEmpty() ? center.detail() : queued.constLast().detail;
        QCOMPARE(lastDetail, QString());
    }

    void languageSwitchRewritesEveryText()
    {
        EditPanel panel(nullptr);
        PlaylistItemSettings s = fullSettings();
        s.repeatEndMode = PlaylistRepeatEndMode::Next;
        s.gotoTargetItemId = 12;
        showLoaded(panel, s);
        // A file name and meter levels are set as well, so texts built from values also have to be
        // rewritten by the switch.
        panel.setCurrentFile(QStringLiteral("clip.mov"), QString());
        panel.setMeterLevels(-20.0, -18.0, false);
        kelmar::test::LanguageSwitchCheck check(&panel, *m_languages);
        QCOMPARE(check.toJapanese(), QStringList{});
        // The entries are renamed but the choice has to stay: the mode is still 2 and the
        // destination is still in row 2.
        QCOMPARE(child<QComboBox>(&panel, "editRepeatEndModeComboBox")->currentData().toInt(), 2);
        QCOMPARE(child<QComboBox>(&panel, "editRepeatEndModeComboBox")->currentText(), kelmar::trId("common.next"));
        QCOMPARE(child<QComboBox>(&panel, "editGotoTargetComboBox")->currentIndex(), 2);
        // The mode buttons show the catalogue text in capitals, so the expected text is raised in
        // the same way.
        QCOMPARE(child<QPushButton>(&panel, "editEndModeRepeatButton")->text(), kelmar::trId("common.repeat").toUpper());

        QCOMPARE(check.backToEnglish(), QStringList{});
    }

private:
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
    QStringList m_enablingControls;
    // Catalogued EDIT errors that the session reports by key, never by status text.
    inline static const QStringList s_untabledErrors{
        "edit.error.media_not_loaded", "edit.error.operation_failed", "edit.error.points_bgm_active",
        "edit.error.points_file_only", "edit.error.points_settings_locked"};
};

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included below, after the class.
QTEST_MAIN(EditPanelTest)
#include "tst_editpanel.moc"
