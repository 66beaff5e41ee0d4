// Shared capture sessions on the test camera: one pipeline per input shared by the decks, the EDIT
// preview and the thumbnails, the valves that open per consumer, and what the branches deliver.
#include "support/sessionkit.h"

#include "inputs/liveinputkinds.h"

#include <QDir>
#include <QPainter>
#include <QThread>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

using namespace kelmar;

using namespace kelmar::test;

namespace {
// The colour reads as red 0x20, green 0x40, blue 0xe0, the values the pixel checks compare with. A
// 4:3 size makes the borders visible in the 16:9 outputs.
const QString kCamera = "size=640x480;colour=2040e0";   // 4:3, blue

// The newest frame of a program app sink, downloaded from GL memory.
QImage programFrame(GstElement* appSink)
{
    // Waits up to 10 s; a null sample means that time ran out or the stream ended, and the caller
    // then gets a null image.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appSink), 10 * GST_SECOND);
    if (!sample)
        return {};
    GstVideoInfo info;
    QImage image;
    GstVideoFrame frame;
    // The second call needs the info filled by the first, and the short circuit keeps it from
    // running on an unfilled one. If either fails, nothing was mapped and the image stays null.
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        // This QImage only wraps the mapped plane, using its stride since rows may be padded. The
        // deep copy has to be made before the unmap, or the returned image would point at released
        // memory.
        image = QImage(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_WIDTH(&frame),
                       GST_VIDEO_FRAME_HEIGHT(&frame), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGBA8888)
                    .copy();
        gst_video_frame_unmap(&frame);
    }
    // The pulled sample belongs to the caller, so it is released whether or not the mapping
    // worked.
    gst_sample_unref(sample);
    return image;
}

// Compares channel by channel and ignores alpha. With the default tolerance a wanted 0x20 (32)
// accepts 8 to 56, which leaves room for small shifts on the way through the pipeline; the black
// borders are checked with 4.
bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}
} // namespace

// Test DeckLink addresses: "decklink://<device>/<channel>/<connector>"; the channel is the key.
QString testHardwareKey(const QString& uri)
{
    const QStringList parts = uri.mid(int(strlen("decklink://"))).split('/');
    return parts.size() >= 3 ? parts[0] + "/" + parts[1] : QString();
}

// Replaces the services for the add-on inputs with ones that push plain coloured frames, so no
// hardware or network sender is needed. The setting is global to the process, and cleanup() takes
// it back after each test. The tests call this before they start their rig.
void useScriptedInputKinds(int networkVideoFrames = -1)
{
    LiveInputKindServices kinds;
    kinds.checkNetworkVideoInputAllowed = [](const QString&, QString*) { return true; };
    // An address counts as available when it yields a key; the error text is written only on
    // refusal.
    kinds.isDeckLinkInputAvailable = [](const QString& uri, QString* error) {
        if (!testHardwareKey(uri).isEmpty())
            return true;
        *error = "DeckLink input is disabled, unavailable or has an invalid channel identifier.";
        return false;
    };
    kinds.deckLinkHardwareKey = testHardwareKey;
    kinds.createDeckLinkReceiver = [](const QString&, GstElement* source) { return pushColourFrames(source, 0xe08020); };
    // The frame count is captured by value because the lambda is stored and called after this
    // function has returned.
    kinds.createNetworkVideoReceiver = [networkVideoFrames](const QString&, GstElement* source) {
        return pushColourFrames(source, 0x20c060, networkVideoFrames);
    };
    setLiveInputKindServices(kinds);
}

// Tests that open a camera start a fresh rig, and some rely on it: session numbers begin at 1 for
// each manager, so element names such as "uvc-session-1-edit-valve" can be spelled out. The two
// tests that expect refusals only build a manager with false and need no display. Changes made by
// a call are checked directly after it, while frames and the end of a worker are awaited with
// waitFor.
class CaptureSessionsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after every test function, failed ones included, so scripted kinds cannot
    // leak into a test that expects the add-on inputs to be refused.
    void cleanup() { setLiveInputKindServices({}); }
    void decksAndEditShareOnePipeline();
    void deckMovedBetweenPaths();
    void deckNumbersOutsideTheTwo();
    void openingOnceWithCountedNames();
    void coalescedFourThreeThumbnails();
    void failuresAndTheRetryWait();
    void presentDevices();
    void probedSourceIsReleasedOnceConfirmed();
    void editPreviewOnAndOff();
    void deckLinkArbitration();
    void networkVideoWatchedUntilItsFirstFrame();
    void addOnKindsRefusedWithoutTheirLibraries();
    void screenshots();
};

void CaptureSessionsTest::decksAndEditShareOnePipeline()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy edit(&manager, &UvcSourceSessionManager::editPreviewReady);

    ProgramInput a;
    ProgramInput b;
    QString failure;
    QVERIFY2(rig.connect(0, kCamera, &a, &failure), qPrintable(failure));
    QVERIFY(rig.connect(1, kCamera, &b));
    // The same pipeline pointer for both decks is the proof of sharing; the next line shows that
    // each deck still pulls from a sink of its own.
    QCOMPARE(a.pipeline, b.pipeline);
    QVERIFY(a.appSink != b.appSink);
    manager.setEditPreviewSource(kCamera);
    QVERIFY(valveOpen(a.pipeline, "uvc-session-1-program-a-valve"));
    QVERIFY(valveOpen(a.pipeline, "uvc-session-1-program-b-valve"));
    QVERIFY(valveOpen(a.pipeline, "uvc-session-1-edit-valve"));
    QVERIFY(waitFor([&] { return !edit.isEmpty(); }));
    // The preview is 640x360 even for this 4:3 camera, so it has a fixed 16:9 frame.
    QCOMPARE(edit.last().at(1).value<QImage>().size(), QSize(640, 360));

    // The program branch: 4:3 fitted into 1920x1080 with black side borders, in GL memory.
    const QImage frame = programFrame(a.appSink);
    QCOMPARE(frame.size(), QSize(1920, 1080));
    // 640x480 scaled to a height of 1080 is 1440 wide, which leaves (1920 - 1440) / 2 = 240 pixels
    // on each side. Column 100 is therefore border and column 960 is the middle of the picture.
    QVERIFY2(near(frame.pixelColor(100, 540), Qt::black, 4), qPrintable(frame.pixelColor(100, 540).name()));
    QVERIFY2(near(frame.pixelColor(960, 540), QColor(0x20, 0x40, 0xe0)), qPrintable(frame.pixelColor(960, 540).name()));

    // Deck 0 lets go: only valve a closes, and deck 1 keeps the session.
    manager.releaseOnAirDeck(0);
    QVERIFY(!valveOpen(a.pipeline, "uvc-session-1-program-a-valve"));
    QVERIFY(valveOpen(a.pipeline, "uvc-session-1-program-b-valve"));
    QVERIFY(manager.isSourcePlaying(kCamera));
    // No worker is active although the source plays: this state covers the opening and stopping of
    // a session, not its running time.
    QVERIFY(!manager.isCaptureWorkerActive(kCamera));
}

void CaptureSessionsTest::deckMovedBetweenPaths()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    const QString first = "size=320x180;colour=c02020";
    const QString second = "size=320x180;colour=20c020";
    ProgramInput input;
    QVERIFY(rig.connect(0, first, &input));
    // The extra reference keeps the first pipeline's memory in use. Without it the second pipeline
    // could be allocated at the same address and the pointer comparison below would mean nothing.
    GstElement* firstPipeline = GST_ELEMENT(gst_object_ref(input.pipeline));
    // The deck is not released first: connecting it to another path has to let go of the old one
    // by itself.
    QVERIFY(rig.connect(0, second, &input));
    QVERIFY(input.pipeline != firstPipeline);
    // The first path's valve a closed and, with no other consumer, its session went.
    QVERIFY(!manager.isSourcePlaying(first));
    // The first path stops playing at once, but its teardown runs on in a worker and must be
    // awaited.
    QVERIFY(waitFor([&] { return !manager.isCaptureWorkerActive(first); }));
    QVERIFY(manager.latestThumbnail(first).isNull());
    QVERIFY(manager.isSourcePlaying(second));
    gst_object_unref(firstPipeline);
}

// Only decks 0 and 1 exist. The manager is created directly, without starting the rig, since a
// refused deck opens nothing.
void CaptureSessionsTest::deckNumbersOutsideTheTwo()
{
    SessionRig rig;
    rig.manager = std::make_unique<UvcSourceSessionManager>(false);
    for (const int deck : {2, -1}) {
        // The made-up non-null pointers show that a refused call clears the outputs rather than
        // leaving them as they were. They must never be dereferenced. The error string, by
        // contrast, is left alone.
        ProgramInput input{reinterpret_cast<GstElement*>(1), reinterpret_cast<GstElement*>(1)};
        QString error = "untouched";
        QVERIFY(!rig.manager->connectToOnAir(deck, kCamera, &input, &error));
        QCOMPARE(error, QString("untouched"));
        QVERIFY(!input.pipeline && !input.appSink);
    }
    QVERIFY(rig.manager->conflictingHardwareSource(kCamera).isEmpty());
    QVERIFY(!rig.manager->isSourcePlaying(kCamera));
}

void CaptureSessionsTest::openingOnceWithCountedNames()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    const QString first = "size=160x90";
    const QString second = "size=160x120";
    // sessionElement hands over a reference, which is dropped here; afterwards only the pointer
    // value is compared with null.
    const auto hasElement = [](const ProgramInput& input, const char* name) {
        GstElement* element = sessionElement(input.pipeline, name);
        if (element)
            gst_object_unref(element);
        return element != nullptr;
    };
    QString error;
    QVERIFY(manager.ensureSource(first, &error));
    QVERIFY(manager.ensureSource(first, &error));   // still opening: no second worker
    ProgramInput input;
    QVERIFY(rig.connect(0, first, &input));
    QVERIFY(hasElement(input, "uvc-session-1-source"));
    // The second path gets two consumers, the playlist and deck 1, so both must be taken away
    // further down before its session closes.
    manager.setPlaylistSources({second});
    QVERIFY(rig.connect(1, second, &input));
    // Number 2 also shows that asking twice for the first path used up only one number.
    QVERIFY(hasElement(input, "uvc-session-2-source"));
    // Closed and opened again: a new number, never a reused one.
    manager.releaseOnAirDeck(1);
    manager.setPlaylistSources({});
    // Both conditions matter: the source stops playing first, and its worker may still be busy
    // with the teardown.
    QVERIFY(waitFor([&] { return !manager.isSourcePlaying(second) && !manager.isCaptureWorkerActive(second); }));
    QVERIFY(rig.connect(1, second, &input));
    QVERIFY(hasElement(input, "uvc-session-3-source"));
}

void CaptureSessionsTest::coalescedFourThreeThumbnails()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy thumbnails(&manager, &UvcSourceSessionManager::thumbnailReady);
    manager.setPlaylistSources({kCamera});
    // Two deliveries show that thumbnails flow steadily before the coalescing part blocks the
    // thread.
    QVERIFY(waitFor([&] { return countFor(thumbnails, kCamera) >= 2; }));
    const QImage tile = thumbnails.last().at(1).value<QImage>();
    QCOMPARE(tile.size(), QSize(120, 68));
    // At a height of 68 a 4:3 picture is about 91 wide, leaving nearly 15 columns of border on
    // each side of the 120. Column 5 is border and column 60 is the middle.
    QVERIFY(near(tile.pixelColor(5, 34), Qt::black, 4));   // 4:3 letterboxed into 16:9
    QVERIFY(near(tile.pixelColor(60, 34), QColor(0x20, 0x40, 0xe0)));

    // The GUI thread busy for a second: ten frames arrive, yet one delivery waits for it (a frame
    // arriving while it runs may queue one more).
    const int before = thumbnails.size();
    // msleep does not run the event loop, unlike QTest::qWait, so anything sent to this thread
    // piles up until processEvents.
    QThread::msleep(1000);
    QCoreApplication::processEvents();
    const int delivered = thumbnails.size() - before;
    QVERIFY2(delivered >= 1 && delivered <= 2, qPrintable(QString::number(delivered)));
}

// Failures are injected with reportSourceError, so the test decides when they happen. It follows
// one path from delivering, through failed but still held by a deck, to released, waiting and
// opened again.
void CaptureSessionsTest::failuresAndTheRetryWait()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy errors(&manager, &UvcSourceSessionManager::sourceError);
    QSignalSpy availability(&manager, &UvcSourceSessionManager::sourceAvailabilityChanged);
    ProgramInput input;
    QVERIFY(rig.connect(0, kCamera, &input));
    // The source has to be available first, or the failure would not produce the change to false
    // that is counted below.
    QVERIFY(waitFor([&] { return manager.isSourceAvailable(kCamera); }));

    manager.reportSourceError(kCamera, "first failure");
    // A second report while the source is already failed is swallowed: no signal and no new text.
    manager.reportSourceError(kCamera, "second failure");
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(1).toString(), QString("first failure"));
    QCOMPARE(countFor(availability, kCamera), 2);   // true at first frames, false once
    quint64 serial = 0;
    QString detail;
    // The second argument is the last serial the caller has seen. With 0 the error numbered 1 is
    // returned; with 1, as below, there is nothing newer and the call returns false. A caller that
    // keeps the serial thus sees an error once.
    QVERIFY(manager.takeSourceError(kCamera, 0, &serial, &detail));
    QCOMPARE(serial, quint64(1));
    QCOMPARE(detail, QString("first failure"));   // the first error is kept
    QVERIFY(!manager.takeSourceError(kCamera, 1, &serial, &detail));
    QVERIFY(manager.isSourceUnavailable(kCamera));
    QVERIFY(manager.isSourcePlaying(kCamera));   // the ON AIR deck keeps its failed input

    manager.releaseOnAirDeck(0);
    QString error;
    QVERIFY(!manager.ensureSource(kCamera, &error));
    QCOMPARE(error, QString("The UVC input is offline. Waiting to retry."));
    manager.setPlaylistSources({kCamera});   // skipped silently while it waits
    QCOMPARE(errors.size(), 1);
    // Polls until the retry wait has passed. A refused call does not start the wait anew, or this
    // loop would never succeed.
    QVERIFY(waitFor([&] { return manager.ensureSource(kCamera, &error); }, 10000));
    QVERIFY(waitFor([&] { return manager.isSourceAvailable(kCamera); }));
    // Delivering frames again ends the failed state.
    QVERIFY(!manager.isSourceUnavailable(kCamera));
}

void CaptureSessionsTest::presentDevices()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy errors(&manager, &UvcSourceSessionManager::sourceError);
    QString error;
    QVERIFY(manager.ensureSource(kCamera, &error));   // no device list yet: anything is tried
    // An empty list is not the same as no list: from here on nothing counts as connected, and the
    // running source fails within this call.
    manager.setPresentDevices({});
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(1).toString(), QString("The UVC device is disconnected or disabled."));
    QVERIFY(manager.isSourceUnavailable(kCamera));
    QVERIFY(!manager.ensureSource(kCamera, &error));
    QCOMPARE(error, QString("The UVC device is disconnected or disabled."));
    QVERIFY(waitFor([&] { return !manager.isCaptureWorkerActive(kCamera); }));
    // It comes back: tried at once, not after the retry wait.
    manager.setPresentDevices({kCamera});
    // This request is not polled, so it would fail if the retry wait still applied to a device
    // that has come back.
    QVERIFY(manager.ensureSource(kCamera, &error));
    QVERIFY(error.isEmpty());
}

// A path that is merely referenced has no consumer. It is opened only to find out whether it
// delivers, then let go.
void CaptureSessionsTest::probedSourceIsReleasedOnceConfirmed()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy thumbnails(&manager, &UvcSourceSessionManager::thumbnailReady);
    QSignalSpy availability(&manager, &UvcSourceSessionManager::sourceAvailabilityChanged);
    manager.setReferencedSources({kCamera});
    QVERIFY(waitFor([&] { return manager.isSourceAvailable(kCamera); }));
    QCOMPARE(availability.size(), 1);
    QCOMPARE(availability.at(0).at(1).toBool(), true);
    // Although the session is short, a real thumbnail is delivered before it is released.
    QVERIFY(countFor(thumbnails, kCamera) >= 1);
    QVERIFY(!thumbnails.last().at(1).value<QImage>().isNull());
    // Released in the same poll that confirmed it, and not opened again while it stays available.
    QVERIFY(manager.latestThumbnail(kCamera).isNull());
    QVERIFY(waitFor([&] { return !manager.isCaptureWorkerActive(kCamera); }));
    const int delivered = thumbnails.size();
    // Half a second with the event loop running gives an unwanted reopening or a late frame the
    // chance to show up.
    QTest::qWait(500);
    QVERIFY(manager.latestThumbnail(kCamera).isNull());
    QCOMPARE(thumbnails.size(), delivered);
    QVERIFY(manager.isSourceAvailable(kCamera));
}

void CaptureSessionsTest::editPreviewOnAndOff()
{
    KELMAR_REQUIRE_XVFB();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy edit(&manager, &UvcSourceSessionManager::editPreviewReady);
    manager.setEditPreviewSource(kCamera);
    manager.setEditPreviewSource(kCamera);   // the same path: nothing
    QVERIFY(waitFor([&] { return !edit.isEmpty(); }));
    QVERIFY(manager.isSourcePlaying(kCamera));
    // An empty path switches the preview off.
    manager.setEditPreviewSource(QString());
    QVERIFY(!manager.isSourcePlaying(kCamera));   // no other consumer: released
    QVERIFY(waitFor([&] { return !manager.isCaptureWorkerActive(kCamera); }));
    // Counted only after the worker has ended, so that frames still under way during the teardown
    // are not taken for new ones.
    const int seen = edit.size();
    QTest::qWait(300);
    QCOMPARE(edit.size(), seen);
}

// Three connectors of channel 3/1 compete for one piece of hardware. The order shown is ON AIR
// before the EDIT preview, and the EDIT preview before the playlist. The loser is suspended, which
// is a state of its own and not an error.
void CaptureSessionsTest::deckLinkArbitration()
{
    KELMAR_REQUIRE_XVFB();
    useScriptedInputKinds();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy suspended(&manager, &UvcSourceSessionManager::sourceSuspended);
    QSignalSpy thumbnails(&manager, &UvcSourceSessionManager::thumbnailReady);
    const QString sdi = "decklink://3/1/sdi";
    const QString hdmi = "decklink://3/1/hdmi";
    const QString optical = "decklink://3/1/optical";
    const QString otherChannel = "decklink://3/2/sdi";

    // A playlist source holds channel 3/1; the EDIT preview of another connector takes it over.
    manager.setPlaylistSources({sdi});
    QVERIFY(waitFor([&] { return manager.isSourceAvailable(sdi); }));
    manager.setEditPreviewSource(hdmi);
    QCOMPARE(suspended.size(), 1);
    QCOMPARE(suspended.at(0).at(0).toString(), sdi);
    // Along with the suspension a null thumbnail is sent, so that a view does not go on showing
    // the last picture.
    QVERIFY(thumbnails.last().at(0).toString() == sdi && thumbnails.last().at(1).value<QImage>().isNull());
    QVERIFY(manager.isSourceSuspended(sdi));
    QVERIFY(!manager.isSourceSuspended(hdmi));
    QVERIFY(!manager.isSourceAvailable(sdi));

    // ON AIR on the EDIT preview's input; a later EDIT preview elsewhere on the channel must wait.
    ProgramInput input;
    QVERIFY(rig.connect(0, hdmi, &input));
    manager.setEditPreviewSource(optical);
    QString error = "untouched";
    QVERIFY(!manager.ensureSource(optical, &error));
    // The refusal clears the text instead of giving a reason: having to wait for the channel is
    // not reported as a failure.
    QVERIFY(error.isEmpty());
    // The optical input was never running, so it counts as suspended without a further signal.
    QCOMPARE(suspended.size(), 1);
    QVERIFY(manager.isSourcePlaying(hdmi));
    QVERIFY(manager.isSourceSuspended(optical));

    // Another channel never competes.
    QVERIFY(manager.ensureSource(otherChannel, &error));
    QVERIFY(!manager.isSourceSuspended(otherChannel));
    manager.setReferencedSources({sdi, "decklink://3/1/aaa", otherChannel});
    // The answer is another known path with the same key. With aaa, hdmi, optical and sdi on
    // channel 3/1, both results match the first in alphabetical order that is not the path asked
    // about.
    QCOMPARE(manager.conflictingHardwareSource(hdmi), QString("decklink://3/1/aaa"));
    QCOMPARE(manager.conflictingHardwareSource("decklink://3/1/aaa"), QString("decklink://3/1/hdmi"));
    QVERIFY(manager.conflictingHardwareSource(kCamera).isEmpty());
    QVERIFY(manager.conflictingHardwareSource("network-video://SOURCE").isEmpty());
}

void CaptureSessionsTest::networkVideoWatchedUntilItsFirstFrame()
{
    KELMAR_REQUIRE_XVFB();
    useScriptedInputKinds(5);   // five frames, then the sender pauses
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy errors(&manager, &UvcSourceSessionManager::sourceError);
    const QString ndi = "network-video://U1RVRElP";
    manager.setPlaylistSources({ndi});
    QVERIFY(waitFor([&] { return manager.isSourceAvailable(ndi); }));
    // A camera is watched on every frame, an NDI source only until its first.
    QTest::qWait(6500);
    QCOMPARE(errors.size(), 0);
    QVERIFY(manager.isSourceAvailable(ndi));
}

// No scripted services are set, so both add-on kinds are turned down before anything is opened,
// each with its own text.
void CaptureSessionsTest::addOnKindsRefusedWithoutTheirLibraries()
{
    UvcSourceSessionManager manager(false);
    QString error;
    QVERIFY(!manager.ensureSource("decklink://1/1/sdi", &error));
    QCOMPARE(error, QString("DeckLink input is disabled, unavailable or has an invalid channel identifier."));
    QVERIFY(!manager.ensureSource("network-video://U1RVRElP", &error));
    QCOMPARE(error, QString("NDI input is disabled, unavailable, or refers to this KELMAR's own output."));
    QVERIFY(!manager.ensureSource(QString(), &error));
    QCOMPARE(error, QString("UVC device identification is missing."));
    manager.beginShutdown();
    // After shutdown has begun even a well-formed path is refused, with the same text as an empty
    // one.
    QVERIFY(!manager.ensureSource(kCamera, &error));
    QCOMPARE(error, QString("UVC device identification is missing."));
}

void CaptureSessionsTest::screenshots()
{
    KELMAR_REQUIRE_XVFB();
    useScriptedInputKinds();
    SessionRig rig;
    QVERIFY2(rig.start(), qPrintable(rig.error));
    UvcSourceSessionManager& manager = *rig.manager;
    QSignalSpy thumbnails(&manager, &UvcSourceSessionManager::thumbnailReady);
    QSignalSpy edit(&manager, &UvcSourceSessionManager::editPreviewReady);
    const QStringList paths = {kCamera, "network-video://U1RVRElP", "decklink://1/1/sdi"};
    // Three columns of 340 pixels hold 320 of content and a margin of 10 on each side. Downwards,
    // 10 + 24 for the label + 140 for the doubled 120x68 tile + 180 for the preview makes 354 of
    // the 360.
    QImage sheet(3 * 340, 360, QImage::Format_RGB32);
    sheet.fill(QColor(0x40, 0x40, 0x48));
    QPainter painter(&sheet);
    painter.setPen(Qt::white);
    for (int i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        // Both consumers move to the new path in each round, so the previous source is left
        // without one.
        manager.setPlaylistSources({path});
        manager.setEditPreviewSource(path);
        QVERIFY2(waitFor([&] { return countFor(thumbnails, path) > 0 && countFor(edit, path) > 0; }), qPrintable(path));
        const QImage tile = manager.latestThumbnail(path);
        QImage preview;
        // Runs through the whole spy without stopping, so the newest preview of this path is the
        // one kept.
        for (const QList<QVariant>& args : std::as_const(edit))
            if (args.at(0).toString() == path)
                preview = args.at(1).value<QImage>();
        QVERIFY(!tile.isNull() && !preview.isNull());
        const QPoint origin(i * 340 + 10, 10);
        painter.drawText(QRect(origin, QSize(320, 20)), Qt::AlignLeft, path);
        painter.drawImage(origin + QPoint(0, 24), tile.scaled(tile.size() * 2));
        painter.drawImage(origin + QPoint(0, 24 + 140), preview.scaled(320, 180));
    }
    // Painting has to end before the image is saved, while the painter is still in scope.
    painter.end();
    QString base = qEnvironmentVariable("KELMAR_BINARY_DIR");
    // The environment variable wins; the directory fixed at compile time is the fallback.
    if (base.isEmpty())
        base = QStringLiteral(KELMAR_TEST_BINARY_DIR);
    QVERIFY(QDir().mkpath(base + "/screenshots"));
    QVERIFY(sheet.save(base + "/screenshots/capture-sessions.png"));
}

KELMAR_XVFB_GUI_TEST_MAIN(CaptureSessionsTest)
#include "tst_capturesessions.moc"
