// The look at a file's parsed streams answers for plain video and audio files exactly as the
// discoverer does, and leaves every other file (pictures, broken or missing files, sound whose
// length only decoding tells) to the discoverer instead of answering otherwise.
#include "media/mediadurationprobe.h"
#include "media/parsedstreamprobe.h"

#include "mediafixtures.h"

#include <QTest>

using kelmar::test::MediaFixtures;

class ParsedStreamProbeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { kelmar::test::initTestGStreamer(); }
    void answersAsTheDiscovererOrDefers_data();
    void answersAsTheDiscovererOrDefers();

private:
    MediaFixtures m_media;
};

void ParsedStreamProbeTest::answersAsTheDiscovererOrDefers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("answers");   // 1: answers, 0: defers, -1: either (depends on the encoder's header)
    QTest::newRow("H.264 with AAC") << "clip.mp4" << 1;
    QTest::newRow("H.264 alone") << "video-only.mp4" << 1;
    QTest::newRow("two frames") << "two-frames.mp4" << 1;
    QTest::newRow("full HD") << "full-hd.mp4" << 1;
    QTest::newRow("five seconds") << "grey-5s.mp4" << 1;
    QTest::newRow("AAC") << "tone.m4a" << 1;
    QTest::newRow("FLAC") << "tone.flac" << 1;
    QTest::newRow("float WAV") << "nan.wav" << 1;
    QTest::newRow("MP3") << "tone.mp3" << -1;
    QTest::newRow("MP3 with a cover") << "cover.mp3" << -1;
    QTest::newRow("PNG") << "still.png" << 0;
    QTest::newRow("random bytes") << "random.mp4" << 0;
    QTest::newRow("cut in half") << "half.mp4" << 0;
    QTest::newRow("empty") << "empty.mp4" << 0;
    QTest::newRow("missing") << "missing.mp4" << 0;
}

void ParsedStreamProbeTest::answersAsTheDiscovererOrDefers()
{
    QFETCH(QString, name);
    QFETCH(int, answers);
    const QString path = name == "missing.mp4" ? m_media.folder() + "/missing.mp4" : m_media.path(name);
    QVERIFY(!path.isEmpty());

    const std::optional<MediaDurationProbeResult> parsed = probeParsedStreams(path);
    if (answers >= 0)
        QCOMPARE(parsed.has_value(), answers == 1);
    if (!parsed)
        return;
    const MediaDurationProbeResult discovered = probeWithDiscoverer(path);
    QVERIFY(parsed->succeeded);
    QCOMPARE(parsed->succeeded, discovered.succeeded);
    QCOMPARE(parsed->stillImage, discovered.stillImage);
    QCOMPARE(int(parsed->mediaType), int(discovered.mediaType));
    QCOMPARE(parsed->durationMs, discovered.durationMs);
    QCOMPARE(parsed->errorMessage, discovered.errorMessage);
}

QTEST_MAIN(ParsedStreamProbeTest)
#include "tst_parsedstreamprobe.moc"
