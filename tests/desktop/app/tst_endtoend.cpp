// The built controller as an operator runs it: a private X server and PulseAudio, keys typed into
// the real windows. A playlist file of two generated clips is imported through File > Import
// Playlist, the first item goes ON AIR with Return, the program window shows its colour and the
// sound device plays its tone; File > Exit ends the run and leaves the previous session, which a
// second run restores only when asked.
#include "playlist/playlistfiles.h"
#include "playlist/playlistmodel.h"
#include "support/controllerdriver.h"
#include "support/generatedmedia.h"
#include "support/kelmarprocess.h"
#include "support/pulseaudioserver.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>

using namespace kelmar;

using namespace kelmar::test;

namespace {

QImage grab(WId window)
{
    return QGuiApplication::primaryScreen()->grabWindow(window).toImage();
}

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 180 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

// The amplitude of `hz` in interleaved 16-bit stereo at 48 kHz (first channel), full scale 1.
double toneAmplitude(const QByteArray& pcm, double hz)
{
    const int frames = int(pcm.size() / 4);
    if (frames < 480)
        return 0;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    double re = 0, im = 0;
    for (int i = 0; i < frames; ++i) {
        const double phase = 2 * M_PI * hz * i / 48000.0;
        const double value = samples[2 * i] / 32768.0;
        re += value * std::cos(phase);
        im -= value * std::sin(phase);
    }
    return 2 * std::sqrt(re * re + im * im) / frames;
}

QString findFile(const QString& root, const QString& name)
{
    QDirIterator it(root, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

void saveScreenshot(WId window, const QString& name)
{
    const QDir folder(screenshotFolder(QStringLiteral("endtoend")));
    if (window && folder.mkpath(QStringLiteral(".")))
        grab(window).save(folder.filePath(name));
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

    PulseAudioServer m_pulse;

    // Starts the copy on the private display and sound server and waits until its window is up.
    bool start(KelmarProcess& kelmar, QProcess& process, WId* controller, WId* program)
    {
        QProcessEnvironment pulse;
        pulse.insert(QStringLiteral("PULSE_SERVER"), m_pulse.environment().value(QStringLiteral("PULSE_SERVER")));
        quint64 controllerId = 0, programId = 0;
        const bool started = startController(kelmar, process, pulse, {}, &controllerId, &programId);
        *controller = WId(controllerId);
        *program = WId(programId);
        return started;
    }

private slots:
    void initTestCase()
    {
        KELMAR_REQUIRE_XVFB();
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        QString whyNot;
        if (!m_pulse.start(&whyNot))
            QSKIP(qPrintable("the private PulseAudio server cannot start here: " + whyNot));
        initTestGStreamer();
    }

    void importTakeExitAndRestore()
    {
        QTemporaryDir media;
        GeneratedClip red;
        red.width = 320;
        red.height = 180;
        red.durationMs = 30000;
        red.rgb = 0xff0000;
        red.toneHz = 1000;
        GeneratedClip green = red;
        green.rgb = 0x00ff00;
        green.durationMs = 3000;
        const QString first = media.filePath(QStringLiteral("red.mp4")), second = media.filePath(QStringLiteral("green.mp4"));
        QString error;
        QVERIFY2(writeClip(first, red, &error), qPrintable(error));
        QVERIFY2(writeClip(second, green, &error), qPrintable(error));
        const QString playlist = media.filePath(QStringLiteral("show.json"));
        {
            PlaylistModel model;
            PlaylistItemDraft a, b;
            a.filePath = first;
            a.mediaType = PlaylistMediaType::Video;
            a.settings.startMode = PlaylistStartMode::Play;
            b.filePath = second;
            b.mediaType = PlaylistMediaType::Video;
            b.settings.startMode = PlaylistStartMode::Play;
            QCOMPARE(model.addItems({a, b}).size(), 2);
            QVERIFY2(writePlaylistFile(playlist, model.document(), &error), qPrintable(error));
        }

        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        WId controller = 0, program = 0;
        {
            QProcess process;
            QVERIFY(start(kelmar, process, &controller, &program));

            // File > Import Playlist: the third entry, past the separator.
            QVERIFY(importPlaylistThroughMenu(controller, playlist));
            QVERIFY(QTest::qWaitFor(
                [&] { return allLogs(kelmar).contains("Imported 1 playlist(s) and 2 item(s)."); }, 30000));
            // The operator clicks the first item: the one with the red thumbnail, a red area larger
            // than the red marks of the controls (a fader's knob, the ON AIR position).
            QPoint redThumbnail;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const QImage shown = grab(controller);
                             for (int y = 0; y + 40 < shown.height() && redThumbnail.isNull(); y += 4) {
                                 for (int x = shown.width() / 3; x < 2 * shown.width() / 3; x += 4) {
                                     if (isRed(shown.pixel(x, y)) && isRed(shown.pixel(x + 40, y + 40))) {
                                         redThumbnail = QPoint(x + 20, y + 20);
                                         break;
                                     }
                                 }
                             }
                             return !redThumbnail.isNull();
                         },
                         30000),
                     "the playlist never showed the first item's thumbnail");
            saveScreenshot(controller, QStringLiteral("controller-imported.png"));
            bool clicked = false;
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(controller),
                     QString::number(redThumbnail.x()), QString::number(redThumbnail.y()), QStringLiteral("click"),
                     QStringLiteral("1")},
                    &clicked);
            QVERIFY(clicked);

            QProcess recorder;
            recorder.setProcessEnvironment(m_pulse.environment());
            recorder.start(QStringLiteral("parec"),
                           {QStringLiteral("--device=%1.monitor").arg(QLatin1String(PulseAudioServer::kNullSinkName)),
                            QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                            QStringLiteral("--channels=2"), QStringLiteral("--raw")});
            QVERIFY(recorder.waitForStarted(10000));
            QByteArray heard;

            // Return takes the selected item ON AIR.
            QVERIFY(sendKeys(controller, {QStringLiteral("Return")}));
            // The full-screen program window lies below the controller window; its corner shows.
            const bool shown = QTest::qWaitFor([&] { return isRed(grab(program).pixel(4, 4)); }, 30000);
            xdotool({QStringLiteral("windowraise"), QString::number(program)});
            saveScreenshot(program, QStringLiteral("program-on-air.png"));
            xdotool({QStringLiteral("windowraise"), QString::number(controller)});
            saveScreenshot(controller, QStringLiteral("controller-on-air.png"));
            QVERIFY2(shown, "the program window never showed the first clip's colour");
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             heard += recorder.readAllStandardOutput();
                             return toneAmplitude(heard.right(4 * 4800), 1000) > 0.1;
                         },
                         30000),
                     "the sound device never played the first clip's tone");
            recorder.kill();
            recorder.waitForFinished(5000);

            // File > Exit, the last entry.
            QVERIFY(sendKeys(controller, kFileExit));
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), 0);
        }
        const QString previous = findFile(kelmar.home(), QStringLiteral("previous-session.json"));
        QVERIFY2(!previous.isEmpty(), "no previous session was left");

        // A second run starts empty; File > Restore Previous Session brings both items back.
        const qsizetype firstRun = allLogs(kelmar).size();
        QProcess process;
        QVERIFY(start(kelmar, process, &controller, &program));
        QVERIFY(!allLogs(kelmar).mid(firstRun).contains("red.mp4"));
        QVERIFY(sendKeys(controller, kFileRestorePreviousSession));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return allLogs(kelmar).mid(firstRun).contains(
                    "Restored 1 playlist(s) and 2 item(s) from the previous session.");
            },
            30000));
        saveScreenshot(controller, QStringLiteral("controller-restored.png"));
        process.terminate();
        QVERIFY(process.waitForFinished(60000));
    }
};

KELMAR_XVFB_TEST_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
