/*
 * Drives the frame writer directly, with the test playing both the feed and the camera: it sets up
 * the file header, hands over the mapping and refreshes the reader's heartbeat. Quadrant textures
 * are published on the GL thread, converted to NV12, read back with a delay and stored in one of
 * three slots. Because of that delay the tests keep publishing through pump() until the file shows
 * the expected state. They cover slot choice, held slots, the conditions for converting at all,
 * changes of generation, colours and a change of picture size.
 */
#include "videooutput/programgpuoutput.h"
#include "videooutput/virtualcamerafeed.h"

#include "gl/gldevice.h"
#include "support/framesfilefixture.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <unistd.h>

#include <X11/Xlib.h>

using namespace kelmar;

namespace vc = kelmar::vcam;
using kelmar::test::FramesFileWriter;

namespace {

struct Rgb {
    int r, g, b;
};

// The BT.709 nominal-range values of a full-range colour.
struct YCbCr {
    double y, cb, cr;
};
YCbCr bt709(Rgb c)
{
    // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring the differences to -0.5
    // to 0.5. Red gives y = 0.2126, so Y is about 62.6, Cb about 102.3 and Cr 240.
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219 * y, 128 + 224 * (b - y) / 1.8556, 128 + 224 * (r - y) / 1.5748};
}

// Four quadrants: top left, top right, bottom left, bottom right.
const Rgb kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// A texture of four coloured quadrants that acts as the program picture. GL objects may be touched
// only where their context is current, so creation and deletion both go through run(). The context
// is borrowed and must outlive the texture.
class Texture {
public:
    Texture(GstGLContext* context, QSize size) : m_context(context), m_size(size)
    {
        // Filling with 255 makes the alpha bytes opaque, as the loop below sets only red, green
        // and blue.
        std::vector<unsigned char> pixels(std::size_t(size.width()) * size.height() * 4, 255);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                // The lower half adds 2 and the right half 1: at 320 x 180 the point (200, 100)
                // gives 2 + 1 = 3, white.
                const Rgb c = kQuadrants[(y >= size.height() / 2 ? 2 : 0) + (x >= size.width() / 2 ? 1 : 0)];
                unsigned char* p = pixels.data() + (std::size_t(y) * size.width() + x) * 4;
                p[0] = static_cast<unsigned char>(c.r);
                p[1] = static_cast<unsigned char>(c.g);
                p[2] = static_cast<unsigned char>(c.b);
            }
        run([&](const GstGLFuncs* gl) {
            gl->GenTextures(1, &m_texture);
            gl->BindTexture(GL_TEXTURE_2D, m_texture);
            gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                           pixels.data());
            gl->BindTexture(GL_TEXTURE_2D, 0);
        });
    }
    ~Texture()
    {
        run([&](const GstGLFuncs* gl) { gl->DeleteTextures(1, &m_texture); });
    }
    void run(const std::function<void(const GstGLFuncs*)>& step)
    {
        // The call returns only after the step has run on the GL thread, so a pointer to the
        // caller's function stays valid. The cast merely gets it through the untyped argument.
        gst_gl_context_thread_add(
            m_context,
            [](GstGLContext* context, gpointer data) {
                (*static_cast<const std::function<void(const GstGLFuncs*)>*>(data))(context->gl_vtable);
            },
            const_cast<std::function<void(const GstGLFuncs*)>*>(&step));
    }
    ProgramFrameView view() const
    {
        // The view refers to the texture without owning it, so it must not be used after the
        // Texture is gone.
        ProgramFrameView v;
        v.context = m_context;
        v.programTexture = m_texture;
        v.size = m_size;
        return v;
    }

private:
    GstGLContext* m_context;
    QSize m_size;
    GLuint m_texture = 0;
};

void publish(VirtualCameraFeed::FrameWriter& writer, const ProgramFrameView& view)
{
    // A C callback takes a single pointer, so both arguments travel in a struct. It can live on
    // the stack because the call below waits for the callback.
    struct Call {
        VirtualCameraFeed::FrameWriter* writer;
        const ProgramFrameView* view;
    } call{&writer, &view};
    gst_gl_context_thread_add(
        view.context,
        [](GstGLContext*, gpointer data) {
            auto* c = static_cast<Call*>(data);
            VirtualCameraFeed::publishFrame(*c->writer, *c->view);
        },
        &call);
}

std::uint64_t nowMs()
{
    // Heartbeats and slot stamps are compared with this clock, so values written by the test have
    // to come from it too.
    return kelmar::platform::monotonicMilliseconds();
}

} // namespace

class VirtualCameraWriterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<kelmar::gl::Device> m_device;
    kelmar::test::ScopedSettingsFile m_settings;
    QTemporaryDir m_folder;
    QString m_path;
    // The test's own view of the file, through which it acts as the camera and reads results. The
    // writer uses m_published, a separate mapping of the same file.
    FramesFileWriter m_file;
    std::shared_ptr<vc::Mapping> m_published;

    // Frames as a compositor hands them over, each with the camera's heartbeat fresh, until the
    // condition holds.
    bool pump(VirtualCameraFeed::FrameWriter& writer, const ProgramFrameView& view,
              const std::function<bool()>& condition, bool camera = true)
    {
        return kelmar::test::waitFor(
            [&] {
                // Without a refresh the heartbeat would go stale during a longer wait and
                // conversion would stop. Tests that set the heartbeat themselves pass false.
                if (camera)
                    m_file.mapping.u64(vc::kReaderHeartbeatAt).store(nowMs());
                publish(writer, view);
                return condition();
            },
            30000);
    }
    // The tests read 0 as a slot that has not been written yet, since frames count from 1.
    std::uint64_t slotFrame(int slot) const { return m_file.u64(vc::slotOffset(slot) + vc::kSlotFrameNumberAt); }

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        XSetErrorHandler(nullptr);
        // Without a display no GL device can be made; init() checks for the display again before
        // each test.
        if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning())
            return;
        QString error;
        m_device = kelmar::gl::Device::create(&error);
        QVERIFY2(m_device, qPrintable(error));
    }

    void init()
    {
        KELMAR_REQUIRE_XVFB();
        m_path = kelmar::test::makeFramesFile(m_folder.path());
        m_file.mapping.close();
        QVERIFY(m_file.open(m_path));
        // Generation 1 and active, as a feed with the camera switched on would leave the header.
        // No feed exists in these tests.
        m_file.publish(1, true);
        // Starting from no slot lets a test recognise the first finished picture by this value
        // alone.
        m_file.mapping.u32(vc::kNewestSlotAt).store(vc::kNoSlot);
        m_published = std::make_shared<vc::Mapping>();
        QVERIFY(m_published->open(kelmar::test::local(m_path)));
        std::lock_guard lock(currentVirtualCameraMapping().mutex);
        currentVirtualCameraMapping().mapping = m_published;
        QVERIFY(setVirtualCameraEnabled(true));
    }

    void cleanup()
    {
        std::lock_guard lock(currentVirtualCameraMapping().mutex);
        // Withdraws the mapping from the writers, while m_published keeps it alive. One row below
        // calls this in mid-test; the second reset then finds an empty pointer, which is fine.
        currentVirtualCameraMapping().mapping.reset();
    }

    void framesRotateThroughTheSlots()
    {
        Texture texture(m_device->context(), QSize(320, 180));
        auto writer = VirtualCameraFeed::createFrameWriter();
        QVERIFY(pump(*writer, texture.view(), [&] { return m_file.u32(vc::kNewestSlotAt) != vc::kNoSlot; }));
        QCOMPARE(slotFrame(1), 1u); // the first frame, into slot 1 (a busy machine may have added frame 2)
        QCOMPARE(slotFrame(int(m_file.u32(vc::kNewestSlotAt))), std::max(slotFrame(1), slotFrame(2)));
        // Slot 0 is the last to be filled, by frame 3, so all three slots hold a picture after
        // this wait.
        QVERIFY(pump(*writer, texture.view(), [&] { return slotFrame(0) != 0; }));
        // Frame n lands in slot n mod 3, and the newest slot follows the highest frame.
        QCOMPARE(slotFrame(0) % 3, 0u);
        QCOMPARE(slotFrame(1) % 3, 1u);
        QCOMPARE(slotFrame(2), 2u);
        const std::uint32_t newest = m_file.u32(vc::kNewestSlotAt);
        QCOMPARE(slotFrame(int(newest)), std::max({slotFrame(0), slotFrame(1), slotFrame(2)}));
        for (int slot = 0; slot < 3; ++slot) {
            const std::size_t at = vc::slotOffset(slot);
            QCOMPARE(m_file.u32(at + vc::kSlotStateAt), quint32(vc::SlotIdle));
            QCOMPARE(m_file.u32(at + vc::kSlotGenerationAt), 1u);
            const std::uint64_t stamp = m_file.u64(at + vc::kSlotTimestampAt);
            // The first comparison also guards the subtraction: the values are unsigned, and a
            // stamp ahead of the clock would wrap to a huge age.
            QVERIFY(stamp <= nowMs() && nowMs() - stamp < 10000);
        }
        QVERIFY(!writer->hasFailed());
    }

    void heldSlotsArePassedOver()
    {
        Texture texture(m_device->context(), QSize(320, 180));
        auto writer = VirtualCameraFeed::createFrameWriter();
        // The camera holds slots 0 and 1 through its own open file description.
        const int camera = ::open(kelmar::test::local(m_path).c_str(), O_RDWR);
        // Byte n + 1 of the file guards slot n, so bytes 1 and 2 hold slots 0 and 1.
        QVERIFY(vc::tryLockByte(camera, 1) && vc::tryLockByte(camera, 2));
        // Frame 2 belongs in slot 2 anyway; only a number of 3 or more shows that a frame was
        // moved on from a held slot.
        QVERIFY(pump(*writer, texture.view(), [&] { return slotFrame(2) >= 3; }));
        QCOMPARE(slotFrame(0), 0u);
        QCOMPARE(slotFrame(1), 0u);
        QCOMPARE(m_file.u32(vc::kNewestSlotAt), 2u);
        // With every slot held the frames are converted and dropped.
        QVERIFY(vc::tryLockByte(camera, 3));
        // Read after the last slot is locked, so nothing can be stored between this reading and
        // the comparison.
        const std::uint64_t written = slotFrame(2);
        const std::uint64_t converted = writer->frameCounter();
        QVERIFY(pump(*writer, texture.view(), [&] { return writer->frameCounter() >= converted + 6; }));
        QCOMPARE(slotFrame(2), written);
        ::close(camera);
        // Closing the descriptor released all its locks, so storing must resume, in slot 2 or in
        // slot 0.
        QVERIFY(pump(*writer, texture.view(), [&] { return slotFrame(2) > written || slotFrame(0) > 0; }));
    }

    void nothingIsConvertedWithoutAReader_data()
    {
        QTest::addColumn<QString>("condition");
        for (const char* row : {"setting off", "header inactive", "stale heartbeat", "future heartbeat", "no mapping"})
            QTest::newRow(row) << QString::fromLatin1(row);
    }
    void nothingIsConvertedWithoutAReader()
    {
        QFETCH(QString, condition);
        Texture texture(m_device->context(), QSize(320, 180));
        auto writer = VirtualCameraFeed::createFrameWriter();
        // A readback must be under way before the condition changes, or the check that it gets
        // dropped would prove nothing.
        QVERIFY(pump(*writer, texture.view(), [&] { return writer->pendingReadbacks() > 0; }));
        bool camera = true;
        if (condition == QLatin1String("setting off"))
            QVERIFY(setVirtualCameraEnabled(false));
        else if (condition == QLatin1String("header inactive"))
            m_file.mapping.u32(vc::kActiveAt).store(0);
        else if (condition == QLatin1String("no mapping"))
            cleanup();
        else {
            camera = false;
            // An age of 1501 ms must already count as stale. A heartbeat a minute ahead of the
            // clock must not pass for a fresh one either.
            m_file.mapping.u64(vc::kReaderHeartbeatAt)
                .store(condition == QLatin1String("stale heartbeat") ? nowMs() - 1501 : nowMs() + 60000);
        }
        // One call without a reader is enough to discard what was pending.
        publish(*writer, texture.view());
        QCOMPARE(writer->pendingReadbacks(), 0);
        // A second and a half of frames converts nothing.
        const std::uint64_t converted = writer->frameCounter();
        QElapsedTimer timer;
        timer.start();
        // Ends when the time is up or at the first conversion, so a fault shows early. The result
        // is not used because the comparison after it decides.
        pump(*writer, texture.view(), [&] { return timer.elapsed() > 1500 || writer->frameCounter() > converted; }, camera);
        QCOMPARE(writer->frameCounter(), converted);
        QCOMPARE(writer->pendingReadbacks(), 0);
    }

    void readbacksOfAnOlderGenerationAreDropped()
    {
        Texture texture(m_device->context(), QSize(320, 180));
        auto writer = VirtualCameraFeed::createFrameWriter();
        // Published by hand and not through pump(), so that exactly one frame exists when the
        // generation changes.
        m_file.mapping.u64(vc::kReaderHeartbeatAt).store(nowMs());
        publish(*writer, texture.view());
        QCOMPARE(writer->frameCounter(), 1u);
        // The converted frame is still pending after the call; it is collected by a later one.
        QCOMPARE(writer->pendingReadbacks(), 1);
        m_file.mapping.u32(vc::kGenerationAt).store(2);
        QVERIFY(pump(*writer, texture.view(), [&] { return m_file.u32(vc::kNewestSlotAt) != vc::kNoSlot; }));
        QCOMPARE(slotFrame(1), 0u); // frame 1 was of generation 1 and never written
        const std::uint32_t newest = m_file.u32(vc::kNewestSlotAt);
        QCOMPARE(m_file.u32(vc::slotOffset(int(newest)) + vc::kSlotGenerationAt), 2u);
    }

    void largeProgramIsScaledToNv12()
    {
        // Twice the camera's width and height, so the writer has to scale down by two in both
        // directions.
        Texture texture(m_device->context(), QSize(3840, 2160));
        auto writer = VirtualCameraFeed::createFrameWriter();
        QVERIFY(pump(*writer, texture.view(), [&] { return m_file.u32(vc::kNewestSlotAt) != vc::kNoSlot; }));
        const unsigned char* picture =
            m_file.mapping.view() + vc::slotOffset(int(m_file.u32(vc::kNewestSlotAt))) + vc::kSlotPictureAt;
        const unsigned char* chroma = picture + vc::kPictureWidth * vc::kPictureHeight;
        for (int q = 0; q < 4; ++q) {
            // The centre of each quadrant, far from the borders where scaling mixes colours: q = 3
            // gives x = 1440 and y = 810.
            const int x = (q % 2) * 960 + 480;
            const int y = (q / 2) * 540 + 270;
            const YCbCr want = bt709(kQuadrants[q]);
            const int luma = picture[y * vc::kPictureWidth + x];
            const int cb = chroma[(y / 2) * vc::kPictureWidth + (x / 2) * 2];
            const int cr = chroma[(y / 2) * vc::kPictureWidth + (x / 2) * 2 + 1];
            const QByteArray where = QByteArray::number(q) + ": Y " + QByteArray::number(luma) + " Cb "
                + QByteArray::number(cb) + " Cr " + QByteArray::number(cr);
            // The margin absorbs rounding in the conversion. White, for example, is expected at Y
            // 235 with Cb and Cr 128.
            QVERIFY2(qAbs(luma - want.y) <= 2.5 && qAbs(cb - want.cb) <= 2.5 && qAbs(cr - want.cr) <= 2.5,
                     where.constData());
        }
    }

    void sizeChangeStopsTheWriter()
    {
        Texture first(m_device->context(), QSize(320, 180));
        // The same proportions in another size, so it is the size itself that the writer must
        // notice.
        Texture second(m_device->context(), QSize(640, 360));
        auto writer = VirtualCameraFeed::createFrameWriter();
        QVERIFY(pump(*writer, first.view(), [&] { return writer->frameCounter() > 0; }));
        // With a fresh heartbeat the frame is not passed over for want of a reader, and the
        // changed size is what stops the writer.
        m_file.mapping.u64(vc::kReaderHeartbeatAt).store(nowMs());
        publish(*writer, second.view());
        QVERIFY(writer->hasFailed());
        QCOMPARE(virtualCameraStatus(), QStringLiteral("Program geometry changed; restart KELMAR."));
        const std::uint64_t converted = writer->frameCounter();
        // Going back to the first size does not revive the writer: the failure is final for this
        // object.
        publish(*writer, first.view());
        QCOMPARE(writer->frameCounter(), converted);
    }
};

KELMAR_XVFB_GUI_TEST_MAIN(VirtualCameraWriterTest)
#include "tst_virtualcamerawriter.moc"
