// The look at a file's parsed streams answers for plain video and audio files as the discoverer
// does, with the length a full decode plays (read to the end where only the parser's estimate
// tells it), and leaves every other file (pictures, broken or missing files, subtitles) to the
// discoverer instead of answering otherwise; a file of more streams than playout takes, or a video
// frame larger than the outputs show, it refuses itself.
#include "media/mediadurationprobe.h"
#include "media/parsedstreamprobe.h"

#include "mediafixtures.h"
#include "runtime/uilanguage.h"
#include "support/hostilefiles.h"

#include <QTest>

#include <gst/gst.h>

using namespace kelmar;

using kelmar::test::MediaFixtures;

namespace {

constexpr char kPicture[] = "videotestsrc num-buffers=50 ! video/x-raw,width=160,height=90,framerate=30/1 ! ";
constexpr char kSound[] = "audiotestsrc num-buffers=60 ! audioconvert ! ";

} // namespace

class ParsedStreamProbeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { kelmar::test::initTestGStreamer(); }
    void answersAsTheDiscovererOrDefers_data();
    void answersAsTheDiscovererOrDefers();
    void refusesWhatPlayoutCannotTake_data();
    void refusesWhatPlayoutCannotTake();

private:
    MediaFixtures m_media;
};

void ParsedStreamProbeTest::answersAsTheDiscovererOrDefers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("answers");   // 1: answers, 0: defers
    QTest::addColumn<QByteArray>("writer");   // the pipeline that makes the file; empty: a shared fixture
    const QByteArray fixture;
    const QByteArray picture(kPicture);
    const QByteArray sound(kSound);
    QTest::newRow("H.264 with AAC") << "clip.mp4" << 1 << fixture;
    QTest::newRow("H.264 alone") << "video-only.mp4" << 1 << fixture;
    QTest::newRow("two frames") << "two-frames.mp4" << 1 << fixture;
    QTest::newRow("full HD") << "full-hd.mp4" << 1 << fixture;
    QTest::newRow("five seconds") << "grey-5s.mp4" << 1 << fixture;
    QTest::newRow("AAC") << "tone.m4a" << 1 << fixture;
    QTest::newRow("FLAC") << "tone.flac" << 1 << fixture;
    QTest::newRow("float WAV") << "nan.wav" << 1 << fixture;
    QTest::newRow("MP3") << "tone.mp3" << 1 << fixture;
    QTest::newRow("MP3 with a cover") << "cover.mp3" << 1 << fixture;
    QTest::newRow("PNG") << "still.png" << 0 << fixture;
    QTest::newRow("random bytes") << "random.mp4" << 0 << fixture;
    QTest::newRow("cut in half") << "half.mp4" << 0 << fixture;
    QTest::newRow("empty") << "empty.mp4" << 0 << fixture;
    QTest::newRow("missing") << "missing.mp4" << 0 << fixture;
    QTest::newRow("Matroska") << "plain.mkv" << 1
                              << picture + "x264enc ! h264parse ! matroskamux name=m ! filesink name=sink " + sound
                                     + "vorbisenc ! m.";
    QTest::newRow("MPEG-TS") << "plain.ts" << 1
                             << picture + "x264enc ! mpegtsmux name=m ! filesink name=sink " + sound + "avenc_aac ! m.";
    QTest::newRow("AVI") << "plain.avi" << 1 << picture + "avenc_mpeg4 ! avimux ! filesink name=sink";
    QTest::newRow("Ogg Vorbis") << "tone.ogg" << 1 << sound + "vorbisenc ! oggmux ! filesink name=sink";
    QTest::newRow("MP3 with a Xing header") << "xing.mp3" << 1 << sound + "lamemp3enc ! xingmux ! filesink name=sink";
    // Decoding reads on past the preroll, where a subtitle may outlast the header's duration.
    QTest::newRow("Matroska with subtitles") << "subtitled.mkv" << 0
                                             << picture + "x264enc ! h264parse ! matroskamux name=m ! filesink name=sink "
                                                    "filesrc name=subtitles ! subparse ! text/x-raw ! m.";
}

void ParsedStreamProbeTest::answersAsTheDiscovererOrDefers()
{
    QFETCH(QString, name);
    QFETCH(int, answers);
    QFETCH(QByteArray, writer);
    QString path;
    if (writer.isEmpty()) {
        path = name == "missing.mp4" ? m_media.folder() + "/missing.mp4" : m_media.path(name);
    } else {
        path = m_media.folder() + "/" + name;
        if (writer.contains("filesrc name=subtitles")) {
            const QString subtitles = m_media.folder() + "/subtitles.srt";
            QFile srt(subtitles);
            QVERIFY(srt.open(QIODevice::WriteOnly));
            srt.write("1\n00:00:00,100 --> 00:00:00,500\nHello\n\n2\n00:00:01,500 --> 00:00:01,900\nBye\n");
            srt.close();
            writer.replace("filesrc name=subtitles", "filesrc location=" + subtitles.toLocal8Bit());
        }
        QVERIFY2(kelmar::test::writeWithPipeline(writer, path), writer.constData());
    }
    QVERIFY(!path.isEmpty());

    // What the probe tells from the streams, not how fast: a loaded machine may pass the import's 2 s bound.
    const std::optional<MediaDurationProbeResult> parsed = probeParsedStreams(path, std::chrono::seconds(30));
    QCOMPARE(parsed.has_value(), answers == 1);
    if (!parsed)
        return;
    const MediaDurationProbeResult discovered = probeWithDiscoverer(path);
    QVERIFY(parsed->succeeded);
    QCOMPARE(parsed->succeeded, discovered.succeeded);
    QCOMPARE(parsed->stillImage, discovered.stillImage);
    QCOMPARE(int(parsed->mediaType), int(discovered.mediaType));
    // The length is the one a full decode plays, which the discoverer only estimates for sound read
    // straight from the file (MP3, raw AAC).
    QVERIFY(parsed->durationMs);
    const qint64 decoded = kelmar::test::fullDecodeDurationMs(path);
    QVERIFY2(std::abs(*parsed->durationMs - decoded) <= 40,
             qPrintable(QStringLiteral("parsed %1 ms, decoded %2 ms").arg(*parsed->durationMs).arg(decoded)));
    QCOMPARE(parsed->errorMessage, discovered.errorMessage);
}

void ParsedStreamProbeTest::refusesWhatPlayoutCannotTake_data()
{
    QTest::addColumn<QString>("kind");       // "streams" or "video"
    QTest::addColumn<QSize>("size");         // the video frame; the stream count in its width
    QTest::addColumn<QString>("problem");    // empty: nothing keeps it from playout
    const QString tooLarge = kelmar::trId("media.video_too_large");
    const auto video = [&tooLarge](int width, int height) {
        return kelmar::fillPlaceholders(tooLarge, {QStringLiteral("%1x%2").arg(width).arg(height),
                                                   QStringLiteral("16384"), QStringLiteral("67")});
    };
    const QString streams = kelmar::fillPlaceholders(kelmar::trId("media.too_many_streams"), {QStringLiteral("256")});
    QTest::newRow("10,000 streams") << "streams" << QSize(10000, 0) << streams;
    QTest::newRow("257 streams") << "streams" << QSize(257, 0) << streams;
    QTest::newRow("256 streams") << "streams" << QSize(256, 0) << QString();
    QTest::newRow("20000x1500, past the texture limit") << "video" << QSize(20000, 1500) << video(20000, 1500);
    QTest::newRow("16000x16000, past the pixel limit") << "video" << QSize(16000, 16000) << video(16000, 16000);
    QTest::newRow("16384x4096 at the limits") << "video" << QSize(16384, 4096) << QString();
    QTest::newRow("1280x720") << "video" << QSize(1280, 720) << QString();
}

void ParsedStreamProbeTest::refusesWhatPlayoutCannotTake()
{
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    QFETCH(QString, problem);
    const QString path = m_media.folder() + QStringLiteral("/%1-%2x%3.mkv").arg(kind).arg(size.width()).arg(size.height());
    if (kind == QLatin1String("streams"))
        QVERIFY(kelmar::test::writeMatroskaOfManyStreams(path, size.width()));
    else
        QVERIFY(kelmar::test::writeMotionJpegOfSize(path, size));
    // Not how fast: the bound of a loaded machine.
    QCOMPARE(parsedStreamsProblem(path, std::chrono::seconds(60)), problem);
    // The import refuses it with the same words, before any frame is decoded.
    const std::optional<MediaDurationProbeResult> parsed = probeParsedStreams(path, std::chrono::seconds(60));
    if (!problem.isEmpty()) {
        QVERIFY(parsed);
        QVERIFY(!parsed->succeeded);
        QCOMPARE(parsed->errorMessage, problem);
    } else if (parsed) {
        QVERIFY2(parsed->succeeded, qPrintable(parsed->errorMessage));
    }
}

QTEST_MAIN(ParsedStreamProbeTest)
#include "tst_parsedstreamprobe.moc"
