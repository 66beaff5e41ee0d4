// The ON AIR control over real decks on generated media, seen through a display of the test's own:
// a recorder in place of the program panel and a stand-in selection in place of the playlist panel,
// so no panel library is linked and only what the control tells its display is shown.

#include "inputs/uvcsourcesessionmanager.h"
#include "operations/controlleroperations.h"
#include "operations/onairdisplay.h"
#include "playlist/edititemsource.h"
#include "playlist/playlistmodel.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>

#include <array>
#include <cmath>
#include <memory>
#include <optional>

// Last: it brings Xlib, whose macros would clash with the names above.
#include "support/playertestkit.h"
#undef None
#undef Status
#undef Bool
#undef Success

using namespace kelmar;
using namespace kelmar::test;

namespace {

// What the control shows: the last value of each display it drives, and the rates it was told.
class RecordingDisplay : public OnAirDisplay {
public:
    explicit RecordingDisplay(ControllerOperations* dispatcher) : m_dispatcher(dispatcher) {}

    QWidget monitor; // the PROGRAM picture's place, as the panel has one
    // The handlers the control gave through connectRequests. A test plays the operator by calling
    // one of them directly.
    OnAirDisplayRequests requests;
    QString onAirFile;
    QString onAirDetail;
    QString error;
    bool hasMedia = false;
    bool playing = false;
    // Starts at -1, which is also the value the display must hold once the control has gone off
    // air.
    qint64 seekDurationMs = -1;
    qint64 seekPositionMs = 0;
    // Unset means that no marker is shown, which differs from a marker at 0, the start of the
    // clip.
    std::optional<qint64> inMarkerMs;
    // Every rate is kept, not just the last. When a still refuses 2.0, the control shows 1.0
    // again, and a field already holding 1.0 could not tell that answer from no answer.
    QList<double> ratesShown;
    bool rateButtonsEnabled = false;

    ControllerOperations* operations() const override { return m_dispatcher; }
    ProgramAudioPanel* audioPanel() const override { return nullptr; }
    // The getter is const but hands out a widget the caller may change. The cast is defined
    // because the recorder lives as a non-const member of OnAirControl.
    QWidget* onAirMonitor() const override { return const_cast<QWidget*>(&monitor); }
    // Several parts connect their own handlers; one left empty is not connected.
    void connectRequests(QObject*, const OnAirDisplayRequests& handlers) override
    {
        // The handlers have different signatures, so the helper is generic. An empty one leaves
        // what is held: a caller that gives only seek does not wipe a playbackRate handler kept
        // from an earlier call. A second handler for the same request replaces the first.
        const auto keep = [](auto& held, const auto& given) {
            if (given)
                held = given;
        };
        keep(requests.seek, handlers.seek);
        keep(requests.playbackRate, handlers.playbackRate);
        keep(requests.documentNext, handlers.documentNext);
        keep(requests.documentPrevious, handlers.documentPrevious);
        keep(requests.bgmVolume, handlers.bgmVolume);
        keep(requests.bgmStop, handlers.bgmStop);
        keep(requests.bgmPlay, handlers.bgmPlay);
        keep(requests.bgmPause, handlers.bgmPause);
    }

    void setPlaybackState(bool media, bool running) override
    {
        hasMedia = media;
        playing = running;
    }
    // The remaining time and end mode displays are left empty because no test here reads them.
    void setRemainingTime(qint64) override {}
    void setRemainingTimeLive() override {}
    void setRemainingTotal(qint64) override {}
    void setRemainingTotalInfinite() override {}
    void clearRemainingTotal() override {}
    bool isRemainingTotalMode() const override { return false; }
    void setEndModeSettings(const PlaylistItemSettings&, int) override {}
    void clearEndMode() override {}
    void setOnAirFile(const QString& text, const QString& detail) override
    {
        onAirFile = text;
        onAirDetail = detail;
    }
    void clearOnAirFile() override
    {
        onAirFile.clear();
        onAirDetail.clear();
    }
    void showError(const QString& message) override { error = message; }
    void clearError() override { error.clear(); }
    void setSeekDuration(qint64 ms) override { seekDurationMs = ms; }
    void setSeekPosition(qint64 ms) override { seekPositionMs = ms; }
    void setSeekMarkers(std::optional<qint64> inMs, std::optional<qint64>) override { inMarkerMs = inMs; }
    void clearSeekMarkers() override { inMarkerMs.reset(); }
    // Gives back what the control last set, since nobody drags this bar.
    qint64 seekBarPosition() const override { return seekPositionMs; }
    bool isSeekBarDragging() const override { return false; }
    void setPlaybackRate(double rate) override { ratesShown.append(rate); }
    void setPlaybackRateButtonsEnabled(bool enabled) override { rateButtonsEnabled = enabled; }

    // Turns tenths of a decibel into linear gain: 10^(dB/20) with dB = tenths/10 gives the divisor
    // 200. So 0 gives 1.0, and -60, which is -6 dB, gives about 0.5.
    double itemVolume() const override { return std::pow(10.0, m_itemTenthsDb / 200.0); }
    double bgmVolume() const override { return m_bgmVolume; }
    void setBgmVolume(double linearGain) override { m_bgmVolume = linearGain; }
    // Only the level in tenths is stored. itemVolume works out the gain from it, so the two cannot
    // drift apart.
    void setItemFaderLevel(int tenthsDb) override { m_itemTenthsDb = tenthsDb; }
    void setItemFadeFactor(double) override {}
    void setBgmFaderModeAvailable(bool) override {}
    bool isBgmFaderModeActive() const override { return false; }
    qint64 bgmFadeInDurationMs() const override { return 1000; }
    qint64 bgmFadeOutDurationMs() const override { return 1000; }
    void setItemDelayFrames(int frames) override { m_delayFrames = frames; }
    int itemDelayFrames() const override { return m_delayFrames; }
    void setItemEq(const std::array<int, 3>& tenthsDb) override { m_eq = tenthsDb; }
    std::array<int, 3> itemEq() const override { return m_eq; }

    void setBgmPresentation(int, const QString&, const QString&, const QString&, bool) override {}
    void setBgmFadeState(int, bool) override {}
    void setBgmSignalState(bool, bool) override {}
    void setDskState(int, const QString&, const QString&) override {}
    void setDskActive(bool) override {}
    void setDskQueued(bool) override {}
    void setDskPlayback(bool, bool) override {}
    void setDskReady(bool) override {}
    void setFtbActive(bool) override {}
    void setFtbBlinkLit(bool) override {}
    void setPowerPointNavigation(bool, bool, bool, int, int, bool) override {}
    void setPdfNavigation(bool, bool, bool, int, int, bool) override {}

private:
    // Not owned. OnAirControl declares its dispatcher before the display, so the dispatcher
    // outlives this pointer.
    ControllerOperations* m_dispatcher;
    int m_itemTenthsDb = 0;
    double m_bgmVolume = 1.0;
    int m_delayFrames = 0;
    std::array<int, 3> m_eq{};
};

// The playlist side: the item the test selects, every action allowed, no crossfade.
class StandInSelection : public QObject, public OnAirItemSource {
    Q_OBJECT
public:
    explicit StandInSelection(PlaylistModel* model) : m_model(model) {}

    // The id is stored before the signal goes out, so a handler that asks for selectedItem at once
    // gets the new item. Selecting the same id again still emits.
    void select(quint64 itemId)
    {
        m_selected = itemId;
        emit changed();
    }

    // Looked up in the model on each call, so the caller sees the item's present settings and not
    // those it had when it was selected.
    std::optional<PlaylistItemRecord> selectedItem() const override { return m_model->item(m_selected); }
    bool allowItemAction(quint64, PlaylistItemAction) override { return true; }
    quint64 selectedItemId() const override { return m_selected; }
    // Reports that nothing was selected and leaves the selection where the test put it.
    bool selectNextPlayableItem(quint64) override { return false; }
    bool isCrossfadeEnabled() const override { return false; }
    qint64 crossfadeDurationMs() const override { return 1000; }
    void setItemOnAirLevel(quint64, double) override {}
    // The receiver is the context of the connection, so the handler is dropped when the receiver
    // is destroyed and cannot run on a dead object.
    void connectSelectionChanged(QObject* receiver, std::function<void()> handler) override
    {
        connect(this, &StandInSelection::changed, receiver, std::move(handler));
    }

signals:
    void changed();

private:
    PlaylistModel* m_model;
    // 0 until the first select, the same value the tests read as no item.
    quint64 m_selected = 0;
};

PlaylistItemDraft draftOf(const QString& path, PlaylistMediaType type, PlaylistEndMode end)
{
    PlaylistItemDraft draft;
    draft.filePath = path;
    draft.mediaType = type;
    draft.playlistNumber = 1;
    draft.settings.startMode = PlaylistStartMode::Play;
    draft.settings.endMode = end;
    // A still has no length of its own, so its out point sets how long it is shown, here five
    // seconds.
    if (type == PlaylistMediaType::StillImage)
        draft.settings.outPointMs = 5000;
    return draft;
}

// The control over a real dual-deck player, its display and selection the test's own.
struct OnAirControl {
    // The controller is built last because it takes pointers to the window, display, selection,
    // model and user info, and all of them must be set up by then.
    OnAirControl()
    {
        language.setLanguage(UiLanguage::English);
        programWindow.setWindowFlag(Qt::FramelessWindowHint);
        programWindow.setGeometry(0, 0, 320, 180);
        programWindow.show();
        // Placed 20 pixels to the right of the 320 wide program window, so neither covers the
        // other.
        display.monitor.setGeometry(340, 0, 320, 180);
        display.monitor.show();
        DualDeckPlayerOptions options;
        // The sound ends in an app sink, so no sound device is needed. With sync=true the sink
        // follows the pipeline clock, so clips run at their real speed and not as fast as they
        // decode.
        options.audioSinkFactory = "appsink sync=true";
        // A loaded machine may take longer than the decks' own 10 s to prepare a clip.
        options.preparationTimeoutMs = 30000;
        options.outputSize = QSize(480, 270);
        controller = std::make_unique<ProgramPlayoutController>(&programWindow, &display, &selection, &model,
                                                                &userInfo, false, &uvc, nullptr, nullptr, &options);
    }
    // Shutdown does not finish within the call, so the destructor waits up to 30 s for the player
    // to report that it is done. Only then is the controller destroyed, while the window, display
    // and model it points to still exist.
    ~OnAirControl()
    {
        controller->shutdown();
        waitUntil([&] { return controller->isPlayerShutdownComplete(); }, 30000);
        controller.reset();
    }

    // The checks run in order and stop at the first failure, so a missing player fails at once
    // without the 20 s wait for sound.
    bool ready()
    {
        return controller->isPlayerAvailable() && QTest::qWaitForWindowExposed(&programWindow)
               && waitUntil([&] { return controller->isProgramAudioOutputRunning(); }, 20000);
    }
    // Returns 0 when the model added nothing.
    quint64 add(const PlaylistItemDraft& draft)
    {
        const QList<quint64> ids = model.addItems({draft});
        return ids.isEmpty() ? 0 : ids.first();
    }
    // The item and the state are checked together in each poll, since the state alone could belong
    // to another item's cue.
    bool cueIs(quint64 id, PlaylistCueState state)
    {
        return waitUntil([&] { return model.cueItemId() == id && model.cueState() == state; }, 20000);
    }
    // Selects the item, waits for its deck to be ready and takes it.
    bool takeOnAir(quint64 id)
    {
        selection.select(id);
        if (!cueIs(id, PlaylistCueState::Ready))
            return false;
        controller->takeSelectedPlaylistItemOnAir();
        // Read straight after the take with no wait, so the control has to set the on-air item
        // before the call returns.
        return model.onAirItemId() == id;
    }

    // The order of these members is a rule. They are destroyed from the bottom up, so the
    // selection and display go before the model and dispatcher they point to. The language manager
    // needs the application object, so this struct can only be made once the application exists.
    ScopedSettingsFile settings;
    UvcSourceSessionManager uvc{false};
    UiLanguageManager language{QCoreApplication::instance()};
    ControllerOperations operations;
    UserInfoCenter userInfo;
    PlaylistModel model;
    QWidget programWindow;
    RecordingDisplay display{&operations};
    StandInSelection selection{&model};
    std::unique_ptr<ProgramPlayoutController> controller;
};

} // namespace

// Each test builds its own OnAirControl, so only the media files are shared between tests.
class OnAirControlTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_clip, m_longClip, m_still, m_notMedia;

private slots:
    void initTestCase()
    {
        // When a check fails in initTestCase, Qt Test runs none of the tests, so a process or a
        // clip that could not be prepared is reported once, here.
        QVERIFY(initPlayerTestProcess());
        m_clip = m_media.clip();
        GeneratedClip longer;
        // Long enough for the item to be still running while a test checks it. The default clip
        // serves the test that has to reach the end.
        longer.durationMs = 10000;
        m_longClip = m_media.make("ten-seconds.mp4", longer);
        m_still = m_media.still();
        m_notMedia = m_media.path("not-media.mp4");
        // The file exists and holds 6800 bytes (34 times 200) under a video name, so preparing it
        // fails because of its content and not because it is missing or empty.
        QVERIFY(writeFile(m_notMedia, QByteArray("This is a text file, not a video.\n").repeated(200)));
        QVERIFY(!m_clip.isEmpty() && !m_longClip.isEmpty() && !m_still.isEmpty());
    }

    void aTakeShowsTheItemAndOffAirClearsIt()
    {
        KELMAR_REQUIRE_XVFB();
        OnAirControl control;
        QVERIFY(control.ready());
        RecordingDisplay& display = control.display;
        const quint64 item = control.add(draftOf(m_longClip, PlaylistMediaType::Video, PlaylistEndMode::Pause));
        QVERIFY(control.takeOnAir(item));
        // The name and path are compared at once, as they are set during the take. The playing
        // state is waited for because it follows later.
        QCOMPARE(display.onAirFile, QFileInfo(m_longClip).fileName());
        QCOMPARE(display.onAirDetail, QFileInfo(m_longClip).absoluteFilePath());
        QVERIFY2(waitUntil([&] { return display.hasMedia && display.playing; }, 20000), "not shown playing");
        QVERIFY(display.seekDurationMs > 0);
        // The fallback of -1 keeps an unset marker from passing as a marker at 0.
        QCOMPARE(display.inMarkerMs.value_or(-1), qint64(0));
        QVERIFY(display.rateButtonsEnabled);
        QVERIFY(display.error.isEmpty());

        // Nothing below waits, so clearOnAir must have cleared both the model and the display by
        // the time it returns.
        control.controller->clearOnAir();
        QCOMPARE(control.model.onAirItemId(), quint64(0));
        QVERIFY(display.onAirFile.isEmpty());
        QVERIFY(display.onAirDetail.isEmpty());
        QVERIFY(!display.hasMedia);
        QVERIFY(!display.playing);
        // The duration was checked to be above 0 earlier, so this -1 was written by the control
        // and is not the starting value.
        QCOMPARE(display.seekDurationMs, qint64(-1));
        QVERIFY(!display.inMarkerMs);
        QVERIFY(!display.rateButtonsEnabled);
    }

    // The next item is no media: the End Mode fails and its reason is shown with the item still on.
    void aFailedEndModeShowsItsReason()
    {
        KELMAR_REQUIRE_XVFB();
        OnAirControl control;
        QVERIFY(control.ready());
        // The order of the two adds matters: End Mode Next leads from the first item to the one
        // after it, which has to be the broken one.
        const quint64 first = control.add(draftOf(m_clip, PlaylistMediaType::Video, PlaylistEndMode::Next));
        const quint64 broken = control.add(draftOf(m_notMedia, PlaylistMediaType::Video, PlaylistEndMode::Pause));
        QVERIFY(control.takeOnAir(first));
        // The test never selects the broken item. The control cues it by itself once the first is
        // on air, and that cue fails.
        QVERIFY(control.cueIs(broken, PlaylistCueState::Failed));
        const QString reason = control.model.cueMessage();
        QVERIFY(!reason.isEmpty());
        // The display must show the same text the model gives for the failed cue. The wait leaves
        // time for the clip to play to its end, where the End Mode runs.
        QVERIFY2(waitUntil([&] { return control.display.error == reason; }, 20000), qPrintable(control.display.error));
        QCOMPARE(control.model.onAirItemId(), first);
        QCOMPARE(control.display.onAirFile, QFileInfo(m_clip).fileName());
    }

    // The operator asks a rate on the display: a clip takes it, a still refuses it and the display
    // goes back to the rate that plays.
    void aRateRequestFromTheDisplay_data()
    {
        QTest::addColumn<bool>("still");
        // The rate the display must end up with after 2.0 was asked for.
        QTest::addColumn<double>("shown");
        QTest::newRow("clip") << false << 2.0;
        QTest::newRow("still") << true << 1.0;
    }
    void aRateRequestFromTheDisplay()
    {
        QFETCH(bool, still);
        QFETCH(double, shown);
        KELMAR_REQUIRE_XVFB();
        OnAirControl control;
        QVERIFY(control.ready());
        RecordingDisplay& display = control.display;
        // The controller connects this while it is being built. Checking it first gives a plain
        // failure instead of a call to an empty handler.
        QVERIFY(display.requests.playbackRate);
        const quint64 item = control.add(still ? draftOf(m_still, PlaylistMediaType::StillImage, PlaylistEndMode::Pause)
                                               : draftOf(m_longClip, PlaylistMediaType::Video, PlaylistEndMode::Pause));
        QVERIFY(control.takeOnAir(item));
        QVERIFY(waitUntil([&] { return display.playing; }, 20000));
        QCOMPARE(display.rateButtonsEnabled, !still);
        // Counted just before the request, since the take may already have shown rates of its own.
        // Exactly one more entry must follow, even for the still, whose rate is 1.0 before and
        // after.
        const qsizetype before = display.ratesShown.size();
        display.requests.playbackRate(2.0);
        QCOMPARE(display.ratesShown.size(), before + 1);
        QCOMPARE(display.ratesShown.last(), shown);
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirControlTest)

#include "tst_onaircontrol.moc"
