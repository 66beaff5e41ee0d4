// The document video encoder: its frame plan, a real H.264/MP4 encode of generated pages read back
// frame by frame, and the failures and cancels that must leave no file.
#include "documents/documentvideoencoder.h"
#include "media/mediadurationprobe.h"

#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

using namespace kelmar;

namespace {

// Checks frame arithmetic first, then real encodes. Solid-colour pages are written as PNG files,
// with an empty path standing for a failed save, and encoded to MP4. The result is decoded again
// with a separate GStreamer pipeline, and the centre pixel of chosen frames tells which page, or
// which mix of two, is on show. The remaining cases make an encode fail or cancel it and look for
// leftovers. GStreamer has to be initialised before any of this, and the pages are shared by the
// encoding tests.
QString writePage(const QString& path, QColor colour, QSize size = QSize(1920, 1080))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image.save(path, "PNG") ? path : QString();
}

// The decoded picture of frame `index` of an MP4, in RGB.
QImage decodeFrame(const QString& path, int index)
{
    // With sync=false the sink hands over frames as fast as they are decoded, not at playing
    // speed. RGBx has four bytes per pixel, matching the QImage format used below.
    const QString description = QStringLiteral("filesrc name=src ! qtdemux ! h264parse ! avdec_h264 ! videoconvert ! "
                                               "video/x-raw,format=RGBx ! appsink name=sink sync=false");
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (!pipeline)
        return {};
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    // Set as a property and not written into the pipeline text, where spaces or quotes in the path
    // would need escaping.
    g_object_set(src, "location", path.toUtf8().constData(), nullptr);
    gst_object_unref(src);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    QImage frame;
    // Frames are counted from the start without seeking: index 44 pulls 45 samples and keeps the
    // last.
    for (int i = 0; i <= index; ++i) {
        // Returns null at the end of the stream or after 10 s; the loop then stops and the caller
        // gets a null image.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
        if (!sample)
            break;
        if (i == index) {
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            int width = 0, height = 0;
            gst_structure_get_int(s, "width", &width);
            gst_structure_get_int(s, "height", &height);
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                // This QImage only wraps the mapped memory, so copy() has to come before the
                // buffer is unmapped.
                frame = QImage(map.data, width, height, width * 4, QImage::Format_RGBX8888).copy();
                gst_buffer_unmap(buffer, &map);
            }
        }
        // The buffer, caps and structure above are borrowed from the sample and are not released
        // separately.
        gst_sample_unref(sample);
    }
    // A pipeline must be back in the NULL state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frame;
}

// Lossy H.264 and the conversion to and from YUV shift colours slightly, so each channel may be
// off by the tolerance: 208 still matches 220, 207 does not.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class DocumentVideoEncoderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void plan_data();
    void plan();
    void threePagesWithDissolve();
    void leavesNoFile_data();
    void leavesNoFile();

private:
    QTemporaryDir m_dir;
    QStringList m_pages;
};

void DocumentVideoEncoderTest::initTestCase()
{
    gst_init(nullptr, nullptr);
    const QColor colours[] = {QColor(220, 20, 20), QColor(20, 20, 220), QColor(20, 200, 20)};
    for (int i = 0; i < 3; ++i)
        m_pages << writePage(m_dir.filePath(QString("page-%1.png").arg(i)), colours[i]);
    // An empty entry means that a page could not be saved.
    QVERIFY(!m_pages.contains(QString()));
}

void DocumentVideoEncoderTest::plan_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<double>("pageSeconds");
    QTest::addColumn<bool>("dissolve");
    QTest::addColumn<double>("dissolveSeconds");
    QTest::addColumn<int>("framesPerPage");
    QTest::addColumn<int>("dissolveFrames");
    QTest::addColumn<qint64>("totalFrames");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<QString>("error");
    const QString none;
    QTest::newRow("one page 5 s") << 1 << 5.0 << true << 1.0 << 150 << 30 << qint64(150) << qint64(5000) << none;
    // A dissolve runs inside the page's own time and adds none: 3 pages of 60 frames stay 180
    // frames, or 6000 ms at 30 frames per second.
    QTest::newRow("three pages 2 s, 1 s dissolve") << 3 << 2.0 << true << 1.0 << 60 << 30 << qint64(180) << qint64(6000)
                                                   << none;
    // Equal lengths are the upper limit for a dissolve and are still accepted.
    QTest::newRow("dissolve as long as the page") << 2 << 1.0 << true << 1.0 << 30 << 30 << qint64(60) << qint64(2000)
                                                  << none;
    // At 30 frames per second 0.1 s makes 3 frames. This length is accepted, while the 0.05 s row
    // below is refused.
    QTest::newRow("0.1 s pages") << 1 << 0.1 << false << 0.0 << 3 << 0 << qint64(3) << qint64(100) << none;
    QTest::newRow("0.1 s dissolve on 0.1 s pages") << 2 << 0.1 << true << 0.1 << 3 << 3 << qint64(6) << qint64(200)
                                                   << none;
    QTest::newRow("0.05 s pages") << 1 << 0.05 << false << 0.0 << 0 << 0 << qint64(0) << qint64(0)
                                  << "The page duration is invalid.";
    // Too short a dissolve is refused with the same text as one that is too long.
    QTest::newRow("0.09 s dissolve") << 2 << 1.0 << true << 0.09 << 0 << 0 << qint64(0) << qint64(0)
                                     << "Cross Dissolve duration must not exceed the page duration.";
    QTest::newRow("dissolve longer than the page") << 2 << 1.0 << true << 1.5 << 0 << 0 << qint64(0) << qint64(0)
                                                   << "Cross Dissolve duration must not exceed the page duration.";
    QTest::newRow("no pages") << 0 << 5.0 << true << 1.0 << 0 << 0 << qint64(0) << qint64(0)
                              << "At least one document page is required.";
    // Exactly at the limit: 144 times 600 s is 86400 s, or 24 hours, and 2592000 frames.
    QTest::newRow("144 x 600 s") << 144 << 600.0 << false << 0.0 << 18000 << 0 << qint64(2592000) << qint64(86400000)
                                 << none;
    QTest::newRow("1000 x 600 s") << 1000 << 600.0 << false << 0.0 << 0 << 0 << qint64(0) << qint64(0)
                                  << "The converted video would exceed the 24-hour duration limit.";
}

void DocumentVideoEncoderTest::plan()
{
    QFETCH(int, pages);
    QFETCH(double, pageSeconds);
    QFETCH(bool, dissolve);
    QFETCH(double, dissolveSeconds);
    QFETCH(int, framesPerPage);
    QFETCH(int, dissolveFrames);
    QFETCH(qint64, totalFrames);
    QFETCH(qint64, durationMs);
    QFETCH(QString, error);
    // Old text must be gone after success, as the comparison with an empty error shows.
    QString text = "stale";
    const auto plan = DocumentVideoEncoder::validateRequest(pages, {pageSeconds, dissolve, dissolveSeconds}, &text);
    QCOMPARE(text, error);
    QCOMPARE(plan.has_value(), error.isEmpty());
    // Refused rows end here, so the zeros in their frame columns are never compared.
    if (!plan)
        return;
    QCOMPARE(plan->framesPerSecond, 30);
    QCOMPARE(plan->framesPerPage, framesPerPage);
    QCOMPARE(plan->crossDissolveFrames, dissolveFrames);
    QCOMPARE(plan->totalFrames, totalFrames);
    QCOMPARE(plan->durationMs, durationMs);
}

namespace {

// The warnings GStreamer writes while it lives (the program's log bridge takes them at this level).
struct GstWarnings {
    QStringList lines;
    // Read before the constructor body changes the threshold, so the destructor can put the old
    // value back.
    GstDebugLevel threshold = gst_debug_get_default_threshold();
    GstWarnings()
    {
        gst_debug_set_default_threshold(GST_LEVEL_WARNING);
        // GStreamer keeps this object's address for the callback, so the object must stay where it
        // is until the destructor removes the function by that same address.
        gst_debug_add_log_function(&GstWarnings::record, this, nullptr);
    }
    ~GstWarnings()
    {
        gst_debug_remove_log_function_by_data(this);
        gst_debug_set_default_threshold(threshold);
    }
    static void record(GstDebugCategory*, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
                       GstDebugMessage* message, gpointer data)
    {
        // Lower levels are more severe, so this keeps errors and warnings.
        if (level <= GST_LEVEL_WARNING)
            static_cast<GstWarnings*>(data)->lines << QString::fromUtf8(gst_debug_message_get(message));
    }
};

} // namespace

void DocumentVideoEncoderTest::threePagesWithDissolve()
{
    const QString output = m_dir.filePath("talk-converted.mp4");
    qint64 lastDone = 0;
    qint64 calls = 0;
    // The encoder this system lacks is looked up, not asked for: no warning about it in the log.
    GstWarnings warnings;
    const DocumentVideoResult result =
        DocumentVideoEncoder::encode(m_pages, output, {2.0, true, 1.0}, nullptr, [&](qint64 done, qint64 total) {
            QCOMPARE(total, qint64(180));
            // Reports must arrive as 1, 2, 3 and so on up to 180, with none skipped or repeated.
            QCOMPARE(done, lastDone + 1);
            lastDone = done;
            ++calls;
        });
    QVERIFY2(result.success, qPrintable(result.error));
    // Only warnings naming this encoder fail the test; others may appear.
    QVERIFY2(warnings.lines.filter(QStringLiteral("mfh264enc")).isEmpty(), qPrintable(warnings.lines.join(u'\n')));
    QVERIFY(!result.cancelled);
    QCOMPARE(calls, qint64(180));
    QCOMPARE(result.durationMs, qint64(6000));
    QCOMPARE(result.outputPath, QFileInfo(output).absoluteFilePath());

    const MediaDurationProbeResult probe = probeMediaDuration(output);
    QVERIFY2(probe.succeeded, qPrintable(probe.errorMessage));
    QCOMPARE(probe.mediaType, PlaylistMediaType::Video);
    QCOMPARE(probe.durationMs.value_or(-1), qint64(6000));

    // Page 1 holds frames 0-29 and dissolves into page 2 over 30-59: frame 44 is the 15th of 30.
    const QColor red(220, 20, 20), blue(20, 20, 220);
    // The 15th of 30 steps is halfway: red (220 + 20) / 2 = 120, green 20 in both pages, blue (20
    // + 220) / 2 = 120.
    const QColor even((red.red() + blue.red()) / 2, 20, (red.blue() + blue.blue()) / 2);
    const QImage held = decodeFrame(output, 10);
    const QImage mixed = decodeFrame(output, 44);
    // Page 2 has frames 60-119 and starts its own dissolve at 90, so frame 75 shows plain blue.
    const QImage second = decodeFrame(output, 75);
    QVERIFY(!held.isNull() && !mixed.isNull() && !second.isNull());
    QCOMPARE(mixed.size(), QSize(1920, 1080));
    QVERIFY2(near(held.pixelColor(960, 540), red), qPrintable(held.pixelColor(960, 540).name()));
    QVERIFY2(near(mixed.pixelColor(960, 540), even), qPrintable(mixed.pixelColor(960, 540).name()));
    QVERIFY2(near(second.pixelColor(960, 540), blue), qPrintable(second.pixelColor(960, 540).name()));
}

void DocumentVideoEncoderTest::leavesNoFile_data()
{
    QTest::addColumn<bool>("smallPage");
    QTest::addColumn<bool>("cancelAtEnd");
    QTest::newRow("a 1919x1080 page") << true << false;
    QTest::newRow("cancel in the end-of-stream wait") << false << true;
}

void DocumentVideoEncoderTest::leavesNoFile()
{
    QFETCH(bool, smallPage);
    QFETCH(bool, cancelAtEnd);
    QStringList pages = m_pages.mid(0, 2);
    // Comes after two good pages, so the encoder has to notice a wrong size that is not on the
    // first page.
    if (smallPage)
        pages << writePage(m_dir.filePath("narrow.png"), Qt::gray, QSize(1919, 1080));
    const QString output = m_dir.filePath(QString("out-%1.mp4").arg(QTest::currentDataTag()));
    std::atomic<bool> cancel{false};
    const DocumentVideoResult result =
        DocumentVideoEncoder::encode(pages, output, {0.5, true, 0.2}, &cancel, [&](qint64 done, qint64 total) {
            // Two pages of 15 frames make 30 in all. The cancel comes with the report for the last
            // one, when only the finishing of the file remains.
            if (cancelAtEnd && done == total)
                cancel = true;
        });
    QVERIFY(!result.success);
    // A page of the wrong size is a failure with an error text, not a cancel.
    QCOMPARE(result.cancelled, cancelAtEnd);
    if (smallPage)
        QCOMPARE(result.error, QString("A document page image is not the required 1920x1080 size."));
    QVERIFY(!QFileInfo::exists(output));
    QVERIFY(result.outputPath.isEmpty());
}

QTEST_GUILESS_MAIN(DocumentVideoEncoderTest)
#include "tst_documentvideoencoder.moc"
