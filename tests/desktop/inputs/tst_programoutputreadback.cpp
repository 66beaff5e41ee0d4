// The program output readback: the ring's cases on a scripted readback layer, then the real GL
// layer under the real compositor, whose pictures must arrive upright and exact.
#include "inputs/programoutputreadback.h"

#include "gl/readbacklayer.h"
#include "support/generatedmedia.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"
#include "videooutput/programgpuoutput.h"
#include "videooutput/programlayersink.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gst/gl/gl.h>
#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

using namespace kelmar;

namespace {

// A readback layer that records what it is asked and answers as the test scripts.
struct ScriptedLayer final : kelmar::gl::ReadbackLayer {
    struct State {
        int allocations = 0;
        int releases = 0;
        bool allocated = false;
        bool allocationFails = false;
        bool readable = true;
        QList<std::pair<unsigned, unsigned>> copies;   // composite and fill texture per copy
        std::map<int, int> stillDrawing;               // slot -> frames it still draws
        std::map<int, bool> failing;                   // slot -> the map fails
    };
    explicit ScriptedLayer(std::shared_ptr<State> state) : state(std::move(state)) {}
    bool isReadableTexture(GstGLContext*, unsigned, QSize) override { return state->readable; }
    bool allocate(GstGLContext*, int, QSize, bool, bool) override
    {
        ++state->allocations;
        state->allocated = !state->allocationFails;
        return state->allocated;
    }
    void release() override
    {
        if (state->allocated)
            ++state->releases;
        state->allocated = false;
    }
    bool copy(int slot, unsigned composite, unsigned fill) override
    {
        state->copies.append({composite, fill});
        lastCopy[slot] = state->copies.size();
        return true;
    }
    kelmar::gl::ReadbackMap tryMap(int slot, QByteArray* composite, QByteArray* fill) override
    {
        if (state->failing[slot])
            return kelmar::gl::ReadbackMap::Failed;
        if (state->stillDrawing[slot] > 0) {
            --state->stillDrawing[slot];
            return kelmar::gl::ReadbackMap::StillDrawing;
        }
        if (composite)
            *composite = QByteArray(16, char(lastCopy[slot]));
        if (fill)
            *fill = QByteArray(16, char(100 + lastCopy[slot]));
        return kelmar::gl::ReadbackMap::Ok;
    }
    std::shared_ptr<State> state;
    std::map<int, qsizetype> lastCopy;
};

struct Posted {
    QByteArray composite;
    QByteArray fill;
    quint64 token;
    qint64 timestamp;
};

// An output that records what reaches it.
struct RecordingOutput {
    quint64 token = 7;
    quint32 mask = 1;
    QList<Posted> posted;
    QStringList reports;

    ProgramOutputPort port()
    {
        ProgramOutputPort p;
        p.token = [this] { return token; };
        p.mask = [this] { return mask; };
        p.post = [this](QByteArray composite, QByteArray fill, int, int, quint64 t, qint64 ts) {
            posted.append({composite, fill, t, ts});
        };
        p.report = [this](const QString& message) { reports.append(message); };
        return p;
    }
};

struct Rig {
    std::shared_ptr<ScriptedLayer::State> layer = std::make_shared<ScriptedLayer::State>();
    RecordingOutput output;
    qint64 now = 1'000'000'000;
    std::unique_ptr<ProgramOutputReadback> readback = createProgramOutputReadback(
        [this] { return output.port(); }, std::make_unique<ScriptedLayer>(layer), "NDI", [this] { return now; });

    // One compositor frame; its frame time names it in what is posted.
    void frame(std::uint64_t frameTime, unsigned transparent = 22)
    {
        ProgramFrameView view;
        view.context = reinterpret_cast<GstGLContext*>(0x1);
        view.programTexture = 11;
        view.transparentTexture = transparent;
        view.size = QSize(2, 2);
        view.frameTime = frameTime;
        readback->send(view);
        now += 16'000'000;
    }
    QList<qint64> postedTimes() const
    {
        QList<qint64> times;
        for (const Posted& p : output.posted)
            times << p.timestamp;
        return times;
    }
};

} // namespace

class ProgramOutputReadbackTest : public QObject {
    Q_OBJECT

private slots:
    void nothingRunsNothingAllocated();
    void onlyTheNeededPictures_data();
    void onlyTheNeededPictures();
    void stillDrawingAndAFullRing();
    void staleTokenAndOldSlots();
    void newestOfTwoReadySlots();
    void failures();
    void unreadableTargetsAreSkipped();
    void realCompositorPictures();
    void readbacksOutliveTheirCompositor();
};

void ProgramOutputReadbackTest::nothingRunsNothingAllocated()
{
    Rig rig;
    rig.output.token = 0;
    rig.frame(1);
    QCOMPARE(rig.layer->allocations, 0);
    QVERIFY(rig.layer->copies.isEmpty());
    rig.output.token = 7;
    rig.frame(2);
    QCOMPARE(rig.layer->allocations, 1);
    QCOMPARE(rig.layer->copies.size(), 1);
    rig.output.mask = 0;   // the output stops: the earlier buffers go at the next frame
    rig.frame(3);
    QCOMPARE(rig.layer->releases, 1);
    QVERIFY(!rig.layer->allocated);
    QCOMPARE(rig.layer->copies.size(), 1);
    QCOMPARE(rig.readback->width, 0);
}

void ProgramOutputReadbackTest::onlyTheNeededPictures_data()
{
    QTest::addColumn<quint32>("mask");
    QTest::addColumn<bool>("composite");
    QTest::addColumn<bool>("fill");
    QTest::newRow("composite") << quint32(1) << true << false;
    QTest::newRow("fill alone") << quint32(2) << false << true;
    QTest::newRow("key alone") << quint32(4) << false << true;
    QTest::newRow("alpha alone") << quint32(8) << false << true;
    QTest::newRow("composite and key") << quint32(5) << true << true;
}

void ProgramOutputReadbackTest::onlyTheNeededPictures()
{
    QFETCH(quint32, mask);
    QFETCH(bool, composite);
    QFETCH(bool, fill);
    Rig rig;
    rig.output.mask = mask;
    rig.frame(1);
    rig.frame(2);
    QCOMPARE(rig.layer->copies.first(), (std::pair<unsigned, unsigned>{composite ? 11u : 0u, fill ? 22u : 0u}));
    QCOMPARE(rig.output.posted.size(), 1);
    QCOMPARE(rig.output.posted.first().composite.isEmpty(), !composite);
    QCOMPARE(rig.output.posted.first().fill.isEmpty(), !fill);
    QCOMPARE(rig.output.posted.first().token, quint64(7));
    QCOMPARE(rig.output.posted.first().timestamp, qint64(1));
}

void ProgramOutputReadbackTest::stillDrawingAndAFullRing()
{
    Rig rig;
    rig.layer->stillDrawing = {{0, 2}, {1, 9}, {2, 9}};
    rig.frame(1);   // slot 0
    rig.frame(2);   // slot 0 still drawing; slot 1
    rig.frame(3);   // slot 0 still drawing; slot 2
    QVERIFY(rig.output.posted.isEmpty());
    QCOMPARE(rig.layer->copies.size(), 3);
    rig.frame(4);   // slot 0 ready: handed on, and frame 4 copied into it
    QCOMPARE(rig.postedTimes(), QList<qint64>{1});
    QCOMPARE(rig.layer->copies.size(), 4);
    rig.layer->stillDrawing[0] = 9;
    rig.frame(5);   // all three pending: frame 5 is dropped
    QCOMPARE(rig.layer->copies.size(), 4);
    QCOMPARE(rig.postedTimes(), QList<qint64>{1});
}

void ProgramOutputReadbackTest::staleTokenAndOldSlots()
{
    Rig rig;
    rig.layer->stillDrawing = {{0, 9}, {1, 9}, {2, 9}};
    rig.frame(1);
    rig.frame(2);
    rig.layer->stillDrawing = {};
    rig.output.token = 8;   // the settings changed while both copies were pending
    rig.frame(3);
    QVERIFY(rig.output.posted.isEmpty());
    QCOMPARE(rig.layer->copies.size(), 3);
    rig.frame(4);             // frame 3's copy is handed on; frame 4 copied
    QCOMPARE(rig.postedTimes(), QList<qint64>{3});
    rig.layer->stillDrawing = {{0, 99}};
    rig.now += 250'000'000;   // past 200 ms: frame 4's copy is freed without being read
    rig.frame(5);
    rig.layer->stillDrawing = {};
    rig.frame(6);
    QCOMPARE(rig.postedTimes(), (QList<qint64>{3, 5}));
}

void ProgramOutputReadbackTest::newestOfTwoReadySlots()
{
    Rig rig;
    auto& drawing = rig.layer->stillDrawing;
    drawing = {{0, 99}, {1, 99}, {2, 99}};
    rig.frame(1);             // seq 1, slot 0
    rig.frame(2);             // seq 2, slot 1
    rig.frame(3);             // seq 3, slot 2
    drawing[2] = 0;
    rig.frame(4);             // hands on 3; seq 4 into slot 2
    drawing[2] = 0;
    rig.frame(5);             // hands on 4; seq 5 into slot 2
    drawing[0] = 0;
    drawing[2] = 99;
    rig.frame(6);             // seq 1 is older than 4: discarded; seq 6 into slot 0
    QCOMPARE(rig.postedTimes(), (QList<qint64>{3, 4}));
    drawing[0] = 0;
    drawing[2] = 0;
    rig.frame(7);             // 6 (slot 0) and 5 (slot 2) ready together: only 6
    QCOMPARE(rig.postedTimes(), (QList<qint64>{3, 4, 6}));
}

void ProgramOutputReadbackTest::failures()
{
    Rig rig;
    rig.layer->allocationFails = true;
    rig.frame(1);
    QCOMPARE(rig.output.reports, QStringList{"NDI output: GPU readback allocation failed."});
    QVERIFY(rig.layer->copies.isEmpty());
    rig.layer->allocationFails = false;
    rig.frame(2);   // tried again
    QCOMPARE(rig.layer->allocations, 2);
    rig.layer->failing[0] = true;
    rig.frame(3);
    QCOMPARE(rig.output.reports.last(), QString("NDI output: GPU readback failed."));
    QVERIFY(rig.output.posted.isEmpty());
    rig.layer->failing[0] = false;
    rig.frame(4);   // the failed slot was freed and took frame 3's copy
    QCOMPARE(rig.postedTimes(), QList<qint64>{3});
}

void ProgramOutputReadbackTest::unreadableTargetsAreSkipped()
{
    Rig rig;
    rig.frame(1);
    rig.layer->readable = false;   // not an RGBA8 single-sample texture of the frame's size
    rig.frame(2);
    rig.frame(3);
    QCOMPARE(rig.layer->copies.size(), 1);
    QVERIFY(rig.output.posted.isEmpty());   // nothing drained either
    QCOMPARE(rig.layer->releases, 0);
    QVERIFY(rig.output.reports.isEmpty());
    rig.layer->readable = true;
    rig.output.mask = 2;   // fill needed, no transparent picture this frame
    rig.frame(4, 0);
    QCOMPARE(rig.layer->copies.size(), 1);
    QVERIFY(rig.output.reports.isEmpty());
}

void ProgramOutputReadbackTest::realCompositorPictures()
{
    KELMAR_REQUIRE_XVFB();
    kelmar::test::initTestGStreamer();
    const QSize size(320, 180);
    QWidget product;
    QWidget monitor;
    for (QWidget* window : {&product, &monitor}) {
        window->setAttribute(Qt::WA_NativeWindow);
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    // Composite and fill on DeckLink, fill and alpha on NDI: what each is handed is recorded.
    std::mutex lock;
    QList<Posted> ndi;
    QList<Posted> deckLink;
    const auto recorder = [&lock](QList<Posted>& into, quint32 mask) {
        ProgramOutputPort port;
        port.token = [] { return quint64(3); };
        port.mask = [mask] { return mask; };
        port.post = [&lock, &into](QByteArray c, QByteArray f, int, int, quint64 t, qint64 ts) {
            std::lock_guard guard(lock);
            into.append({c, f, t, ts});
        };
        return port;
    };
    setNetworkVideoOutputPort(recorder(ndi, 2 | 8));
    setDeckLinkOutputPort(recorder(deckLink, 1 | 2));
    std::shared_ptr<ProgramOutputReadback> deckLinkReadback(createDeckLinkReadback().release(), [](ProgramOutputReadback* r) {
        destroyDeckLinkReadback(std::unique_ptr<ProgramOutputReadback>(r));
    });
    std::shared_ptr<ProgramOutputReadback> ndiReadback(createNetworkVideoReadback().release(), [](ProgramOutputReadback* r) {
        destroyNetworkVideoReadback(std::unique_ptr<ProgramOutputReadback>(r));
    });
    std::unique_ptr<ProgramGpuOutput> output = ProgramGpuOutput::create(product.winId(), monitor.winId(), size);
    QVERIFY(output);
    output->addFrameHook([deckLinkReadback](const ProgramFrameView& view) { sendDeckLinkFrame(*deckLinkReadback, view); });
    output->addFrameHook([ndiReadback](const ProgramFrameView& view) { sendNetworkVideoFrame(*ndiReadback, view); });
    QVERIFY(output->startOutput());

    // An asymmetric deck picture: red above, blue below (the pattern's top half and bottom half).
    const QString description =
        QStringLiteral("videotestsrc is-live=true pattern=solid-color foreground-color=0xffe02020 ! "
                       "video/x-raw,format=RGBA,width=320,height=90,framerate=30/1 ! videobox top=0 bottom=-90 "
                       "fill=blue ! video/x-raw,format=RGBA,width=320,height=180 ! ") +
        programLayerSinkDescription(QStringLiteral("sink"), false);
    GstElement* deck = gst_parse_launch(description.toUtf8().constData(), nullptr);
    QVERIFY(deck);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(deck), "sink");
    // Attached before it plays, as the decks do: its GL upload must find the compositor's context.
    QVERIFY(output->attachDeckLayer(0, deck, sink));
    QVERIFY(gst_element_set_state(deck, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
    QVERIFY(output->setDeckMix(0, 1.f, -1, 0.f));
    QVERIFY(kelmar::test::waitFor(
        [&] {
            std::lock_guard guard(lock);
            return deckLink.size() > 10 && ndi.size() > 10;
        },
        30000));
    Posted last;
    Posted lastNdi;
    {
        std::lock_guard guard(lock);
        last = deckLink.last();
        lastNdi = ndi.last();
    }
    const auto pixel = [&size](const QByteArray& bgra, int x, int y) {
        const auto* p = reinterpret_cast<const uchar*>(bgra.constData()) + (qsizetype(y) * size.width() + x) * 4;
        return QColor(p[2], p[1], p[0], p[3]);
    };
    QCOMPARE(last.composite.size(), qsizetype(320 * 180 * 4));
    QCOMPARE(last.fill.size(), qsizetype(320 * 180 * 4));
    QVERIFY(lastNdi.composite.isEmpty());
    QCOMPARE(lastNdi.fill.size(), qsizetype(320 * 180 * 4));
    // Upright: row 0 is the top of the picture.
    const QColor top = pixel(last.composite, 160, 10);
    const QColor bottom = pixel(last.composite, 160, 170);
    QVERIFY2(top.red() > 200 && top.blue() < 60, qPrintable(top.name()));
    QVERIFY2(bottom.blue() > 200 && bottom.red() < 60, qPrintable(bottom.name()));
    QVERIFY(pixel(last.fill, 160, 10).alpha() >= 254);   // opaque, within rounding
    QCOMPARE(last.token, quint64(3));
    QVERIFY(last.timestamp > 0);
    // Both pictures match the expected one pixel for pixel within rounding: red above, blue below.
    int differing = 0;
    for (const QByteArray* picture : {&last.composite, &last.fill, &lastNdi.fill})
        for (int y = 0; y < size.height(); y += 3)
            for (int x = 0; x < size.width(); x += 3) {
                const QColor expected = y < 90 ? QColor(0xe0, 0x20, 0x20) : QColor(0, 0, 0xff);
                const QColor seen = pixel(*picture, x, y);
                differing += std::abs(seen.red() - expected.red()) > 2 ||
                             std::abs(seen.green() - expected.green()) > 2 ||
                             std::abs(seen.blue() - expected.blue()) > 2;
            }
    QCOMPARE(differing, 0);

    // Outputs off: the buffers go at the next frame.
    setNetworkVideoOutputPort({});
    setDeckLinkOutputPort({});
    QVERIFY(kelmar::test::waitFor([&] { return deckLinkReadback->width == 0 && ndiReadback->width == 0; }, 10000));
    output->clearDeckLayer(0);
    output->stopOutput();
    output.reset();
    gst_element_set_state(deck, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(deck);
}

void ProgramOutputReadbackTest::readbacksOutliveTheirCompositor()
{
    KELMAR_REQUIRE_XVFB();
    kelmar::test::initTestGStreamer();
    QWidget product;
    QWidget monitor;
    for (QWidget* window : {&product, &monitor}) {
        window->setAttribute(Qt::WA_NativeWindow);
        window->resize(160, 90);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    std::atomic<int> posted{0};
    ProgramOutputPort port;
    port.token = [] { return quint64(1); };
    port.mask = [] { return quint32(1 | 2); };
    port.post = [&posted](QByteArray, QByteArray, int, int, quint64, qint64) { ++posted; };
    setNetworkVideoOutputPort(port);
    setDeckLinkOutputPort(port);
    std::vector<std::function<void(const ProgramFrameView&)>> hooks = createProgramOutputReadbackHooks();
    QCOMPARE(hooks.size(), std::size_t(2));
    std::unique_ptr<ProgramGpuOutput> output = ProgramGpuOutput::create(product.winId(), monitor.winId(), QSize(160, 90));
    for (const auto& hook : hooks)
        output->addFrameHook(hook);
    QVERIFY(output->startOutput());
    // Nothing changes on the program, so frames are asked for (as exposes would).
    QVERIFY(kelmar::test::waitFor([&] {
        output->requestRedraw();
        return posted.load() > 6;
    }, 30000));
    // The compositor goes first, its outputs still on; the readbacks follow without its GL thread.
    output->stopOutput();
    output.reset();
    hooks.clear();
    setNetworkVideoOutputPort({});
    setDeckLinkOutputPort({});
}

KELMAR_XVFB_TEST_MAIN(ProgramOutputReadbackTest)
#include "tst_programoutputreadback.moc"
