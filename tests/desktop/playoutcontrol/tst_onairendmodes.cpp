// End Modes of the ON AIR item through the real decks: NEXT around the end of the playlist, no
// target, GOTO to an offline item, a REPEAT held by a pause, and the fade-out at the Out point.

#include "playoutrig.h"
#include "support/numberedframes.h"

#include <QApplication>
#include <QFile>
#include <QThread>

#include <gst/base/gstbasesink.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <mutex>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kGreen = qRgb(0, 255, 0);
constexpr QRgb kBlack = qRgb(0, 0, 0);

double containerDurationMs(const QString& path)
{
    double ms = -1;
    if (GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, nullptr)) {
        if (GstDiscovererInfo* info =
                gst_discoverer_discover_uri(discoverer, QUrl::fromLocalFile(path).toEncoded().constData(), nullptr)) {
            ms = double(gst_discoverer_info_get_duration(info)) / 1e6;
            g_object_unref(info);
        }
        g_object_unref(discoverer);
    }
    return ms;
}

// Where the decks' sound lies on the PROGRAM timeline: every buffer the PROGRAM output takes from
// either deck, as its start and end in running time.
struct DeckSoundTimeline {
    struct Span {
        GstClockTime start = 0;
        GstClockTime end = 0;
        char deck = 'a';
        bool operator<(const Span& other) const { return start < other.start; }
    };
    struct Hole {
        GstClockTime length = 0;
        GstClockTime at = 0; // from the first sound
        char before = 'a';
        char after = 'a';
    };
    std::mutex lock;
    std::vector<Span> spans;
    struct Probe {
        DeckSoundTimeline* timeline;
        char deck;
    } probes[2] = {{this, 'a'}, {this, 'b'}};

    void attach(GstElement* programPipeline)
    {
        for (int deck = 0; deck < 2; ++deck) {
            const char* name = deck == 0 ? "deck-a-audio-source" : "deck-b-audio-source";
            GstElement* source = gst_bin_get_by_name(GST_BIN(programPipeline), name);
            QVERIFY(source);
            GstPad* pad = gst_element_get_static_pad(source, "src");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, +[](GstPad*, GstPadProbeInfo* info, gpointer data) {
                GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                if (GST_BUFFER_PTS_IS_VALID(buffer) && GST_BUFFER_DURATION_IS_VALID(buffer)) {
                    const auto* probe = static_cast<const Probe*>(data);
                    std::lock_guard guard(probe->timeline->lock);
                    probe->timeline->spans.push_back(
                        {GST_BUFFER_PTS(buffer), GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer), probe->deck});
                }
                return GST_PAD_PROBE_OK;
            }, &probes[deck], nullptr);
            gst_object_unref(pad);
            gst_object_unref(source);
        }
    }
    // The holes between the first sound and the last, longest first.
    std::vector<Hole> holes()
    {
        std::lock_guard guard(lock);
        std::vector<Span> sorted = spans;
        std::sort(sorted.begin(), sorted.end());
        std::vector<Hole> found;
        if (sorted.empty())
            return found;
        GstClockTime reached = sorted.front().end;
        char last = sorted.front().deck;
        for (const Span& span : sorted) {
            if (span.start > reached)
                found.push_back({span.start - reached, reached - sorted.front().start, last, span.deck});
            if (span.end > reached) {
                reached = span.end;
                last = span.deck;
            }
        }
        std::sort(found.begin(), found.end(), [](const Hole& a, const Hole& b) { return a.length > b.length; });
        return found;
    }
    GstClockTime covered()
    {
        std::lock_guard guard(lock);
        GstClockTime first = GST_CLOCK_TIME_NONE, last = 0;
        for (const Span& span : spans) {
            first = std::min(first, span.start);
            last = std::max(last, span.end);
        }
        return spans.empty() ? 0 : last - first;
    }
};

// When each of a deck's frames is seen on the program: its app sink hands a frame over at base time
// + running time + the latency it was given - its render delay, which is how long the frame still
// takes to be drawn and shown. Running times come from the pad, the sink's clock values from the
// frames that reach it while it plays (a prerolled first frame comes before them).
struct DeckPictureTimeline {
    struct Deck {
        std::mutex lock;
        GstElement* sink = nullptr;
        GstClockTime firstRunning = GST_CLOCK_TIME_NONE;
        GstClockTime lastRunning = GST_CLOCK_TIME_NONE;
        GstClockTime base = GST_CLOCK_TIME_NONE;
        GstClockTime latency = GST_CLOCK_TIME_NONE;
    };
    Deck decks[2];

    void attach(int index, GstElement* sink)
    {
        decks[index].sink = sink;
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, +[](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
            auto* deck = static_cast<Deck*>(data);
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
            if (!event || !GST_BUFFER_PTS_IS_VALID(buffer)) {
                if (event)
                    gst_event_unref(event);
                return GST_PAD_PROBE_OK;
            }
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            gst_event_unref(event);
            const bool playing = GST_STATE(deck->sink) == GST_STATE_PLAYING;
            const GstClockTime base = gst_element_get_base_time(deck->sink);
            const GstClockTime latency = gst_base_sink_get_latency(GST_BASE_SINK(deck->sink));
            std::lock_guard guard(deck->lock);
            if (GST_CLOCK_TIME_IS_VALID(running)) {
                deck->firstRunning = std::min(deck->firstRunning, running);
                deck->lastRunning = GST_CLOCK_TIME_IS_VALID(deck->lastRunning) ? std::max(deck->lastRunning, running)
                                                                                : running;
            }
            if (playing) {
                deck->base = base;
                deck->latency = latency;
            }
            return GST_PAD_PROBE_OK;
        }, &decks[index], nullptr);
        gst_object_unref(pad);
    }
    // When the deck's first (or last) frame is seen, on the pipeline clock; none before it plays.
    GstClockTime seen(int index, bool first)
    {
        Deck& deck = decks[index];
        std::lock_guard guard(deck.lock);
        const GstClockTime running = first ? deck.firstRunning : deck.lastRunning;
        if (!GST_CLOCK_TIME_IS_VALID(running) || !GST_CLOCK_TIME_IS_VALID(deck.base)
            || !GST_CLOCK_TIME_IS_VALID(deck.latency))
            return GST_CLOCK_TIME_NONE;
        return deck.base + running + deck.latency;
    }
};

} // namespace

class OnAirEndModesTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_red, m_green, m_red3s, m_numbered, m_tones[2], m_silent;

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        GeneratedClip clip;
        clip.rgb = 0xff0000;
        m_red = m_media.make("red.mp4", clip);
        clip.rgb = 0x00ff00;
        m_green = m_media.make("green.mp4", clip);
        clip.rgb = 0xff0000;
        clip.durationMs = 3000;
        m_red3s = m_media.make("red-3s.mp4", clip);
        QVERIFY(!m_red.isEmpty() && !m_green.isEmpty() && !m_red3s.isEmpty());
        GeneratedClip numbered;
        numbered.durationMs = 5000; // frames 0 to 124; the sound runs a little past the last one
        numbered.paintFrame = [](qint64 frame, QImage& image) { paintFrameCode(1, frame, image); };
        m_numbered = m_media.make("numbered.mp4", numbered);
        QVERIFY(!m_numbered.isEmpty());
        for (int i = 0; i < 2; ++i) {
            GeneratedClip tone;
            tone.durationMs = 2000;
            tone.toneHz = 440.0 + 220.0 * i;
            m_tones[i] = m_media.make(QStringLiteral("tone%1.mp4").arg(i), tone);
            QVERIFY(!m_tones[i].isEmpty());
        }
        GeneratedClip silent;
        silent.durationMs = 2000;
        silent.audio = false;
        m_silent = m_media.make("silent.mp4", silent);
        QVERIFY(!m_silent.isEmpty());
    }

    void nextBetweenClipsWithAndWithoutSoundKeepsThePicture_data()
    {
        QTest::addColumn<bool>("fromSound");
        QTest::newRow("from a clip with sound to one without") << true;
        QTest::newRow("from a clip without sound to one with") << false;
    }

    // A deck with sound shows its picture later than one without (as late as its sound is heard):
    // the NEXT target's first frame is seen one frame after the ON AIR item's last one, none of its
    // last frames skipped and no frozen frame between them.
    void nextBetweenClipsWithAndWithoutSoundKeepsThePicture()
    {
        QFETCH(bool, fromSound);
        KELMAR_REQUIRE_XVFB();
        DeckPictureTimeline timeline; // outlives the decks, whose sinks keep its probes
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 first = rig.add(clipDraft(fromSound ? m_tones[0] : m_silent, PlaylistEndMode::Next));
        const quint64 next = rig.add(clipDraft(fromSound ? m_silent : m_tones[0], PlaylistEndMode::Stop));
        QVERIFY(rig.takeOnAir(first));
        const int outgoing = rig.player().onAirDeckIndex();
        QVERIFY(outgoing == 0 || outgoing == 1);
        const int incoming = 1 - outgoing;
        // Before the target prepares in the last second, so every frame the incoming deck gets is its.
        if (rig.player().onAirDurationMs() - rig.player().onAirPositionMs() < 1200)
            QSKIP("the item went ON AIR too late for this check: the machine is too busy");
        for (int deck = 0; deck < 2; ++deck)
            timeline.attach(deck, rig.player().deckForTesting(deck)->videoAppSink());
        QVERIFY(waitUntil([&] { return rig.model.onAirItemId() == next; }, 20000));
        QVERIFY(waitUntil([&] { return GST_CLOCK_TIME_IS_VALID(timeline.seen(incoming, true)); }, 10000));
        const GstClockTime lastSeen = timeline.seen(outgoing, false);
        const GstClockTime firstSeen = timeline.seen(incoming, true);
        QVERIFY(GST_CLOCK_TIME_IS_VALID(lastSeen));
        const double gapMs = (double(firstSeen) - double(lastSeen)) / 1e6;
        constexpr double kFrameMs = 40.0;
        QVERIFY2(gapMs >= kFrameMs - 30 && gapMs <= kFrameMs + 30,
                 qPrintable(QStringLiteral("the first frame is seen %1 ms after the last one").arg(gapMs)));
    }

    void nextAndRepeatHandOverWithoutAHoleInTheSound_data()
    {
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<bool>("acrossPreparation");
        QTest::newRow("main thread on time") << 0 << false;
        // A busy machine keeps the main thread (its poll, the end's TAKE) away across the end.
        QTest::newRow("main thread held across each end") << 300 << false;
        // ... or away from the moment the NEXT target starts loading in the last second until just
        // before the end, so no poll of it sees the target's preparation finish.
        QTest::newRow("main thread held across the preparation's end") << 0 << true;
    }

    // A NEXT and then a REPEAT: each following sound starts on the PROGRAM timeline where the one
    // before ended, whenever the end's TAKE comes, and the chain is as long as its plays.
    void nextAndRepeatHandOverWithoutAHoleInTheSound()
    {
        QFETCH(int, heldMs);
        QFETCH(bool, acrossPreparation);
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        DeckSoundTimeline timeline;
        timeline.attach(rig.player().programAudioOutput().pipeline());
        const quint64 first = rig.add(clipDraft(m_tones[0], PlaylistEndMode::Next));
        PlaylistItemDraft repeat = clipDraft(m_tones[1], PlaylistEndMode::Repeat);
        repeat.settings.repeatCount = 2;
        repeat.settings.repeatEndMode = PlaylistRepeatEndMode::Stop;
        rig.add(repeat);
        QVERIFY(rig.takeOnAir(first));
        // Each target is prepared ahead of the end, and shows so in the CUE state.
        int readyAhead = 0;
        bool wasReady = false;
        bool held = false;
        QVERIFY(waitUntil([&] {
            const bool ready = rig.model.cueState() == PlaylistCueState::Ready && rig.model.onAirItemId() != 0;
            readyAhead += ready && !wasReady;
            wasReady = ready;
            // Held from a little before each end until well after it, once per play.
            const qint64 left = rig.player().onAirDurationMs() - rig.player().onAirPositionMs();
            if (heldMs > 0 && ready && !held && left >= 0 && left <= 100) {
                held = true;
                QThread::msleep(heldMs);
            } else if (acrossPreparation && !held && rig.model.cueState() == PlaylistCueState::Loading && left >= 0
                       && left <= 1000) {
                held = true;
                QThread::msleep(std::max<qint64>(left - 80, 0));
            } else if (left > 500) {
                held = false;
            }
            return rig.onAirChanges.size() >= 2 && !rig.onAirChanges.last();
        }, 60000));
        // Held across it, the NEXT target's readiness is what is tried; the repeat's copy is
        // prepared long before its end and still tells whether the machine keeps up.
        if (readyAhead < (acrossPreparation ? 1 : 2))
            QSKIP("a target was not prepared before its end: the machine is too busy for this check");
        const std::vector<DeckSoundTimeline::Hole> holes = timeline.holes();
        QVERIFY2(holes.empty() || holes.front().length < GST_MSECOND,
                 qPrintable(QStringLiteral("a hole of %1 ms at %2 ms, from deck %3 to deck %4")
                                .arg(double(holes.front().length) / 1e6)
                                .arg(double(holes.front().at) / 1e6)
                                .arg(QChar::fromLatin1(holes.front().before))
                                .arg(QChar::fromLatin1(holes.front().after))));
        // The three plays take their durations, no more (the last one's sound may run a frame past it).
        const double lengthMs = double(timeline.covered()) / 1e6;
        const double durationsMs = containerDurationMs(m_tones[0]) + 2 * containerDurationMs(m_tones[1]);
        QVERIFY2(lengthMs >= durationsMs - 5 && lengthMs <= durationsMs + 30,
                 qPrintable(QStringLiteral("%1 ms against %2 ms").arg(lengthMs).arg(durationsMs)));
    }

    void pauseAtTheEndRestsOnTheLastFrame()
    {
        KELMAR_REQUIRE_XVFB();
        LogCapture log;
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 item = rig.add(clipDraft(m_numbered, PlaylistEndMode::Pause));
        QVERIFY(rig.takeOnAir(item));
        // A late picture is dropped, as a busy machine drops the last frames: the deck's last frames
        // never reach the program while it plays, only what it prerolls paused.
        GstElement* sink = rig.player().deckForTesting(rig.player().onAirDeckIndex())->videoAppSink();
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, +[](GstPad* pad, GstPadProbeInfo* info, gpointer) {
            GstElement* sink = gst_pad_get_parent_element(pad);
            const bool playing = GST_STATE(sink) == GST_STATE_PLAYING && GST_STATE_PENDING(sink) == GST_STATE_VOID_PENDING;
            gst_object_unref(sink);
            const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
            return playing && GST_CLOCK_TIME_IS_VALID(pts) && pts >= 4700 * GST_MSECOND ? GST_PAD_PROBE_DROP
                                                                                          : GST_PAD_PROBE_OK;
        }, nullptr, nullptr);
        gst_object_unref(pad);
        QVERIFY(waitUntil([&] { return !log.lines("AUTO PROGRAM completion item=").isEmpty(); }, 30000));
        // The deck settles paused wherever the end left it, and the picture with it.
        GstElement* playbin = rig.player().deckForTesting(rig.player().onAirDeckIndex())->playbin();
        QVERIFY(waitUntil([&] {
            GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
            return gst_element_get_state(playbin, &state, &pending, 0) == GST_STATE_CHANGE_SUCCESS
                   && state == GST_STATE_PAUSED;
        }, 10000));
        FrameCode shown;
        QVERIFY2(waitUntil([&] {
            shown = readFrameCode(rig.programFrame());
            return shown == FrameCode{1, 124};
        }, 5000), qPrintable(QStringLiteral("shows clip %1 frame %2").arg(shown.clip).arg(shown.frame)));
        QVERIFY(!rig.player().isOnAirSourceRunning());
        QCOMPARE(rig.model.onAirItemId(), item);
    }

    void nextWrapsToTheTopOfThePlaylist()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 top = rig.add(clipDraft(m_red, PlaylistEndMode::Pause));
        const quint64 last = rig.add(clipDraft(m_green, PlaylistEndMode::Next));
        QVERIFY(rig.takeOnAir(last));
        QVERIFY(waitUntil([&] { return rig.model.onAirItemId() == top; }, 20000));
        QRgb seen = 0;
        QVERIFY2(rig.programShows(kRed, &seen), qPrintable(describe(seen)));
        QCOMPARE(rig.onAirChanges, (QList<bool>{true, true}));
    }

    void nextWithoutTargetHoldsTheItem()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const QString path = m_media.path("only.mp4");
        QVERIFY(QFile::copy(m_red, path));
        const quint64 only = rig.add(clipDraft(path, PlaylistEndMode::Next));
        QVERIFY(rig.takeOnAir(only));
        // Its own file goes (the deck still reads it), so not even the item itself is eligible.
        QVERIFY(QFile::remove(path));
        rig.model.markMediaOffline(only);
        QVERIFY2(waitUntil([&] { return rig.posted("PROGRAM", "Could not execute End Mode \"Next\"."); }, 20000),
                 qPrintable(rig.messageList()));
        QCOMPARE(rig.model.onAirItemId(), only);
        QCOMPARE(rig.model.onAirMessage(), QStringLiteral("No eligible next playlist item is available."));
        QCOMPARE(rig.onAirChanges, QList<bool>{true});
        QRgb seen = 0;
        QVERIFY2(rig.programShows(kRed, &seen), qPrintable(describe(seen)));
    }

    void gotoAnOfflineTargetGoesOffAir()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        const quint64 from = rig.add(clipDraft(m_red, PlaylistEndMode::Goto));
        const QString path = m_media.path("target.mp4");
        QVERIFY(QFile::copy(m_green, path));
        const quint64 target = rig.add(clipDraft(path, PlaylistEndMode::Pause));
        QVERIFY(rig.change(from, [&](PlaylistItemSettings& s) { s.gotoTargetItemId = target; }));
        QVERIFY(rig.takeOnAir(from));
        QVERIFY(QFile::remove(path));
        rig.model.markMediaOffline(target);
        QVERIFY(waitUntil([&] { return rig.onAirChanges.size() == 2; }, 20000));
        QCOMPARE(rig.onAirChanges, (QList<bool>{true, false}));
        QCOMPARE(rig.model.onAirItemId(), quint64(0));
        QVERIFY(rig.messages.isEmpty());
    }

    void pauseInTheLastSecondOfARepeatHoldsIt()
    {
        KELMAR_REQUIRE_XVFB();
        LogCapture log;
        PlayoutRig rig;
        QVERIFY(rig.ready());
        rig.listenToProgram();
        const quint64 item = rig.add(clipDraft(m_red3s, PlaylistEndMode::Repeat));
        QVERIFY(rig.takeOnAir(item));
        QVERIFY(waitUntil([&] { return rig.player().onAirPositionMs() >= 2100; }, 20000));
        QCOMPARE(rig.request(ControllerOperations::ProgramPause), ControllerOperations::Invoked);
        const qint64 held = rig.player().onAirPositionMs();
        // Polls go by without the repeat while the operator holds it, past where the end would have
        // been: the copy cued for it does not start either.
        for (int i = 0; i < 12; ++i)
            QTest::qWait(100);
        QVERIFY(log.lines("AUTO PROGRAM repeat item=").isEmpty());
        QVERIFY(!rig.player().isOnAirSourceRunning());
        QVERIFY(!rig.player().isStandbyCued());
        QVERIFY(waitUntil([&] { return rig.recentPeak() >= 0 && rig.recentPeak() < 1e-4; }, 5000));
        QVERIFY(qAbs(rig.player().onAirPositionMs() - held) < 100);
        QCOMPARE(rig.request(ControllerOperations::ProgramPlay), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] { return !log.lines("AUTO PROGRAM repeat item=").isEmpty(); }, 20000));
        QVERIFY(rig.player().isOnAirSourceRunning());
        QCOMPARE(rig.onAirChanges, QList<bool>{true});
    }

    void pauseWhileTheNextTargetPreparesHoldsIt_data()
    {
        QTest::addColumn<PlaylistCueState>("pausedAt");
        // Its start is still armed on the preparation, or already made for the end.
        QTest::newRow("target loading") << PlaylistCueState::Loading;
        QTest::newRow("target ready") << PlaylistCueState::Ready;
    }

    // A pause while the NEXT target prepares in the last second takes back its start at the end:
    // nothing of it is heard or goes ON AIR until play, and then it follows as usual.
    void pauseWhileTheNextTargetPreparesHoldsIt()
    {
        QFETCH(PlaylistCueState, pausedAt);
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        rig.listenToProgram();
        const quint64 first = rig.add(clipDraft(m_tones[0], PlaylistEndMode::Next));
        const quint64 next = rig.add(clipDraft(m_tones[1], PlaylistEndMode::Stop));
        QVERIFY(rig.takeOnAir(first));
        QVERIFY(waitUntil([&] {
            const qint64 left = rig.player().onAirDurationMs() - rig.player().onAirPositionMs();
            return (rig.model.cueItemId() == next && rig.model.cueState() == pausedAt && left >= 0 && left <= 1000)
                   || rig.model.onAirItemId() == next;
        }, 20000));
        if (rig.model.onAirItemId() == next)
            QSKIP("the target went ON AIR before it was seen in that state: the machine is too busy for this check");
        QCOMPARE(rig.request(ControllerOperations::ProgramPause), ControllerOperations::Invoked);
        for (int i = 0; i < 15; ++i)
            QTest::qWait(100);
        QCOMPARE(rig.model.onAirItemId(), first);
        QCOMPARE(rig.onAirChanges, QList<bool>{true});
        QVERIFY(!rig.player().isStandbyCued());
        QVERIFY(waitUntil([&] { return rig.recentPeak() >= 0 && rig.recentPeak() < 1e-4; }, 5000));
        QCOMPARE(rig.request(ControllerOperations::ProgramPlay), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] { return rig.model.onAirItemId() == next; }, 20000));
        QVERIFY(waitUntil([&] { return rig.recentPeak() > 0.01; }, 5000));
    }

    void fadeOutIsBlackAtTheOutPoint()
    {
        KELMAR_REQUIRE_XVFB();
        PlayoutRig rig;
        QVERIFY(rig.ready());
        PlaylistItemDraft draft = clipDraft(m_red3s, PlaylistEndMode::Pause);
        draft.settings.outPointMs = 1500;
        draft.settings.fadeOut = {true, 500};
        const quint64 item = rig.add(draft);
        QVERIFY(rig.takeOnAir(item));
        QRgb seen = 0;
        QVERIFY2(rig.programShows(kRed, &seen), qPrintable(describe(seen)));
        QVERIFY(waitUntil([&] { return !rig.player().isOnAirSourceRunning(); }, 20000));
        QVERIFY2(rig.programShows(kBlack, &seen, 5000), qPrintable(describe(seen)));
        QVERIFY(rig.player().onAirPositionMs() <= 1500);
        QCOMPARE(rig.model.onAirItemId(), item);
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirEndModesTest)

#include "tst_onairendmodes.moc"
