/*
 * Builds a running ON AIR side for a test and records what comes out of it. Requests go through
 * the dispatcher to the controller, and their results are read from the model, the recorded
 * signals and messages, the captured picture or the collected sound. A test waits for ready, adds
 * items and takes them on air, each take waiting for the item's cue first. The panels, the
 * controller and the signal handlers all point into the rig, so its destructor stops the player
 * while the other members still exist.
 */
#pragma once

// The ON AIR side as the main controller composes it: a playlist model, the playlist and program
// panels on one dispatcher, the user info centre and the controller with a real dual-deck player,
// its PROGRAM sound going into an app sink the test reads. The ON AIR actions are bound the way
// the main controller binds them.

#include "audio/programaudiooutput.h"
#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistpanel.h"
#include "playoutcontrol/playouttypes.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "programpanel/programpanel.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QCheckBox>
#include <QDoubleSpinBox>

// Last: it brings Xlib, whose macros would clash with the names above.
#include "support/playertestkit.h"
#undef None
#undef Status
#undef Bool
#undef Success

namespace kelmar::test {

// The PROGRAM output names its sink element so.
constexpr char kProgramSink[] = "program-audio-output";

// A copy of one message as the user info centre announced it, kept so that a test can look for it
// after it has gone from view.
struct PostedMessage {
    UserInfoSeverity severity = UserInfoSeverity::None;
    QString source;
    QString text;
    QString detail;
};

inline PlaylistItemDraft clipDraft(const QString& path, PlaylistEndMode end,
                                   PlaylistStartMode start = PlaylistStartMode::Play)
{
    PlaylistItemDraft draft;
    draft.filePath = path;
    draft.mediaType = PlaylistMediaType::Video;
    draft.playlistNumber = 1;
    draft.settings.startMode = start;
    draft.settings.endMode = end;
    return draft;
}

// Starts from clipDraft, so a still gets the same list and start mode as a clip. The display time
// goes in as the out point: 3000 shows it for three seconds.
inline PlaylistItemDraft stillDraft(const QString& path, qint64 displayMs, PlaylistEndMode end)
{
    PlaylistItemDraft draft = clipDraft(path, end);
    draft.mediaType = PlaylistMediaType::StillImage;
    draft.settings.outPointMs = displayMs;
    return draft;
}

class PlayoutRig {
public:
    // audioSinkFactory: the PROGRAM output's sink; null for the device sink. The program picture is
    // composited at outputSize.
    explicit PlayoutRig(std::vector<ProgramFrameHook> frameHooks = {},
                        const char* audioSinkFactory = "appsink sync=true", QSize outputSize = QSize(480, 270))
        : programPanel(nullptr, &operations),
          playlistPanel(&model, nullptr, false, &userInfo, false, &operations)
    {
        // posted compares whole texts, so the language is fixed before the controller can post
        // any.
        language.setLanguage(UiLanguage::English);
        // The messages are kept in a list, so the centre needs to show each one for only 1 ms.
        userInfo.setDisplayDurationMs(1);
        QObject::connect(&userInfo, &UserInfoCenter::messageChanged,
                         [this](UserInfoSeverity severity, const QString& source, const QString& text,
                                const QString& detail) {
                             // A change to None carries no message and is left out.
                             if (severity != UserInfoSeverity::None)
                                 messages.append({severity, source, text, detail});
                         });
        programWindow.setObjectName(QStringLiteral("programVideoWindow"));
        programWindow.setWindowFlag(Qt::FramelessWindowHint);
        // The three windows stand side by side with gaps of 20 pixels: 0 to 320, 340 to 980, and
        // from 1000 on. None covers another, so the program window can become exposed, which ready
        // waits for.
        programWindow.setGeometry(0, 0, 320, 180);
        programWindow.show();
        programPanel.setGeometry(340, 0, 640, 700);
        programPanel.show();
        playlistPanel.setGeometry(1000, 0, 400, 600);
        playlistPanel.show();
        DualDeckPlayerOptions options;
        options.audioSinkFactory = audioSinkFactory;
        // A loaded machine may take longer than the decks' own 10 s to prepare a clip.
        options.preparationTimeoutMs = 30000;
        // The default is small: the software renderer composites a full-HD picture at several times its cost.
        options.outputSize = outputSize;
        options.frameHooks = std::move(frameHooks);
        // Created after the message handler is connected, so what the controller posts while it is
        // being built is recorded too.
        controller = std::make_unique<ProgramPlayoutController>(&programWindow, &programPanel, &playlistPanel, &model,
                                                                &userInfo, false, &uvc, nullptr, nullptr, &options);
        // The bindings hold the plain controller pointer, so they are made once it exists, and no
        // request may follow its reset in the destructor.
        operations.bindMember(ControllerOperations::TakeSelectedOnAir, controller.get(),
                              &ProgramPlayoutController::takeSelectedPlaylistItemOnAir);
        operations.bindMember(ControllerOperations::OffAir, controller.get(), &ProgramPlayoutController::clearOnAir);
        operations.bindMember(ControllerOperations::ProgramPlay, controller.get(), &ProgramPlayoutController::playOnAir);
        operations.bindMember(ControllerOperations::ProgramPause, controller.get(), &ProgramPlayoutController::pauseOnAir);
        operations.bindMember(ControllerOperations::ProgramTogglePlayback, controller.get(),
                              &ProgramPlayoutController::togglePlayback);
        operations.bindMember(ControllerOperations::ToggleFtb, controller.get(), &ProgramPlayoutController::toggleFtb);
        operations.bindMember(ControllerOperations::ToggleDsk, controller.get(), &ProgramPlayoutController::toggleDsk);
        operations.bindMember(ControllerOperations::DskPlay, controller.get(), &ProgramPlayoutController::playDsk);
        operations.bindMember(ControllerOperations::DskPause, controller.get(), &ProgramPlayoutController::pauseDsk);
        // Both this signal and the FTB one also write to signalOrder, because two separate lists
        // could not show which of them came first.
        QObject::connect(controller.get(), &ProgramPlayoutControl::onAirChanged, [this](bool on) {
            onAirChanges.append(on);
            signalOrder.append(on ? QStringLiteral("onAir:true") : QStringLiteral("onAir:false"));
        });
        QObject::connect(controller.get(), &ProgramPlayoutControl::ftbChanged, [this](bool active) {
            ftbChanges.append(active);
            signalOrder.append(active ? QStringLiteral("ftb:true") : QStringLiteral("ftb:false"));
        });
        // The signal brings only the ids, so the state is read from the model as the signal
        // arrives and stored with the current id.
        QObject::connect(&model, &PlaylistModel::cueStateChanged, [this](qulonglong, qulonglong current) {
            cueStates.append({quint64(current), model.cueState()});
        });
    }

    // Shutdown goes on after the call returns, so the player gets up to 30 s to finish before the
    // controller is destroyed.
    ~PlayoutRig()
    {
        controller->shutdown();
        waitUntil([&] { return controller->isPlayerShutdownComplete(); }, 30000);
        controller.reset();
    }

    // Must hold before a test uses the player or its sound. A missing player fails at once,
    // without the waits.
    bool ready()
    {
        return controller->isPlayerAvailable() && QTest::qWaitForWindowExposed(&programWindow)
               && waitUntil([&] { return controller->isProgramAudioOutputRunning(); }, 20000);
    }

    // Call it only after ready has held, as the pointer is used without a check.
    DualDeckPlayer& player() { return *controller->playerForTesting(); }

    // The app sink at the end of the PROGRAM output (a reference the caller releases).
    GstElement* programSink()
    {
        GstElement* pipeline = controller ? player().programAudioOutput().pipeline() : nullptr;
        return pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), kProgramSink) : nullptr;
    }
    // The pipeline keeps its own reference to the sink, so the one from programSink is released
    // here. A failed QVERIFY leaves only this method, not the test that called it.
    void listenToProgram()
    {
        GstElement* sink = programSink();
        QVERIFY(sink);
        heard.attach(sink);
        gst_object_unref(sink);
    }
    // The largest sample of the last 100 ms the PROGRAM output played.
    double recentPeak()
    {
        // Works on its own copy, so the size stays the same while more sound arrives. The window
        // is 2 * 4800 values: two channels of 4800 frames, which is 100 ms at 48 kHz.
        const std::vector<float> samples = heard.samples();
        const std::size_t count = std::min<std::size_t>(samples.size(), 2 * 4800);
        double peak = 0;
        for (std::size_t i = samples.size() - count; i < samples.size(); ++i)
            peak = std::max(peak, double(std::abs(samples[i])));
        // -1 says that less than the full window has been heard, which keeps it apart from silence
        // at 0. A test for silence must therefore also rule out negative values.
        return samples.size() < 2 * 4800 ? -1 : peak;
    }

    quint64 add(const PlaylistItemDraft& draft)
    {
        const QList<quint64> ids = model.addItems({draft});
        return ids.isEmpty() ? 0 : ids.first();
    }
    // Edits a copy of the item's settings and writes the whole set back, so the fields the edit
    // leaves alone keep their values. False if the item is gone or the model does not take the
    // change.
    bool change(quint64 id, const std::function<void(PlaylistItemSettings&)>& edit)
    {
        std::optional<PlaylistItemRecord> record = model.item(id);
        if (!record)
            return false;
        edit(record->settings);
        return model.setItemSettings(id, record->settings);
    }
    ControllerOperations::Status request(ControllerOperations::Action action)
    {
        return operations.invoke(action, {}).status;
    }
    ControllerOperations::Status select(quint64 id)
    {
        return operations.invokeWith(ControllerOperations::SelectItem, qulonglong(id)).status;
    }
    bool cueReady(quint64 id, int timeoutMs = 20000)
    {
        return waitUntil([&] { return model.cueItemId() == id && model.cueState() == PlaylistCueState::Ready; }, timeoutMs);
    }
    // Selects the item, waits for it to be ready and takes it.
    bool takeOnAir(quint64 item)
    {
        // The chain stops at the first failure, so the take is never requested before the cue is
        // ready. The model is checked last because the status alone does not show which item went
        // on air.
        return select(item) == ControllerOperations::Invoked && cueReady(item)
               && request(ControllerOperations::TakeSelectedOnAir) == ControllerOperations::Invoked
               && model.onAirItemId() == item;
    }
    bool cueFailed(quint64 id, int timeoutMs = 20000)
    {
        return waitUntil([&] { return model.cueItemId() == id && model.cueState() == PlaylistCueState::Failed; }, timeoutMs);
    }
    // Both widgets are found by object name and used without a check, so these names must match
    // the ones the panel sets.
    void setManualCrossfade(bool on, double seconds)
    {
        playlistPanel.findChild<QCheckBox*>(QStringLiteral("playlistCrossfadeCheckBox"))->setChecked(on);
        playlistPanel.findChild<QDoubleSpinBox*>(QStringLiteral("playlistCrossfadeDurationSpinBox"))->setValue(seconds);
    }
    // With the detail left out, the string is null and any detail matches. To ask for a message
    // without detail, pass a string that is empty but not null.
    bool posted(const QString& source, const QString& text, const QString& detail = QString()) const
    {
        for (const PostedMessage& m : messages)
            if (m.source == source && m.text == text && (detail.isNull() || m.detail == detail))
                return true;
        return false;
    }
    // One line for each recorded message, in the order they came, for use in a failure text.
    QString messageList() const
    {
        QStringList all;
        for (const PostedMessage& m : messages)
            all << m.source + ": " + m.text + " | " + m.detail;
        return all.join('\n');
    }
    // Gives a null image when the controller offers no capture, so callers check for that before
    // reading pixels.
    QImage programFrame()
    {
        const auto capture = controller->programFrameCapture();
        return capture ? capture() : QImage();
    }
    // Compares the centre pixel, (240, 135) in a 480 by 270 frame. The last colour read stays in
    // seen for the failure text, but seen is not written if no frame ever came, so the caller
    // should set it first.
    bool programShows(QRgb expected, QRgb* seen, int timeoutMs = 20000)
    {
        return waitUntil([&] {
            const QImage frame = programFrame();
            if (frame.isNull())
                return false;
            *seen = frame.pixel(frame.width() / 2, frame.height() / 2);
            return near(*seen, expected);
        }, timeoutMs);
    }

    // The order matters: members are destroyed from the bottom up, so the panels go before the
    // model, user info and dispatcher they were given.
    ScopedSettingsFile settings;
    UvcSourceSessionManager uvc{false};
    UiLanguageManager language{QCoreApplication::instance()};
    ControllerOperations operations;
    UserInfoCenter userInfo;
    PlaylistModel model;
    QWidget programWindow;
    ProgramPanel programPanel;
    PlaylistPanel playlistPanel;
    std::unique_ptr<ProgramPlayoutController> controller;
    // Stays empty until listenToProgram attaches it to the sink.
    SampleCollector heard;
    QList<bool> onAirChanges;
    QList<bool> ftbChanges;
    QStringList signalOrder;
    QList<QPair<quint64, PlaylistCueState>> cueStates;
    QList<PostedMessage> messages;
};

} // namespace kelmar::test
