// The duration the probe gives a file is the length a full decode of it plays, for each container
// and codec the import takes, also where the file's parser only estimates it (MP3 without a frame
// index, raw AAC, variable bit rates).
#include "media/mediadurationprobe.h"

#include "mediafixtures.h"

#include <QTemporaryDir>
#include <QTest>

#include <gst/gst.h>

using namespace kelmar;


namespace {

// Each fragment ends in "! ", so a following encoder or sink can be appended as it stands. 300
// frames at 25 per second make 12 s of picture, and the 517 × 1024 samples of kTone make 12.005 s
// at 44.1 kHz, so the two streams of a container end almost together.
constexpr char kPicture[] = "videotestsrc num-buffers=300 pattern=ball ! video/x-raw,width=160,height=90,framerate=25/1 ! ";
// Twelve seconds of sound, as 44.1 kHz stereo.
constexpr char kTone[] = "audiotestsrc num-buffers=517 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! ";
// Six seconds of silence, then six of noise: a variable bit rate whose start says nothing of the rest.
constexpr char kQuietThenLoud[] =
    "concat name=c ! identity single-segment=true ! audioconvert ! audio/x-raw,rate=44100,channels=2 ! TAIL "
    "audiotestsrc wave=silence num-buffers=258 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! c. "
    "audiotestsrc wave=white-noise num-buffers=259 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! c.";
// A constant 192 kbit/s, where size over bit rate already comes close to the length. Extra headers
// such as ID3v2 or Xing go after this stage.
constexpr char kCbr[] = "lamemp3enc target=bitrate bitrate=192 cbr=true ! ";
constexpr char kVbr[] = "lamemp3enc target=quality quality=2 ! ";

// Puts the encoder and sink where TAIL stands, directly behind the concat. The tail cannot simply
// be appended as with kTone, because the text ends with the two source branches that feed the
// concat through "c.".
QByteArray quietThenLoud(const QByteArray& tail)
{
    return QByteArray(kQuietThenLoud).replace("TAIL", tail);
}

} // namespace

// One data-driven test: each row writes a file with a GStreamer pipeline, decodes it fully for the
// reference length, and compares the probe's answer with that. The files lie in m_dir, which
// removes them when the test object goes, so each row needs a file name of its own.
class MediaDurationProbeTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // Qt Test calls this once before the rows run, ahead of the first pipeline.
    void initTestCase() { kelmar::test::initTestGStreamer(); }

    void matchesAFullDecode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("writer");
        QTest::addColumn<qint64>("frameMs"); // the longest frame of the file's streams
        const QByteArray tone(kTone);
        const QByteArray picture(kPicture);
        // The sink has a name but no location here; the path reaches writeWithPipeline separately.
        const QByteArray file("filesink name=sink");
        // An MP3 frame holds 1152 samples, 26.1 ms at 44.1 kHz, rounded up to 27.
        QTest::newRow("MP3 CBR") << "cbr.mp3" << tone + kCbr + file << qint64(27);
        QTest::newRow("MP3 CBR, ID3v2") << "cbr-id3.mp3" << tone + kCbr + "id3v2mux ! " + file << qint64(27);
        QTest::newRow("MP3 CBR, Xing") << "cbr-xing.mp3" << tone + kCbr + "xingmux ! " + file << qint64(27);
        QTest::newRow("MP3 CBR, ID3v2 and Xing")
            << "cbr-id3-xing.mp3" << tone + kCbr + "xingmux ! id3v2mux ! " + file << qint64(27);
        QTest::newRow("MP3 VBR") << "vbr.mp3" << quietThenLoud(kVbr + file) << qint64(27);
        // The QByteArray around the muxer text is needed: kVbr and a literal are both plain char
        // arrays, which + cannot join.
        QTest::newRow("MP3 VBR, ID3v2") << "vbr-id3.mp3" << quietThenLoud(kVbr + QByteArray("id3v2mux ! ") + file)
                                        << qint64(27);
        QTest::newRow("MP3 VBR, Xing") << "vbr-xing.mp3" << quietThenLoud(kVbr + QByteArray("xingmux ! ") + file)
                                       << qint64(27);
        QTest::newRow("MP3 VBR, ID3v2 and Xing")
            << "vbr-id3-xing.mp3" << quietThenLoud(kVbr + QByteArray("xingmux ! id3v2mux ! ") + file) << qint64(27);
        // The caps behind aacparse select ADTS framing, so the stream can stand as a bare .aac
        // file with no container around it.
        QTest::newRow("AAC ADTS") << "tone.aac"
                                  << quietThenLoud("avenc_aac ! aacparse ! audio/mpeg,stream-format=adts ! " + file)
                                  << qint64(24);
        QTest::newRow("Ogg Vorbis") << "tone.ogg" << quietThenLoud("vorbisenc ! oggmux ! " + file) << qint64(24);
        // Opus does not take 44.1 kHz, so the sound is resampled before the encoder.
        QTest::newRow("Opus") << "tone.opus" << quietThenLoud("audioresample ! opusenc ! oggmux ! " + file) << qint64(20);
        // A block of 4096 samples lasts 92.9 ms at 44.1 kHz. This is the one row whose frame
        // exceeds the 40 ms floor of the comparison.
        QTest::newRow("FLAC") << "tone.flac" << tone + "flacenc ! " + file << qint64(93);
        QTest::newRow("WAV") << "tone.wav" << tone + "wavenc ! " + file << qint64(24);
        // The picture chain runs through the muxer "m" to the sink; the space after the sink
        // starts a second chain, whose closing "m." links the sound into the same muxer. The
        // container rows below are built alike, and their longest frame is a picture of 1/25 s, 40
        // ms.
        QTest::newRow("MP4") << "clip.mp4"
                             << picture + "x264enc ! h264parse ! mp4mux name=m ! " + file + " " + tone + "avenc_aac ! m."
                             << qint64(40);
        QTest::newRow("MOV") << "clip.mov"
                             << picture + "x264enc ! h264parse ! qtmux name=m ! " + file + " " + tone + "avenc_aac ! m."
                             << qint64(40);
        QTest::newRow("MKV") << "clip.mkv"
                             << picture + "x264enc ! h264parse ! matroskamux name=m ! " + file + " " + tone
                                    + "vorbisenc ! m."
                             << qint64(40);
        QTest::newRow("WebM") << "clip.webm"
                              << picture + "vp8enc deadline=1 ! webmmux name=m ! " + file + " " + tone
                                     + "audioresample ! opusenc ! m."
                              << qint64(40);
        QTest::newRow("MPEG-TS") << "clip.ts"
                                 << picture + "x264enc ! h264parse ! mpegtsmux name=m ! " + file + " " + tone
                                        + "avenc_aac ! m."
                                 << qint64(40);
    }

    void matchesAFullDecode()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, writer);
        QFETCH(qint64, frameMs);
        const QString path = m_dir.filePath(name);
        QVERIFY2(kelmar::test::writeWithPipeline(writer, path), writer.constData());
        const qint64 decoded = kelmar::test::fullDecodeDurationMs(path);
        // A decode that played nothing is no reference, so the row stops here.
        QVERIFY(decoded > 0);
        const MediaDurationProbeResult probed = probeMediaDuration(path);
        QVERIFY2(probed.succeeded, qPrintable(probed.errorMessage));
        // The duration is optional even on success and is dereferenced from here on.
        QVERIFY(probed.durationMs);
        const qint64 off = *probed.durationMs - decoded;
        // The probe may be off either way by 40 ms, or by one frame where that is longer: against
        // 12000 ms decoded, an MP4 passes at 12040 and fails at 12041, while FLAC passes up to
        // 12093.
        QVERIFY2(std::abs(off) <= std::max<qint64>(40, frameMs),
                 qPrintable(QStringLiteral("probed %1 ms, decoded %2 ms").arg(*probed.durationMs).arg(decoded)));
    }
};

QTEST_MAIN(MediaDurationProbeTest)
#include "tst_mediadurationprobe.moc"
