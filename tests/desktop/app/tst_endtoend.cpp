// The built controller as an operator runs it: a private X server and PulseAudio, keys typed into
// the real windows. A playlist file of two generated clips is imported through File > Import
// Playlist, the first item goes ON AIR with Return, the program window shows its colour and the
// sound device plays its tone; File > Exit ends the run and leaves the previous session, which a
// second run restores only when asked.
#include "playlist/playlistfiles.h"
#include "playlist/playlistmodel.h"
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

using namespace kelmar::test;

namespace {

// Runs xdotool against the private display; its output, trimmed (empty on failure).
QString xdotool(const QStringList& arguments, bool* ok = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfbServer()->display());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    const bool finished = process.waitForFinished(20000);
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The first window whose title is exactly `title`; 0 while there is none.
WId findWindow(const QString& title)
{
    const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                     QStringLiteral("^%1$").arg(title)})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return ids.isEmpty() ? 0 : WId(ids.constFirst().toULongLong());
}

// Gives the window the keyboard and types the keys, one xdotool word each ("alt+f", "Down").
bool sendKeys(WId window, const QStringList& keys)
{
    bool ok = false;
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)}, &ok);
    if (!ok)
        return false;
    for (const QString& key : keys) {
        xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"), key}, &ok);
        if (!ok)
            return false;
    }
    return true;
}

bool typeText(const QString& text)
{
    bool ok = false;
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text}, &ok);
    return ok;
}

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

// Every line of every log file the copy's runs wrote.
QByteArray allLogs(const KelmarProcess& kelmar)
{
    QByteArray content;
    const QDir logs(kelmar.logFolder());
    for (const QString& name : logs.entryList({QStringLiteral("kelmar-*.jsonl")}, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            content += file.readAll();
    }
    return content;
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
        QProcessEnvironment env = kelmar.environment();
        const QProcessEnvironment pulse = m_pulse.environment();
        env.insert(QStringLiteral("PULSE_SERVER"), pulse.value(QStringLiteral("PULSE_SERVER")));
        env.insert(QStringLiteral("DISPLAY"), xvfbServer()->display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(kelmar.home());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(kelmar.executable(), {});
        if (!process.waitForStarted(20000))
            return false;
        const qsizetype readyBefore = allLogs(kelmar).count("controller-ready");
        if (!QTest::qWaitFor(
                [&] {
                    return allLogs(kelmar).count("controller-ready") > readyBefore
                           || process.state() != QProcess::Running;
                },
                90000)
            || process.state() != QProcess::Running)
            return false;
        return QTest::qWaitFor(
            [&] {
                *controller = findWindow(QStringLiteral("KELMAR Controller"));
                *program = findWindow(QStringLiteral("KELMAR Player"));
                return *controller && *program;
            },
            30000);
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
            QVERIFY(sendKeys(controller, {QStringLiteral("alt+f"), QStringLiteral("Down"), QStringLiteral("Down"),
                                          QStringLiteral("Return")}));
            WId dialog = 0;
            QVERIFY(QTest::qWaitFor([&] {
                const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("Import Playlist")})
                                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                dialog = ids.isEmpty() ? 0 : WId(ids.constFirst().toULongLong());
                return dialog != 0;
            }, 30000));
            QVERIFY(sendKeys(dialog, {}));
            QVERIFY(typeText(playlist));
            QVERIFY(sendKeys(dialog, {QStringLiteral("Return")}));
            QVERIFY(QTest::qWaitFor(
                [&] { return allLogs(kelmar).contains("Imported 1 playlist(s) and 2 item(s)."); }, 30000));
            // The operator clicks the first item: the one with the red thumbnail.
            QPoint redThumbnail;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const QImage shown = grab(controller);
                             for (int y = 0; y < shown.height() && redThumbnail.isNull(); y += 4) {
                                 for (int x = shown.width() / 3; x < 2 * shown.width() / 3; x += 4) {
                                     if (isRed(shown.pixel(x, y))) {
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
            QVERIFY(sendKeys(controller, {QStringLiteral("alt+f"), QStringLiteral("Up"), QStringLiteral("Return")}));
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
        QVERIFY(sendKeys(controller, {QStringLiteral("alt+f"), QStringLiteral("Down"), QStringLiteral("Down"),
                                      QStringLiteral("Down"), QStringLiteral("Return")}));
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
