// BGM beside the ON AIR program, with the real player over a real model: which item plays, skip
// and wrap, End Modes and completion, the gains as the PROGRAM output's sink hears them, and the
// guards of the BGM actions on the dispatcher.

#include "playoutcontrol/bgmplayoutcontroller.h"

#include "playoutrig.h"

#include "playout/bgmplayback.h"
#include "support/pulseaudioserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTimer>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// Upper limit for the waits, not a pause: a wait that sees its condition ends at once, so a
// generous limit costs time only when a test is about to fail.
constexpr int kWaitMs = 20000;
// The rate is 48 kHz, so 480 frames last 10 ms. Fall::spanMs() multiplies block counts by 10 and
// relies on this size.
constexpr std::size_t kBlockFrames = 480; // 10 ms

// The peak of each 10 ms block from a frame on (stereo interleaved samples).
std::vector<double> blockPeaks(const std::vector<float>& samples, std::size_t fromFrame)
{
    std::vector<double> peaks;
    // Only whole blocks are measured. With 1000 stereo frames and a start at 0, blocks begin at
    // frames 0 and 480, and the last 40 frames are left out. A start beyond the end gives an empty
    // list.
    for (std::size_t frame = fromFrame; (frame + kBlockFrames) * 2 <= samples.size(); frame += kBlockFrames) {
        double peak = 0;
        // Both channels go into one peak, so a sound left in either channel keeps the block from
        // counting as silent.
        for (std::size_t i = frame * 2; i < (frame + kBlockFrames) * 2; ++i)
            peak = std::max(peak, double(std::abs(samples[i])));
        peaks.push_back(peak);
    }
    return peaks;
}

// How a level fell: the last 10 ms block above 90 % of full, the first one after it from which the
// sound stays below 5 % (a starved machine drops blocks now and then; a dropout is no end of the
// fall), and how many blocks between lay between 10 % and 80 %.
struct Fall {
    // Both values are indices into the list of block peaks. They are equal when the sound never
    // fell silent, which callers test with firstSilent > lastFull before they trust the span.
    std::size_t lastFull = 0;
    std::size_t firstSilent = 0;
    int between = 0;
    // Last full block 12 and first silent block 27 give (27 - 12) * 10 = 150 ms.
    qint64 spanMs() const { return qint64(firstSilent - lastFull) * 10; }
};

Fall fallOf(const std::vector<double>& peaks, double full)
{
    Fall fall;
    for (std::size_t i = 0; i < peaks.size(); ++i)
        if (peaks[i] > 0.9 * full)
            fall.lastFull = i;
    fall.firstSilent = fall.lastFull;
    // Each audible block pushes the end of the fall to just behind itself, so a short gap on the
    // way down does not end the search early.
    for (std::size_t i = fall.lastFull; i < peaks.size(); ++i) {
        if (peaks[i] >= 0.05 * full)
            fall.firstSilent = i + 1;
    }
    // If the last block is still audible, firstSilent has run to the size of the list, which is no
    // block at all. Setting it back to lastFull makes the callers' check fail and keeps the loop
    // below from running.
    if (fall.firstSilent >= peaks.size())
        fall.firstSilent = fall.lastFull; // never fell silent
    for (std::size_t i = fall.lastFull; i < fall.firstSilent; ++i)
        fall.between += peaks[i] < 0.8 * full && peaks[i] > 0.1 * full;
    return fall;
}

// Whether the machine kept pace while a gain shape was heard: the main thread (which starts the
// ramps and ends the item at Out) answered every 60 ms and the sink took its samples at the pace of
// the clock. A starved machine starts a fade late or loses audio in flight at a stop, which says
// nothing of the controller.
class PaceWatch {
public:
    // The most that the audio received between two samples may differ, in either direction, from
    // the time that passed between them.
    static constexpr qint64 kSinkDriftMs = 150;

    // mainThreadGapMs: the longest pause of the main thread that leaves the shape judged (a small
    // share of the ramp or fade watched).
    PaceWatch(const SampleCollector& heard, qint64 mainThreadGapMs) : m_heard(heard), m_gapMs(mainThreadGapMs)
    {
        // The clock starts at 0 together with m_lastMs, and frames heard earlier are taken as
        // already counted, so the first sample() measures only what came after construction.
        m_clock.start();
        m_lastFrames = heard.frames();
    }
    // Compares one turn of the wait loop with the previous one. If 80 ms passed and 2400 frames
    // arrived, 2400 / 48 = 50 ms were heard: the gap is 80 ms and the drift 30 ms. The worst
    // values only grow, so a single bad turn marks the whole watch as out of pace.
    void sample()
    {
        const qint64 now = m_clock.elapsed();
        const std::size_t frames = m_heard.frames();
        // 48 frames make one millisecond at 48 kHz. The subtraction is unsigned, so the
        // collector's frame count must not go backwards while it is being watched.
        const qint64 heardMs = qint64(frames - m_lastFrames) / 48;
        m_worstGapMs = std::max(m_worstGapMs, now - m_lastMs);
        m_worstDriftMs = std::max(m_worstDriftMs, std::abs(heardMs - (now - m_lastMs)));
        m_lastMs = now;
        m_lastFrames = frames;
    }
    // Asked after the waits are over. When it is false the tests skip only their judgement of the
    // shape of a fall and print a warning; their other checks still apply.
    bool keptPace() const { return m_worstGapMs <= m_gapMs && m_worstDriftMs <= kSinkDriftMs; }
    // Waits like waitUntil, sampling the pace on every turn.
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs)
    {
        // The qualified name matters: a plain waitUntil here would find this member function and
        // call itself without end. Sampling inside the condition ties the measured gaps to how
        // often the main thread really gets its turn.
        return kelmar::test::waitUntil([&] {
            sample();
            return condition();
        }, timeoutMs);
    }

private:
    // Held by reference, so the collector must outlive the watch. In the tests it belongs to the
    // rig, which is declared before the watch.
    const SampleCollector& m_heard;
    const qint64 m_gapMs;
    QElapsedTimer m_clock;
    qint64 m_lastMs = 0;
    std::size_t m_lastFrames = 0;
    qint64 m_worstGapMs = 0;
    qint64 m_worstDriftMs = 0;
};

// A seek filter for the BGM player: passes everything until told to refuse seeks.
struct SeekRefusal {
    // The members are static because a pad event function is a plain function pointer that carries
    // no data of its own. The flag is atomic because the test sets it while the pipeline's threads
    // may be running. It is shared by the whole process, so a test that sets it must clear it
    // again.
    static inline std::atomic<bool> refuse{false};
    static inline GstPadEventFunction original = nullptr;
    // Seeks travel upstream, from the sink towards the source, and so enter the filter through its
    // src pad. Returning FALSE there makes the seek fail for the player, while other events go on
    // to the pad's original function.
    static gboolean event(GstPad* pad, GstObject* parent, GstEvent* event)
    {
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK && refuse.load()) {
            // A pad event function owns the event it is given. A refused event is not passed on,
            // so it has to be released here or it would leak.
            gst_event_unref(event);
            return FALSE;
        }
        return original(pad, parent, event);
    }
    static GstElement* make()
    {
        GstElement* filter = gst_element_factory_make("identity", nullptr);
        GstPad* src = gst_element_get_static_pad(filter, "src");
        // The original function must be read before it is replaced. Read afterwards, it would be
        // SeekRefusal::event itself, and each event passed through would recurse without end.
        original = GST_PAD_EVENTFUNC(src);
        gst_pad_set_event_function(src, &SeekRefusal::event);
        // gst_element_get_static_pad returned a reference of our own, which is given back here;
        // the element keeps the pad alive.
        gst_object_unref(src);
        return filter;
    }
};

// An identity filter whose next change from PLAYING to PAUSED fails once it is armed: a player that
// cannot pause.
struct PauseRefusal {
    // A count rather than a flag: set to 1, it fails one pause and lets the next through. A test
    // can read it afterwards to see that the refusal was really used up.
    static inline std::atomic<int> refusals{0};
    // The state change function inherited from identity, stored when the class is initialised.
    // Without the call through it the element would not carry out its other state changes.
    static inline GstStateChangeReturn (*parentChange)(GstElement*, GstStateChange) = nullptr;
    static GstStateChangeReturn change(GstElement* element, GstStateChange transition)
    {
        // Only the step from PLAYING to PAUSED is refused, and only while the count is above zero,
        // so starting, preparing and shutting down work as in a plain identity element.
        if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED && refusals.load() > 0) {
            --refusals;
            return GST_STATE_CHANGE_FAILURE;
        }
        return parentChange(element, transition);
    }
    static GstElement* make()
    {
        // A GType name can be registered only once in a process. The function-local static
        // registers it on the first call and hands the same type to later calls.
        static const GType type = [] {
            // The type of identity is known only at run time, so a sample element is made to ask
            // for it. The new element has a floating reference; ref_sink turns it into an owned
            // one, which the unref then releases.
            GstElement* sample = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("identity", nullptr)));
            const GType parent = G_OBJECT_TYPE(sample);
            gst_object_unref(sample);
            GTypeQuery query;
            g_type_query(parent, &query);
            // The subclass adds no fields, so it takes over the class and instance sizes queried
            // from the parent. Smaller sizes would be refused by GObject or would overrun the
            // parent's data.
            return g_type_register_static_simple(
                parent, "KelmarTestPauseRefusal", guint(query.class_size),
                [](gpointer klass, gpointer) {
                    auto* element = GST_ELEMENT_CLASS(klass);
                    // GObject copies the parent's class structure before it calls this
                    // initialiser, so change_state still points at identity's function here. It
                    // has to be saved before the next line overwrites it.
                    parentChange = element->change_state;
                    element->change_state = &PauseRefusal::change;
                },
                guint(query.instance_size), nullptr, GTypeFlags(0));
        }();
        return GST_ELEMENT(g_object_new(type, nullptr));
    }
};

// A playout rig with the BGM controls shown, plus helpers that look at the same run from three
// sides: the item bound in the model, the state of the player, and what the panel and the messages
// tell the operator. Requests go through the dispatcher, and the ids reported by bgmStateChanged
// collect in bgmItems, so a test can compare the whole history of a run.
class BgmRig : public PlayoutRig {
public:
    explicit BgmRig(const char* sinkFactory = "appsink sync=true") : PlayoutRig({}, sinkFactory)
    {
        // Needed before any request to play: while the controls are hidden, BgmPlay is accepted
        // but loads nothing.
        controller->setBgmControlsVisible(true);
        QObject::connect(&model, &PlaylistModel::bgmStateChanged,
                         [this](qulonglong, qulonglong current) { bgmItems.append(current); });
    }

    BgmPlayoutController& bgm() { return *controller->bgmForTesting(); }
    // The player's own state, which is not always what the panel shows. An item cued without being
    // started is Ready here while the module shows it as paused.
    BgmPlaybackState bgmState() { return player().bgm().state(); }

    int playlist(PlaylistMode mode)
    {
        const int number = model.createPlaylist();
        model.setPlaylistMode(number, mode);
        return number;
    }
    quint64 addTo(int playlist, const QString& path, PlaylistEndMode end,
                  PlaylistMediaType type = PlaylistMediaType::Audio,
                  const std::function<void(PlaylistItemSettings&)>& edit = {})
    {
        // The item's name is the file's base name followed by the number of items already in the
        // playlist, such as tone0 and then tone1. Messages carry that name, so tests can tell rows
        // apart even when they share a file. The edit runs last and may override the settings made
        // by clipDraft.
        PlaylistItemDraft draft = clipDraft(path, end);
        draft.playlistNumber = playlist;
        draft.mediaType = type;
        draft.displayName = QFileInfo(path).baseName() + QString::number(model.itemCount(playlist));
        if (edit)
            edit(draft.settings);
        return add(draft);
    }
    ControllerOperations::Status request(ControllerOperations::Action action, const QVariantList& arguments = {})
    {
        // Invoked says that the action was accepted, not that it had an effect: a play that finds
        // no playable item is Invoked too. Tests therefore check the state or the messages as
        // well.
        return operations.invoke(action, arguments).status;
    }
    bool playingItem(quint64 id, int timeoutMs = kWaitMs)
    {
        // Both conditions are needed. The model names the item as soon as play is requested, while
        // the player is still preparing it, and a playing state alone would not say which item is
        // heard.
        return waitUntil([&] { return model.bgmItemId() == id && bgmState() == BgmPlaybackState::Playing; },
                         timeoutMs);
    }
    // What the BGM module says of its state, as its accessible description holds it.
    bool shows(const char* stateKey)
    {
        QWidget* module = programPanel.findChild<QWidget*>(QStringLiteral("programBgmControlModule"));
        return module && module->accessibleDescription().contains(trId(stateKey));
    }
    bool moduleVisible()
    {
        QWidget* module = programPanel.findChild<QWidget*>(QStringLiteral("programBgmControlModule"));
        // isVisibleTo asks whether the module would be visible if the panel were, so the answer
        // does not depend on the panel being on the screen.
        return module && module->isVisibleTo(&programPanel);
    }
    bool fadeBlinking() { return programPanel.findChild<QTimer*>(QStringLiteral("programBgmFadeBlinkTimer"))->isActive(); }
    int count(const QString& source, const QString& text) const
    {
        // Source and text must both match exactly, so a message with arguments has to be filled in
        // before it is counted.
        int n = 0;
        for (const PostedMessage& m : messages)
            n += m.source == source && m.text == text;
        return n;
    }
    int bgmCount(const char* key) const { return count(QStringLiteral("BGM"), trId(key)); }
    // The limit of 0.4 lies well below the tone at unity gain and well above what a faded or
    // paused BGM leaves, so this also tells that no gain is holding the tone down.
    bool hearsTone() { return waitUntil([&] { return recentPeak() > 0.4; }, kWaitMs); }
    // Whether the last half second heard was silent: longer than a dropout of a loaded machine.
    bool heardSilence()
    {
        const std::vector<float> samples = heard.samples();
        // 24000 frames of two channels are half a second at 48 kHz. With fewer samples the answer
        // is false, so a recording that has barely begun is not taken for silence. The limit of
        // 0.01 corresponds to -40 dB of full scale.
        const std::size_t count = 2 * 24000;
        if (samples.size() < count)
            return false;
        return std::all_of(samples.end() - count, samples.end(), [](float s) { return std::abs(s) < 0.01f; });
    }

    // The ids in the order in which they were reported, with 0 for no item. A run of one item that
    // then stops reads {item, 0}.
    QList<quint64> bgmItems;
};

} // namespace

// The media files are generated once and shared by the tests, while each test that needs a player
// builds a rig of its own, so playlists, fader position and messages do not carry over. Functions
// ending in _data supply the rows for the test of the same name.
class BgmPlayoutTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    // The 8 second tone leaves time to act before it ends by itself. The short tone and the video
    // last 1.2 seconds, for tests that wait for an item to complete.
    QString m_tone, m_shortTone, m_garbage[3], m_still, m_video;

    QString audio(const QString& name, qint64 durationMs)
    {
        GeneratedAudio tone;
        tone.format = AudioFormat::Flac;
        tone.durationMs = durationMs;
        const QString path = m_media.path(name);
        QString error;
        // A failed write gives an empty path, which the check at the end of initTestCase turns
        // into a failure before any test uses it.
        return writeAudio(path, tone, &error) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        // When initTestCase fails, Qt Test does not run the test functions, so they can rely on
        // the player process setup and on all the media being there.
        QVERIFY(initPlayerTestProcess());
        m_tone = audio("tone.flac", 8000);
        m_shortTone = audio("short.flac", 1200);
        m_still = m_media.still();
        GeneratedClip clip;
        clip.durationMs = 1200;
        m_video = m_media.make("video.mp4", clip);
        for (int i = 0; i < 3; ++i) {
            m_garbage[i] = m_media.path(QStringLiteral("broken%1.flac").arg(i));
            // The file exists and can be read but holds nothing to decode. Preparing it fails for
            // a reason other than a missing file, a difference that the skip tests depend on.
            QVERIFY(writeFile(m_garbage[i], QByteArray(4096, 'k')));
        }
        QVERIFY(!m_tone.isEmpty() && !m_shortTone.isEmpty() && !m_still.isEmpty() && !m_video.isEmpty());
    }

    void gainOfTenthsDb_data()
    {
        QTest::addColumn<int>("tenthsDb");
        QTest::addColumn<double>("gain");
        QTest::newRow("-960 is silence") << -960 << 0.0;
        QTest::newRow("below -960") << -2000 << 0.0;
        // One step above the silent limit the formula applies again: 10^(-959 / 200) is about
        // 0.000016, tiny but not zero. Silence is a case of its own and not just the end of the
        // curve.
        QTest::newRow("-959 is not") << -959 << std::pow(10.0, -959 / 200.0);
        QTest::newRow("unity") << 0 << 1.0;
        QTest::newRow("+6 dB") << 60 << std::pow(10.0, 0.3);
    }
    void gainOfTenthsDb()
    {
        QFETCH(int, tenthsDb);
        QFETCH(double, gain);
        // For doubles QCOMPARE allows a small relative difference, but against 0.0 this leaves no
        // room, so the two silent rows demand a gain of exactly zero.
        QCOMPARE(tenthsDbToGain(tenthsDb), gain);
    }

    void signalIndicatorHolds_data()
    {
        QTest::addColumn<double>("peakDb");
        QTest::addColumn<bool>("clipped");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("clipShown");
        QTest::newRow("silence") << -60.0 << false << qint64(0) << false << false;
        QTest::newRow("signal at once") << -20.0 << false << qint64(0) << true << false;
        QTest::newRow("signal 249 ms on") << -20.0 << false << qint64(249) << true << false;
        QTest::newRow("signal gone at 250 ms") << -20.0 << false << qint64(250) << false << false;
        // The two indicators expire separately. At 499 ms the signal, held for 250 ms, is already
        // off while the clip is still shown; both limits are exclusive, as the rows at exactly 250
        // and 500 ms show.
        QTest::newRow("clip 499 ms on") << 0.0 << true << qint64(499) << false << true;
        QTest::newRow("clip gone at 500 ms") << 0.0 << true << qint64(500) << false << false;
    }
    void signalIndicatorHolds()
    {
        QFETCH(double, peakDb);
        QFETCH(bool, clipped);
        QFETCH(qint64, after);
        QFETCH(bool, active);
        QFETCH(bool, clipShown);
        BgmSignalHold hold;
        // Only one of the two levels carries the peak and the other stays at -60 dB, so one of
        // them is enough to light the indicator. The time is passed in as a number: an observation
        // at 1000 is asked about at 1249 or 1250 without any waiting.
        hold.observe(1000, -60.0, peakDb, clipped);
        QCOMPARE(hold.active(1000 + after), active);
        QCOMPARE(hold.clipped(1000 + after), clipShown);
    }

    // The start item: the selected playable item, else the active playlist's, else the first BGM
    // playlist's first playable item; stills, offline and converting items are passed over.
    void playPicksTheStartItem_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("expected");
        QTest::newRow("selected BGM item, not the first") << "second" << "second";
        QTest::newRow("standard item selected, active playlist BGM") << "standard-active-bgm" << "active";
        QTest::newRow("standard item selected, first BGM playlist") << "standard" << "first";
    }
    void playPicksTheStartItem()
    {
        QFETCH(QString, selection);
        QFETCH(QString, expected);
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        const quint64 standard = rig.addTo(1, m_tone, PlaylistEndMode::Stop, PlaylistMediaType::Video);
        const int first = rig.playlist(PlaylistMode::Bgm);
        // A still, an offline item and a converting item stand ahead of the first playable one, so
        // the expected first item is the fourth row. Taking the first row, or checking for only
        // one of the three obstacles, would fail here.
        rig.addTo(first, m_still, PlaylistEndMode::Next, PlaylistMediaType::StillImage);
        const quint64 offline = rig.addTo(first, m_tone, PlaylistEndMode::Next);
        rig.model.markMediaOffline(offline);
        // Built by hand because addTo offers no way to set the conversion state, which belongs to
        // the draft and not to the settings that its edit function sees.
        PlaylistItemDraft converting = clipDraft(m_shortTone, PlaylistEndMode::Next);
        converting.playlistNumber = first;
        converting.mediaType = PlaylistMediaType::Audio;
        converting.conversionState = PlaylistItemConversionState{1, 0};
        QVERIFY(rig.add(converting));
        const quint64 firstPlayable = rig.addTo(first, m_shortTone, PlaylistEndMode::Next);
        const quint64 second = rig.addTo(first, m_shortTone, PlaylistEndMode::Next);
        // A second BGM playlist, created after the first, separates the two fallbacks: the active
        // playlist's item is this one, while the first BGM playlist leads to another.
        const int other = rig.playlist(PlaylistMode::Bgm);
        const quint64 activeItem = rig.addTo(other, m_shortTone, PlaylistEndMode::Next);
        // Offline goes with the media path: the standard item on the same file is never cued either.
        QVERIFY(rig.model.isItemOffline(offline) && rig.model.isItemOffline(standard));

        if (selection == "second") {
            QVERIFY(rig.model.setActivePlaylist(first));
            QCOMPARE(rig.select(second), ControllerOperations::Invoked);
        } else {
            // The standard item is selected while its own playlist is active, and only then may
            // the active playlist change. That leaves a selection that cannot be used as BGM, so
            // the choice has to fall back to a playlist.
            QVERIFY(rig.model.setActivePlaylist(1));
            QCOMPARE(rig.select(standard), ControllerOperations::Invoked);
            if (selection == "standard-active-bgm")
                QVERIFY(rig.model.setActivePlaylist(other));
        }
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        const quint64 wanted = expected == "second" ? second : expected == "active" ? activeItem : firstPlayable;
        // Checked without a wait: the item is bound to the model within the request itself, before
        // the player has it ready.
        QCOMPARE(rig.model.bgmItemId(), wanted);
        QVERIFY(rig.playingItem(wanted));
        QCOMPARE(rig.controller->bgmPlaylistNumber(), rig.model.item(wanted)->playlistNumber);
        QVERIFY(rig.shows("program.bgm.state.playing"));
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messageList()));
    }

    void playWithoutABgmPlaylistLoadsNothing()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        const quint64 standard = rig.addTo(1, m_tone, PlaylistEndMode::Stop);
        QCOMPARE(rig.select(standard), ControllerOperations::Invoked);
        // Selecting the standard item also cues it for the program. Whether that cue succeeds does
        // not matter here, but it has to be settled before the BGM request so that its result does
        // not arrive in the middle of the checks.
        QVERIFY(rig.cueReady(standard) || rig.cueFailed(standard, 1));
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QCOMPARE(rig.bgmCount("program.bgm.no_playable_item"), 1);
        QVERIFY(rig.bgmItems.isEmpty());
        QCOMPARE(rig.bgmState(), BgmPlaybackState::Empty);
        QVERIFY(!rig.controller->isBgmActive());
    }

    // NEXT wraps past a still back to the first row; a lone item plays again; STOP after a pass
    // clears the model's BGM item and leaves the item named, stopped.
    void nextWrapsAndStopEndsTheRun()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        LogCapture log;
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 a = rig.addTo(bgm, m_shortTone, PlaylistEndMode::Next);
        const quint64 b = rig.addTo(bgm, m_video, PlaylistEndMode::Next, PlaylistMediaType::Video);
        rig.addTo(bgm, m_still, PlaylistEndMode::Next, PlaylistMediaType::StillImage);
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.select(a), ControllerOperations::Invoked);
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        // The short tone and the video each end after 1.2 seconds, so three bindings come without
        // any further request. The still is the last row, so going from b back to a shows both the
        // skip and the wrap.
        QVERIFY(waitUntil([&] { return rig.bgmItems.size() >= 3; }, 30000));
        QCOMPARE(rig.bgmItems.mid(0, 3), (QList<quint64>{a, b, a}));
        // A lone item plays over and over.
        QVERIFY(rig.model.removeItem(b));
        const int passes = log.lines(QStringLiteral("AUTO BGM completion")).size();
        // Two more completions are needed. The first may only be the end of a pass already under
        // way, while the second can come only if the item started again by itself.
        QVERIFY(waitUntil([&] { return log.lines(QStringLiteral("AUTO BGM completion")).size() >= passes + 2; },
                          30000));
        QVERIFY(rig.playingItem(a));

        // The end mode is changed while the item plays and takes effect at its next completion,
        // which makes that pass the last.
        QVERIFY(rig.change(a, [](PlaylistItemSettings& s) { s.endMode = PlaylistEndMode::Stop; }));
        QVERIFY(waitUntil([&] { return rig.model.bgmItemId() == 0; }, 30000));
        // The run has ended for the model, but the player still holds the item at its In point.
        // That is why the panel can go on naming it.
        QCOMPARE(rig.bgmState(), BgmPlaybackState::StoppedAtIn);
        QVERIFY(rig.shows("program.bgm.state.stopped"));
        QVERIFY(rig.programPanel.findChild<QWidget*>(QStringLiteral("programBgmItemLabel"))->property("text")
                    .toString()
                    .contains(rig.model.item(a)->displayName));
        QCOMPARE(rig.controller->bgmPlaylistNumber(), 0);
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messageList()));
    }

    void gotoThatCannotBeTakenStops_data()
    {
        QTest::addColumn<bool>("standardTarget");
        QTest::newRow("target in a standard playlist") << true;
        QTest::newRow("target missing") << false;
    }
    void gotoThatCannotBeTakenStops()
    {
        QFETCH(bool, standardTarget);
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        const quint64 standard = rig.addTo(1, m_shortTone, PlaylistEndMode::Stop);
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 gone = rig.addTo(bgm, m_shortTone, PlaylistEndMode::Stop);
        const quint64 item = rig.addTo(bgm, m_shortTone, PlaylistEndMode::Goto);
        // The target is set in a later change because it needs the id of an item already in the
        // model. The missing target is removed only after that, so the item has been given the id
        // of something that is then gone.
        QVERIFY(rig.change(item, [&](PlaylistItemSettings& s) {
            s.endMode = PlaylistEndMode::Goto;
            s.gotoTargetItemId = standardTarget ? standard : gone;
        }));
        if (!standardTarget)
            QVERIFY(rig.model.removeItem(gone));
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.select(item), ControllerOperations::Invoked);
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QVERIFY(rig.playingItem(item));
        QVERIFY(waitUntil([&] { return rig.model.bgmItemId() == 0; }, 30000));
        QCOMPARE(rig.bgmCount("program.bgm.transition_failed"), 1);
        // The history goes straight from the item to 0, so neither kind of target was bound as
        // BGM, not even for a moment.
        QCOMPARE(rig.bgmItems, (QList<quint64>{item, 0}));
    }

    // Three items that fail to prepare: three skips, then one stop with no playable item.
    void itemsThatFailToPrepareAreSkippedOnce()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        QList<quint64> broken;
        for (const QString& path : m_garbage)
            broken << rig.addTo(bgm, path, PlaylistEndMode::Next);
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        // Nothing is selected, so the run starts at the first row of the active playlist and moves
        // on at each failure, until the round finds nothing left to try.
        QVERIFY(waitUntil([&] { return rig.bgmCount("program.bgm.no_playable_item") == 1; }, 30000));
        for (quint64 id : broken)
            QCOMPARE(rig.count(QStringLiteral("BGM"),
                               trId("program.bgm.item_skipped").arg(rig.model.item(id)->displayName)),
                     1);
        QCOMPARE(rig.model.bgmItemId(), quint64(0));
        // Each item is bound once, in playlist order, and then the run ends. A second round
        // through the playlist would add further ids, and skipping without an end would never
        // reach the 0.
        QCOMPARE(rig.bgmItems, (QList<quint64>{broken[0], broken[1], broken[2], 0}));
        for (quint64 id : broken)
            QVERIFY(!rig.model.isItemOffline(id)); // broken, not missing
    }

    void missingFileIsMarkedOfflineAndSkipped()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        const QString missing = m_media.path("missing.flac");
        // A copy, because the file is going to be deleted and the short tone is shared with the
        // other tests.
        QVERIFY(QFile::copy(m_shortTone, missing));
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 gone = rig.addTo(bgm, missing, PlaylistEndMode::Next);
        const quint64 good = rig.addTo(bgm, m_tone, PlaylistEndMode::Stop);
        // Deleted only after the item was added, so the model takes in an item with an existing
        // file and the loss is discovered on the way to playback.
        QVERIFY(QFile::remove(missing));
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        // Twice the usual limit, since the failure of the first item and the preparation of the
        // second both have to fit into it.
        QVERIFY(rig.playingItem(good, 40000));
        QVERIFY(rig.model.isItemOffline(gone));
        QCOMPARE(rig.count(QStringLiteral("BGM"), trId("program.bgm.item_skipped").arg(rig.model.item(gone)->displayName)),
                 1);
    }

    // A pause while the item prepares cues it paused, and the next play fades it in; an item whose
    // start mode is pause is cued paused too; play after a stop picks the start item again.
    void cuedPausedStartsAndPlayAfterStopPicksAgain_data()
    {
        QTest::addColumn<bool>("pauseStartMode");
        QTest::newRow("pause while preparing") << false;
        QTest::newRow("pause start mode") << true;
    }
    void cuedPausedStartsAndPlayAfterStopPicksAgain()
    {
        QFETCH(bool, pauseStartMode);
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 first = rig.addTo(bgm, m_tone, PlaylistEndMode::Stop, PlaylistMediaType::Audio,
                                        [&](PlaylistItemSettings& s) {
                                            s.fadeIn = {true, 2000};
                                            s.startMode = pauseStartMode ? PlaylistStartMode::Pause
                                                                         : PlaylistStartMode::Play;
                                        });
        const quint64 other = rig.addTo(bgm, m_tone, PlaylistEndMode::Stop);
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.select(first), ControllerOperations::Invoked);
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        // In this row the start mode is play, so the pause must come from the operator. It follows
        // the play request without any wait between, so that it meets the item while it is still
        // being prepared.
        if (!pauseStartMode) {
            QCOMPARE(rig.bgmState(), BgmPlaybackState::Preparing);
            QCOMPARE(rig.request(ControllerOperations::BgmPause), ControllerOperations::Invoked);
        }
        QVERIFY(waitUntil([&] { return rig.shows("program.bgm.state.paused"); }, kWaitMs));
        // Ready and not Paused: the item is cued but has never run, although the module shows the
        // same text for both. The item stays bound, so the next play starts this one instead of
        // choosing again.
        QCOMPARE(rig.bgmState(), BgmPlaybackState::Ready);
        QCOMPARE(rig.model.bgmItemId(), first);
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QVERIFY(rig.playingItem(first));
        // The fade belongs to the start of the sound, not to the cueing. It has its full 2000 ms
        // when play comes, however long the item waited.
        QVERIFY(rig.bgm().isItemFadeRunningForTesting());
        QCOMPARE(rig.bgm().itemFadeDurationMsForTesting(), 2000);

        QCOMPARE(rig.request(ControllerOperations::BgmStop), ControllerOperations::Invoked);
        // The item was playing, so the stop runs over a ramp and the model lets go of the item
        // only at its end. The selection changes after that, and the next play follows the new
        // selection instead of resuming the stopped item.
        QVERIFY(waitUntil([&] { return rig.model.bgmItemId() == 0; }, kWaitMs));
        QCOMPARE(rig.select(other), ControllerOperations::Invoked);
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QCOMPARE(rig.model.bgmItemId(), other);
        QVERIFY(rig.playingItem(other));
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messageList()));
    }

    // An Out point ends the item there; REPEAT seeks back to In, fades in again and counts each pass
    // once; PAUSE holds the item.
    void completionAtOutRepeatAndPause()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        LogCapture log;
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 item = rig.addTo(bgm, m_tone, PlaylistEndMode::Repeat, PlaylistMediaType::Audio,
                                       [](PlaylistItemSettings& s) {
                                           s.inPointMs = 300;
                                           s.outPointMs = 1300;
                                           s.repeatCount = 3; // three passes in all
                                           s.repeatEndMode = PlaylistRepeatEndMode::Pause;
                                           s.fadeIn = {true, 300};
                                       });
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QVERIFY(rig.playingItem(item));
        QElapsedTimer clock;
        clock.start();
        QList<qint64> passEnds;
        QList<double> gainsAfterRepeat;
        qint64 furthest = 0;
        // The log line of each completion is the record of the passes. All the passes belong to
        // the same item, so the id bound in the model cannot tell them apart.
        const QString prefix = QStringLiteral("AUTO BGM completion item= %1").arg(item);
        // Each turn of the wait notes the time of the log lines that are new since the last turn.
        // After a repeat it also reads the fade gain, and it keeps the furthest position seen.
        QVERIFY(waitUntil([&] {
            const QStringList lines = log.lines(prefix);
            while (passEnds.size() < lines.size()) {
                passEnds << clock.elapsed();
                if (lines.at(passEnds.size() - 1).endsWith(QLatin1String("endMode= 2")))
                    gainsAfterRepeat << rig.bgm().itemFadeGainForTesting();
            }
            furthest = std::max(furthest, rig.player().bgmPositionMs());
            return lines.size() >= 3;
        }, 30000));
        // Out is at 1300 ms and 150 ms are allowed on top, for the time between reaching Out and
        // the controller noticing it.
        QVERIFY2(furthest <= 1450, qPrintable(QString::number(furthest))); // never far past Out
        QStringList modes;
        // The last two fields split at spaces are the text endMode= and its number, for example
        // "endMode= 2". The expected list is two repeats and then the pause that ends the series.
        for (const QString& line : log.lines(prefix))
            modes << line.section(QLatin1Char(' '), -2);
        QCOMPARE(modes, (QStringList{"endMode= 2", "endMode= 2", "endMode= 1"}));
        // Each pass runs from In to Out: one second, never a second completion at the seek.
        for (int i = 1; i < passEnds.size(); ++i)
            QVERIFY2(passEnds[i] - passEnds[i - 1] >= 700, qPrintable(QString::number(passEnds[i] - passEnds[i - 1])));
        // The 300 ms fade-in has only just started again when the gain is read. Without a new fade
        // on repeat the gain would still stand at 1.
        for (double gain : gainsAfterRepeat)
            QVERIFY2(gain < 0.9, qPrintable(QString::number(gain)));
        // PAUSE holds: paused at Out, item still bound, no further completion.
        QVERIFY(waitUntil([&] { return rig.bgmState() == BgmPlaybackState::Paused; }, kWaitMs));
        QVERIFY(rig.shows("program.bgm.state.paused"));
        QCOMPARE(rig.model.bgmItemId(), item);
        const int settled = log.lines(prefix).size();
        // The position stays at Out during the pause. Further polls see the condition for a
        // completion again and must not count it a second time.
        for (int i = 0; i < 5; ++i)
            rig.controller->pollForTesting();
        QCOMPARE(log.lines(prefix).size(), settled);
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messageList()));
    }

    // A stop while playing falls over the 150 ms ramp; a stop while paused ends at once.
    void stopRampsWhilePlayingAndIsImmediateWhilePaused()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        rig.listenToProgram();
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 item = rig.addTo(bgm, m_tone, PlaylistEndMode::Stop);
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QVERIFY(rig.playingItem(item));
        QVERIFY(rig.hearsTone());
        // The level before the stop is the reference for the fall, and the frame count taken next
        // marks where the analysis begins. Both must be read before the request.
        const double full = rig.recentPeak();
        const std::size_t at = rig.heard.frames();
        PaceWatch pace(rig.heard, 60);
        QElapsedTimer stopping;
        stopping.start();
        QCOMPARE(rig.request(ControllerOperations::BgmStop), ControllerOperations::Invoked);
        QVERIFY(rig.bgm().isTransportRampRunningForTesting());
        QCOMPARE(rig.model.bgmItemId(), item); // still stopping
        QVERIFY(pace.waitUntil([&] { return rig.model.bgmItemId() == 0; }));
        // 140 instead of 150 leaves a little room for timer rounding. The item remains bound
        // during the ramp, so the moment it is released shows how long the stop took.
        QVERIFY2(stopping.elapsed() >= 140, qPrintable(QString::number(stopping.elapsed())));
        // The sink hears the output some way behind: wait until it has heard the fall.
        QVERIFY(pace.waitUntil([&] { return rig.heardSilence(); }));
        const std::vector<double> peaks = blockPeaks(rig.heard.samples(), at);
        const Fall fall = fallOf(peaks, full);
        QVERIFY2(fall.firstSilent > fall.lastFull, "the sound never fell silent");
        // No hard cut: the fall takes most of the ramp, with levels between on the way down.
        if (pace.keptPace()) {
            // A hard cut would go from full to silent within one or two blocks, 10 to 20 ms, with
            // hardly a level between. The limits ask for less than the nominal ramp, since the 90
            // % and 5 % marks leave out its ends.
            QVERIFY2(fall.spanMs() >= 80, qPrintable(QString::number(fall.spanMs())));
            QVERIFY2(fall.between >= 4, qPrintable(QString::number(fall.between)));
        } else {
            qWarning("the machine did not keep pace: the shape of the stop ramp is not judged");
        }

        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QVERIFY(rig.playingItem(item));
        QCOMPARE(rig.request(ControllerOperations::BgmPause), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] { return rig.bgmState() == BgmPlaybackState::Paused; }, kWaitMs));
        QVERIFY(rig.shows("program.bgm.state.paused"));
        QCOMPARE(rig.request(ControllerOperations::BgmStop), ControllerOperations::Invoked);
        // No wait here: nothing is audible while paused, so there is nothing to ramp down and the
        // item is released within the request.
        QCOMPARE(rig.model.bgmItemId(), quint64(0));
        QVERIFY(!rig.bgm().isTransportRampRunningForTesting());
        QCOMPARE(rig.bgmState(), BgmPlaybackState::StoppedAtIn);
    }

    // Fader fades: durations clamped to 100..60000 ms; a fade-in during a pause ramp folds the
    // transport gain into the fader and drops the pause; moving the fader stops a fade.
    void faderFades()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        rig.listenToProgram();
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 item = rig.addTo(bgm, m_tone, PlaylistEndMode::Stop);
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QVERIFY(rig.playingItem(item));
        // The start has a ramp of its own. Waiting for it to end puts the transport gain at 1, so
        // that only the fader moves in what follows.
        QVERIFY(waitUntil([&] { return !rig.bgm().isTransportRampRunningForTesting(); }));

        // Pairs of the duration asked for and the one applied. Zero is a valid request and becomes
        // 100 ms, whereas a negative duration is refused as an argument. The fades also follow one
        // another without a stop, so each one takes over from a running fade.
        const QList<QPair<qlonglong, int>> durations{{50, 100}, {120000, 60000}, {2500, 2500}, {0, 100}};
        for (const auto& [asked, applied] : durations) {
            QCOMPARE(rig.request(ControllerOperations::BgmFadeOut, {asked}), ControllerOperations::Invoked);
            QCOMPARE(rig.bgm().faderFadeDurationMsForTesting(), applied);
            QVERIFY(rig.bgm().isFaderFadeRunningForTesting());
            QVERIFY(rig.fadeBlinking());
        }
        // The fader moved on the panel stops the fade where it stands.
        QCOMPARE(rig.request(ControllerOperations::SetBgmVolume, {-60}), ControllerOperations::Invoked);
        QVERIFY(!rig.bgm().isFaderFadeRunningForTesting());
        QVERIFY(!rig.fadeBlinking());
        QVERIFY(std::abs(rig.bgm().faderVolumeForTesting() - rig.programPanel.bgmVolume()) < 1e-9);
        QVERIFY(std::abs(rig.bgm().faderVolumeForTesting() - std::pow(10.0, -0.3)) < 0.01);
        // Back to unity, because the loop below waits until the tone is heard at more than 0.4 of
        // full scale.
        QCOMPARE(rig.request(ControllerOperations::SetBgmVolume, {0}), ControllerOperations::Invoked);

        // Fade-in during the pause ramp: no jump, the pause is dropped. A starved main thread may
        // step over the middle of the 150 ms ramp and pause: then it plays and pauses again.
        const auto midRamp = [&] {
            const double gain = rig.bgm().transportGainForTesting();
            return rig.bgm().isTransportRampRunningForTesting() && gain < 0.8 && gain > 0.1;
        };
        bool caught = false;
        for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
            QVERIFY(rig.hearsTone());
            QCOMPARE(rig.request(ControllerOperations::BgmPause), ControllerOperations::Invoked);
            QVERIFY(waitUntil([&] { return midRamp() || rig.bgmState() == BgmPlaybackState::Paused; }, kWaitMs));
            // The wait ends either in the middle of the ramp or with the pause complete, so the
            // condition is asked again to learn which of the two it was.
            caught = midRamp();
            if (caught)
                break;
            QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
            // Waits for the ramp up to finish as well, so that the next attempt starts its pause
            // from the full transport gain and has the whole ramp to be caught in.
            QVERIFY(waitUntil([&] {
                return rig.bgmState() == BgmPlaybackState::Playing && !rig.bgm().isTransportRampRunningForTesting();
            }, kWaitMs));
        }
        QVERIFY2(caught, "the pause ramp was never seen half way");
        // What is heard is the product of the two gains. With the fader at 1.0 and the transport
        // at 0.6 it is 0.6; after the takeover the transport stands at 1.0 and the fader at about
        // 0.6, so the level does not jump.
        const double before = rig.bgm().faderVolumeForTesting() * rig.bgm().transportGainForTesting();
        QCOMPARE(rig.request(ControllerOperations::BgmFadeIn, {qlonglong(3000)}), ControllerOperations::Invoked);
        QVERIFY(!rig.bgm().isTransportRampRunningForTesting());
        // Zero means that no action is waiting for the end of a ramp. A pause left pending would
        // stop the music in the middle of the fade-in.
        QCOMPARE(rig.bgm().pendingTransportActionForTesting(), 0);
        QCOMPARE(rig.bgm().transportGainForTesting(), 1.0);
        QVERIFY(std::abs(rig.bgm().faderVolumeForTesting() - before) < 0.05);
        QVERIFY(std::abs(rig.programPanel.bgmVolume() - rig.bgm().faderVolumeForTesting()) < 0.02);
        QVERIFY(waitUntil([&] { return !rig.bgm().isFaderFadeRunningForTesting(); }, kWaitMs));
        QCOMPARE(rig.bgmState(), BgmPlaybackState::Playing);
        QCOMPARE(rig.bgm().faderVolumeForTesting(), 1.0);
        QVERIFY(rig.hearsTone());
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messageList()));
    }

    // A fade that takes over from one half way starts where the fader stands: the animation keeps
    // the old fade's time when stopped, and new values set at that time would show a jump first.
    void aFadeOverAFadeStartsWhereItStands()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 item = rig.addTo(bgm, m_tone, PlaylistEndMode::Stop);
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QVERIFY(rig.playingItem(item));
        QVERIFY(waitUntil([&] { return !rig.bgm().isTransportRampRunningForTesting(); }));
        QCOMPARE(rig.request(ControllerOperations::BgmFadeOut, {qlonglong(4000)}), ControllerOperations::Invoked);
        // The fade-out must still be running when the next one takes over, and 4 seconds leave
        // time to catch it after it has fallen below 0.75.
        QVERIFY(waitUntil([&] { return rig.bgm().faderVolumeForTesting() < 0.75; }, kWaitMs));
        QVERIFY(rig.bgm().isFaderFadeRunningForTesting());

        // Attached just before the request, the spy records the values that the animation reports
        // while it is being set up again. A brief jump would be gone by the time the volume is
        // read, but it stays in this list.
        QSignalSpy shown(rig.bgm().faderAnimationForTesting(), &QVariantAnimation::valueChanged);
        const double standing = rig.bgm().faderVolumeForTesting();
        QCOMPARE(rig.request(ControllerOperations::BgmFadeIn, {qlonglong(200)}), ControllerOperations::Invoked);
        QCOMPARE(rig.bgm().faderVolumeForTesting(), standing);
        // The new fade rises, so no reported value may lie below the starting level, apart from a
        // tiny rounding allowance.
        for (const QList<QVariant>& value : shown)
            QVERIFY2(value.at(0).toDouble() >= standing - 1e-6,
                     qPrintable(QStringLiteral("%1 shown after %2").arg(value.at(0).toDouble()).arg(standing)));
        QVERIFY(waitUntil([&] { return !rig.bgm().isFaderFadeRunningForTesting(); }, kWaitMs));
        QCOMPARE(rig.bgm().faderVolumeForTesting(), 1.0);
    }

    // The item's own gains: -960 is silent whatever the other gains are; a fade-out ends at the Out
    // point, heard as a fall of more than a second, not a cut at the pause.
    void itemVolumeAndFadeOut_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("fade-out to Out") << false;
        QTest::newRow("nominal -960") << true;
    }
    void itemVolumeAndFadeOut()
    {
        QFETCH(bool, silent);
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        rig.listenToProgram();
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 item = rig.addTo(bgm, m_tone, PlaylistEndMode::Pause, PlaylistMediaType::Audio,
                                       [&](PlaylistItemSettings& s) {
                                           // With Out at 3000 ms and a fade of 1500 ms, the
                                           // fade-out is due to begin at 1500 ms. The item then
                                           // pauses at Out, which would be heard as a cut if the
                                           // fade had not finished.
                                           s.outPointMs = 3000;
                                           s.fadeOut = {!silent, 1500};
                                           s.nominalVolumeTenthsDb = silent ? -960 : 0;
                                       });
        QVERIFY(rig.model.setActivePlaylist(bgm));
        // Taken before the item starts, so the recording holds the whole item, including its level
        // before the fade.
        const std::size_t from = rig.heard.frames();
        PaceWatch pace(rig.heard, 200);
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QVERIFY(pace.waitUntil([&] { return rig.model.bgmItemId() == item && rig.bgmState() == BgmPlaybackState::Playing; }));
        if (silent) {
            // After a second of playing, the transport and the fader both stand at unity and the
            // input meter shows the tone. The silence at the output can then come only from the
            // item's own volume.
            QVERIFY(waitUntil([&] { return rig.player().bgmPositionMs() > 1000; }, kWaitMs));
            QCOMPARE(rig.bgm().transportGainForTesting(), 1.0);
            QCOMPARE(rig.bgm().faderVolumeForTesting(), 1.0);
            QVERIFY(rig.player().programAudioLevels().bgmInputMeter().leftDb > -20.0); // the tone is there before the item gain
        } else {
            QVERIFY(pace.waitUntil([&] { return rig.bgm().isItemFadeRunningForTesting(); }));
            const int fadeMs = rig.bgm().itemFadeDurationMsForTesting();
            // The fade may be up to 200 ms shorter than the 1500 set, because it has to end at Out
            // even when it was started a little late. It must never be longer, or the pause would
            // cut it off.
            QVERIFY2(fadeMs <= 1500 && fadeMs >= 1300, qPrintable(QString::number(fadeMs)));
        }
        QVERIFY(pace.waitUntil([&] { return rig.bgmState() == BgmPlaybackState::Paused; }));
        if (!silent)
            QVERIFY2(rig.bgm().itemFadeGainForTesting() < 0.05,
                     qPrintable(QString::number(rig.bgm().itemFadeGainForTesting())));
        // The sink hears the output some way behind: wait until it has heard the item (the tone, or
        // three seconds of the silent one), then for silence after the pause.
        const auto heardLoud = [&] {
            const std::vector<double> peaks = blockPeaks(rig.heard.samples(), from);
            return std::any_of(peaks.begin(), peaks.end(), [](double peak) { return peak > 0.4; });
        };
        // Waiting for silence alone could succeed on the silence that came before the item reached
        // the sink. Hearing the item first makes the silence that follows the one after the pause.
        QVERIFY(pace.waitUntil([&] { return silent ? rig.heard.frames() > from + 3 * 48000 : heardLoud(); }));
        QVERIFY(pace.waitUntil([&] { return rig.heardSilence(); }));
        const std::vector<double> peaks = blockPeaks(rig.heard.samples(), from);
        QVERIFY(!peaks.empty());
        const double full = *std::max_element(peaks.begin(), peaks.end());
        if (silent) {
            // A limit of 0.001 is -60 dB of full scale, far below the limit used by heardSilence,
            // and it applies to the loudest block of the whole recording.
            QVERIFY2(full < 0.001, qPrintable(QString::number(full)));
            return;
        }
        QVERIFY2(full > 0.4, qPrintable(QString::number(full)));
        const Fall fall = fallOf(peaks, full);
        QVERIFY2(fall.firstSilent > fall.lastFull, "the sound never fell silent");
        if (pace.keptPace())
            QVERIFY2(fall.spanMs() >= 1000, qPrintable(QString::number(fall.spanMs())));
        else
            qWarning("the machine did not keep pace: the shape of the fade-out is not judged");
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messageList()));
    }

    // Guards through the dispatcher, and the BGM controls shown and hidden. A fade that is refused
    // tells the operator why, once for each request.
    void guardsAndControls()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        using Ops = ControllerOperations;
        // The arguments are checked before the state: a negative duration is invalid even though
        // nothing is playing, while a valid one gets as far as the check for a playing item and is
        // rejected there.
        QCOMPARE(rig.request(Ops::BgmFadeIn, {qlonglong(-1)}), Ops::InvalidArguments);
        QCOMPARE(rig.request(Ops::BgmFadeIn, {qlonglong(1000)}), Ops::Rejected);
        QTRY_COMPARE(rig.bgmCount("program.bgm.fade_not_playing"), 1);
        // The duration has to be a qlonglong, and a plain int of the same value is refused.
        // Missing and surplus arguments are refused in the same way in the next two requests.
        QCOMPARE(rig.request(Ops::BgmFadeIn, {1000}), Ops::InvalidArguments);
        QCOMPARE(rig.request(Ops::BgmFadeOut, {}), Ops::InvalidArguments);
        QCOMPARE(rig.request(Ops::BgmPlay, {true}), Ops::InvalidArguments);
        QCOMPARE(rig.request(Ops::BgmFadeInConfigured), Ops::Rejected); // the ITEM fader is shown
        QTRY_COMPARE(rig.bgmCount("program.bgm.fade_needs_bgm_fader"), 1);
        // Six requests were refused but only two messages came: invalid arguments are reported
        // through the status alone, and a rejection by state also tells the operator.
        QTRY_COMPARE(rig.messages.size(), 2);
        rig.messages.clear();

        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 item = rig.addTo(bgm, m_tone, PlaylistEndMode::Stop);
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QVERIFY(rig.moduleVisible());
        rig.controller->setBgmControlsVisible(false);
        QVERIFY(!rig.moduleVisible());
        // With the controls hidden, play is accepted but loads nothing and says nothing, in
        // contrast to the fade below, which is rejected with a reason.
        QCOMPARE(rig.request(Ops::BgmPlay), Ops::Invoked);
        QCOMPARE(rig.model.bgmItemId(), quint64(0));
        QVERIFY(rig.messages.isEmpty());

        QCOMPARE(rig.request(Ops::BgmFadeOutConfigured), Ops::Rejected);
        QTRY_COMPARE(rig.bgmCount("program.bgm.fade_needs_controls"), 1);
        rig.messages.clear();

        rig.controller->setBgmControlsVisible(true);
        rig.programPanel.findChild<QPushButton*>(QStringLiteral("programBgmPlayButton"))->click();
        QVERIFY(rig.playingItem(item));
        QCOMPARE(rig.request(Ops::BgmFadeIn, {qlonglong(-1)}), Ops::InvalidArguments);
        QCOMPARE(rig.request(Ops::BgmFadeOutConfigured), Ops::Rejected); // playing, the ITEM fader shown
        QTRY_COMPARE(rig.bgmCount("program.bgm.fade_needs_bgm_fader"), 1);
        // Switches the panel from the ITEM fader to the BGM fader. The configured fades need this
        // and then take their duration from the panel, while BgmFadeOut carries its own.
        rig.programPanel.findChild<QPushButton*>(QStringLiteral("programBgmFaderButton"))->click();
        QVERIFY(rig.programPanel.isBgmFaderModeActive());
        QCOMPARE(rig.request(Ops::BgmFadeOutConfigured), Ops::Invoked);
        QCOMPARE(rig.bgm().faderFadeDurationMsForTesting(), int(rig.programPanel.bgmFadeOutDurationMs()));
        // Setting the volume ends the running fade and puts the fader back at unity before the
        // next part.
        QCOMPARE(rig.request(Ops::SetBgmVolume, {0}), Ops::Invoked);

        // Hidden while playing: one warning, the module stays until the stop; play and fade-in do
        // nothing, pause, fade-out and stop still work.
        rig.controller->setBgmControlsVisible(false);
        // Hidden a second time on purpose: the warning must not be repeated. The count is checked
        // here and once more at the end of the test, after the stop has carried out the hiding.
        rig.controller->setBgmControlsVisible(false);
        QTRY_COMPARE(rig.bgmCount("program.bgm.hide_after_stop"), 1);
        QVERIFY(rig.moduleVisible());
        QCOMPARE(rig.request(Ops::BgmFadeIn, {qlonglong(1000)}), Ops::Rejected);
        QTRY_COMPARE(rig.bgmCount("program.bgm.fade_needs_controls"), 1);
        QCOMPARE(rig.request(Ops::BgmFadeOut, {qlonglong(1000)}), Ops::Invoked);
        QCOMPARE(rig.request(Ops::BgmPause), Ops::Invoked);
        QVERIFY(waitUntil([&] { return rig.bgmState() == BgmPlaybackState::Paused; }, kWaitMs));
        // Accepted but without effect, so the state is still Paused right after it. The stop that
        // follows then needs no ramp, which is why the item and the module can be checked at once.
        QCOMPARE(rig.request(Ops::BgmPlay), Ops::Invoked);
        QCOMPARE(rig.bgmState(), BgmPlaybackState::Paused);
        QCOMPARE(rig.request(Ops::BgmStop), Ops::Invoked);
        QCOMPARE(rig.model.bgmItemId(), quint64(0));
        QVERIFY(!rig.moduleVisible());
        QTRY_COMPARE(rig.bgmCount("program.bgm.hide_after_stop"), 1);
    }

    // A stop that the player refuses shows the error; the second stop unloads and clears it.
    void failedStopAndTheSecondStop()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        LogCapture log;
        // Counts the lines in the log that begin with the BGM notice, in whatever way the panel
        // shows them, so the same notice given twice counts as two.
        const auto notices = [&] {
            return log.lines(QStringLiteral("NOTICE BGM ") + trId("program.bgm.stop_failed")).size();
        };
        GstElement* filter = SeekRefusal::make();
        // The filter has to be in place before the first play, because the playbin builds its
        // audio path with it when it prepares the item.
        g_object_set(rig.player().bgm().playbin(), "audio-filter", filter, nullptr);
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 item = rig.addTo(bgm, m_tone, PlaylistEndMode::Stop);
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QVERIFY(rig.playingItem(item));
        // Armed only once the item is playing, so that the stop, which has to seek back to In, is
        // the first to meet the refusal.
        SeekRefusal::refuse = true;
        QCOMPARE(rig.request(ControllerOperations::BgmStop), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] { return rig.shows("program.bgm.state.error"); }, kWaitMs));
        QCOMPARE(notices(), 1);
        // After a failed stop the item stays bound, so the BGM still counts as in use. In this
        // state play only repeats the notice, pause starts no ramp and a fade is rejected.
        QCOMPARE(rig.model.bgmItemId(), item);
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QCOMPARE(notices(), 2);
        QCOMPARE(rig.request(ControllerOperations::BgmPause), ControllerOperations::Invoked);
        QCOMPARE(rig.bgm().isTransportRampRunningForTesting(), false);
        QCOMPARE(rig.request(ControllerOperations::BgmFadeOut, {qlonglong(1000)}), ControllerOperations::Rejected);
        SeekRefusal::refuse = false;
        QCOMPARE(rig.request(ControllerOperations::BgmStop), ControllerOperations::Invoked);
        QCOMPARE(rig.model.bgmItemId(), quint64(0));
        QVERIFY(rig.shows("program.bgm.state.stopped"));
        // Empty and not StoppedAtIn as after a normal stop: the second stop does not try to return
        // to In but unloads the item from the player.
        QCOMPARE(rig.bgmState(), BgmPlaybackState::Empty);
    }

    // End Mode PAUSE that the player refuses stops the BGM with the transition error instead of
    // showing "paused" over music that plays on.
    void refusedEndModePauseStops()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig;
        QVERIFY(rig.ready());
        g_object_set(rig.player().bgm().playbin(), "audio-filter", PauseRefusal::make(), nullptr);
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 item = rig.addTo(bgm, m_tone, PlaylistEndMode::Pause, PlaylistMediaType::Audio,
                                       [](PlaylistItemSettings& s) { s.outPointMs = 800; });
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QVERIFY(rig.playingItem(item));
        // One refusal, armed while the item plays, is used up by the pause at Out. The stop that
        // follows is then free to go through, and the check for zero below shows that the pause
        // was really attempted.
        PauseRefusal::refusals = 1;
        QVERIFY(waitUntil([&] { return rig.bgmCount("program.bgm.transition_failed") == 1; }, kWaitMs));
        QVERIFY(waitUntil([&] { return rig.model.bgmItemId() == 0; }, kWaitMs));
        QCOMPARE(PauseRefusal::refusals.load(), 0);
        QCOMPARE(rig.bgmState(), BgmPlaybackState::StoppedAtIn);
        QVERIFY(rig.shows("program.bgm.state.stopped"));
        QVERIFY(!rig.shows("program.bgm.state.paused"));
    }

    // With the PROGRAM output down the item waits cued and the operator hears why.
    void programOutputUnavailableLeavesTheItemCued()
    {
        KELMAR_REQUIRE_XVFB();
        BgmRig rig("pulsesink server=unix:/nonexistent/kelmar-test-socket");
        // The usual ready() check is left out because the output is meant to fail. The player
        // itself must exist, and the test waits for the failed status before it asks for BGM.
        QVERIFY(rig.controller->isPlayerAvailable());
        QVERIFY(waitUntil([&] {
            return rig.controller->programAudioOutputStatusKey() == QLatin1String("settings.output.failed");
        }, kWaitMs));
        const int bgm = rig.playlist(PlaylistMode::Bgm);
        const quint64 item = rig.addTo(bgm, m_tone, PlaylistEndMode::Stop);
        QVERIFY(rig.model.setActivePlaylist(bgm));
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        const QString unavailable = trId("program.bgm.audio_output_unavailable");
        QVERIFY(waitUntil([&] { return rig.count(QStringLiteral("SYSTEM"), unavailable) == 1; }, kWaitMs));
        // The item was prepared and stays bound, but it has not started. The message comes from
        // SYSTEM and not from BGM, since it is the output that is missing and not the item that
        // failed.
        QCOMPARE(rig.bgmState(), BgmPlaybackState::Ready);
        QCOMPARE(rig.model.bgmItemId(), item);
        QVERIFY(rig.shows("program.bgm.state.paused"));
        // Created after the first notice, so the single line expected below belongs to the second
        // play request.
        LogCapture log;
        QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
        QCOMPARE(log.lines(QStringLiteral("NOTICE SYSTEM ") + unavailable).size(), 1);
        QCOMPARE(rig.bgmState(), BgmPlaybackState::Ready);
        QCOMPARE(rig.bgmCount("program.bgm.play_failed"), 0);
    }

    // Through a real output device: a private PulseAudio server's null sink.
    void playsOnThePulseAudioDevice()
    {
        KELMAR_REQUIRE_XVFB();
        PulseAudioServer server;
        QString why;
        // A machine that cannot run the server says nothing about playback, so the test is skipped
        // and not failed.
        if (!server.start(&why))
            QSKIP(qPrintable("the private PulseAudio server cannot start here: " + why));
        const QByteArray previous = qgetenv("PULSE_SERVER");
        // Set before the monitor and the rig are created, since PulseAudio clients read the
        // variable when they connect. It applies to the whole process, so the guard restores it on
        // every way out, including a failed check that returns early.
        qputenv("PULSE_SERVER", server.address().toUtf8());
        const auto restore = qScopeGuard([&] {
            if (previous.isEmpty())
                qunsetenv("PULSE_SERVER");
            else
                qputenv("PULSE_SERVER", previous);
        });
        // Records from the monitor of the null sink, which carries whatever is played into that
        // sink. The format is fixed to 48 kHz stereo float, as the sample arithmetic below
        // expects, and sync=false takes the samples as they arrive.
        Pipeline monitor("pulsesrc device=kelmar_test.monitor ! audioconvert ! audioresample ! "
                         "audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! appsink name=out "
                         "sync=false");
        SampleCollector heard;
        heard.attach(monitor.element("out"));
        QVERIFY(monitor.play(10 * GST_SECOND));
        {
            BgmRig rig(nullptr);
            QVERIFY(rig.ready());
            const int bgm = rig.playlist(PlaylistMode::Bgm);
            const quint64 item = rig.addTo(bgm, m_tone, PlaylistEndMode::Stop);
            QVERIFY(rig.model.setActivePlaylist(bgm));
            QCOMPARE(rig.request(ControllerOperations::BgmPlay), ControllerOperations::Invoked);
            QVERIFY(rig.playingItem(item));
            QVERIFY(waitUntil([&] {
                const std::vector<float> samples = heard.samples();
                // Looks at the last 4800 frames, 100 ms of stereo samples, and measures the
                // strength at 440 Hz. A plain level check would also accept noise, while this one
                // needs the tone itself to come through the device.
                return samples.size() >= 2 * 4800
                       && toneAmplitude(samples.data() + samples.size() - 2 * 4800, 4800, 0, 440.0) > 0.2;
            }, kWaitMs));
        }
    }
};

KELMAR_XVFB_TEST_MAIN(BgmPlayoutTest)

#include "tst_bgmplayout.moc"
