// The installed controller as a station runs it: started from the prefix install/layout made (or
// the one KELMAR_TEST_INSTALLED_PREFIX names) under a private X server and PulseAudio, with a home
// of its own and the virtual camera switched on. A playlist of one generated clip comes in through File > Import Playlist and goes ON AIR;
// Tools > Test Pattern adds a bundled pattern; Help > About > License opens the installed licence
// (through xdg-open, played by a stand-in that notes what it was given); File > Exit ends the
// run. It writes the release profile's folders and no other.
#include "playlist/playlistfiles.h"
#include "playlist/playlistmodel.h"
#include "support/controllerdriver.h"
#include "support/generatedmedia.h"
#include "support/pulseaudioserver.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace kelmar;

using namespace kelmar::test;

namespace {

// The prefix install/layout made; KELMAR_TEST_INSTALLED_PREFIX names another installation (/usr
// for the Debian package installed on a machine).
const QString kPrefix = qEnvironmentVariable("KELMAR_TEST_INSTALLED_PREFIX", QStringLiteral(KELMAR_TEST_PREFIX));

bool isRed(QRgb pixel)
{
    return qRed(pixel) > 180 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

QImage grab(quint64 window)
{
    return QGuiApplication::primaryScreen()->grabWindow(WId(window)).toImage();
}

// Where the clip's red thumbnail shows in the playlist, a little inside it; null while it does not.
QPoint redThumbnail(quint64 controller)
{
    const QImage shown = grab(controller);
    // A red area larger than the red marks of the controls (a fader's knob, the ON AIR position).
    for (int y = 0; y + 40 < shown.height(); y += 4) {
        for (int x = shown.width() / 3; x < 2 * shown.width() / 3; x += 4) {
            if (isRed(shown.pixel(x, y)) && isRed(shown.pixel(x + 40, y + 40)))
                return QPoint(x + 20, y + 20);
        }
    }
    return {};
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class InstalledControllerTest : public QObject {
    Q_OBJECT

    PulseAudioServer m_pulse;
    QTemporaryDir m_work;

    QString home() const { return m_work.filePath(QStringLiteral("home")); }
    QString logs() const { return home() + QStringLiteral("/.local/share/KELMAR3/logs"); }
    QByteArray allLogs() const
    {
        QByteArray content;
        const QDir folder(logs());
        for (const QString& name : folder.entryList({QStringLiteral("kelmar-*.jsonl")}, QDir::Files, QDir::Name))
            content += readAll(folder.filePath(name));
        return content;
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
        QVERIFY2(QFileInfo(kPrefix + QStringLiteral("/" KELMAR_TEST_BINDIR "/kelmar")).isExecutable(),
                 "install/layout made no prefix");
    }

    void aShowGoesOnAirFromThePrefix()
    {
        const QDir work(m_work.path());
        QVERIFY(work.mkpath(QStringLiteral("home/.local/share/KELMAR3")) && work.mkpath(QStringLiteral("home/runtime"))
                && work.mkpath(QStringLiteral("stand-ins")));
        QVERIFY(QFile::setPermissions(home() + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The operator switched the virtual camera on in an earlier run.
        QVERIFY(writeFile(home() + QStringLiteral("/.local/share/KELMAR3/user.ini"), "[virtualCamera]\nenabled=true\n"));
        const QString opened = work.filePath(QStringLiteral("xdg-open.txt"));
        const QString xdgOpen = work.filePath(QStringLiteral("stand-ins/xdg-open"));
        QVERIFY(writeFile(xdgOpen, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toUtf8() + "'\n"));
        QVERIFY(QFile::setPermissions(xdgOpen, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        GeneratedClip red;
        red.durationMs = 20000;
        red.rgb = 0xff0000;
        const QString clip = work.filePath(QStringLiteral("red.mp4"));
        const QString playlist = work.filePath(QStringLiteral("show.json"));
        QString error;
        QVERIFY2(writeClip(clip, red, &error), qPrintable(error));
        {
            PlaylistModel model;
            PlaylistItemDraft item;
            item.filePath = clip;
            item.mediaType = PlaylistMediaType::Video;
            item.settings.startMode = PlaylistStartMode::Play;
            QCOMPARE(model.addItems({item}).size(), 1);
            QVERIFY2(writePlaylistFile(playlist, model.document(), &error), qPrintable(error));
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "KELMAR_VIRTUAL_CAMERA_FRAMES_FILE", "XDG_CURRENT_DESKTOP",
                                 "XDG_SESSION_DESKTOP", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home() + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("DISPLAY"), xvfbServer()->display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("PULSE_SERVER"), m_pulse.address());
        env.insert(QStringLiteral("PATH"), work.filePath(QStringLiteral("stand-ins")) + u':' + env.value(QStringLiteral("PATH")));

        QProcess kelmar;
        kelmar.setProcessEnvironment(env);
        kelmar.setWorkingDirectory(home());
        kelmar.setProcessChannelMode(QProcess::ForwardedChannels);
        kelmar.start(kPrefix + QStringLiteral("/" KELMAR_TEST_BINDIR "/kelmar"), {});
        QVERIFY(kelmar.waitForStarted(20000));
        QVERIFY2(QTest::qWaitFor([&] { return allLogs().contains("controller-ready") || kelmar.state() != QProcess::Running; },
                                 90000)
                     && kelmar.state() == QProcess::Running,
                 "the installed controller never came up");
        quint64 controller = 0, program = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                controller = findWindowTitled(QStringLiteral("^KELMAR Controller$"));
                program = findWindowTitled(QStringLiteral("^KELMAR Player$"));
                return controller && program;
            },
            30000));
        // The installed data: its catalogue was read, nothing of a build tree.
        const QByteArray started = allLogs();
        QVERIFY2(started.contains("READ_SOURCE test-pattern-catalog " + QFile::encodeName(kPrefix)
                                  + "/" KELMAR_TEST_DATADIR "/assets/testpatterns/catalog.json opened= true"),
                 "the installed test pattern catalogue was not read");

        // The virtual camera's frames file, made by the controller itself as the camera reads it.
        const QString frames = home() + QStringLiteral("/.local/share/kelmar/virtual-camera/frames-v2.bin");
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(frames).size(), qint64(9331456), 30000);
        QCOMPARE(QFileInfo(frames).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFileDevice::Permissions());

        // File > Import Playlist, then the operator clicks the item and takes it with Return.
        QVERIFY(importPlaylistThroughMenu(controller, playlist));
        QVERIFY(QTest::qWaitFor([&] { return allLogs().contains("Imported 1 playlist(s) and 1 item(s)."); }, 30000));
        QPoint thumbnail;
        QVERIFY2(QTest::qWaitFor([&] { return !(thumbnail = redThumbnail(controller)).isNull(); }, 30000),
                 "the playlist never showed the clip's thumbnail");
        bool clicked = false;
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(controller),
                 QString::number(thumbnail.x()), QString::number(thumbnail.y()), QStringLiteral("click"), QStringLiteral("1")},
                &clicked);
        QVERIFY(clicked);
        QVERIFY(sendKeys(controller, {QStringLiteral("Return")}));
        QVERIFY2(QTest::qWaitFor(
                     [&] { return isRed(grab(program).pixel(4, 4)); },
                     30000),
                 "the program window never showed the clip ON AIR");

        // Tools > Test Pattern > the line-up tone (the fifth pattern): Help's menu, one to the left,
        // past the macro editor.
        QVERIFY(sendKeys(controller, {QStringLiteral("alt+h"), QStringLiteral("Left"), QStringLiteral("Down"),
                                      QStringLiteral("Right"), QStringLiteral("Down"), QStringLiteral("Down"),
                                      QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}));
        const QString session = home() + QStringLiteral("/.local/share/KELMAR3/previous-session.json");
        const QByteArray tone = QFile::encodeName(kPrefix) + "/" KELMAR_TEST_DATADIR "/assets/testpatterns/media/tone-1khz-18dbfs.wav";
        QVERIFY2(QTest::qWaitFor([&] { return readAll(session).contains(tone); }, 30000),
                 "Tools > Test Pattern did not add the installed tone");

        // Help > About KELMAR (the last entry), then License.
        QVERIFY(sendKeys(controller, {QStringLiteral("alt+h"), QStringLiteral("Up"), QStringLiteral("Return")}));
        quint64 about = 0;
        QVERIFY(QTest::qWaitFor([&] { return (about = findWindowTitled(QStringLiteral("^About KELMAR$"))) != 0; }, 30000));
        QVERIFY(sendKeys(about, {QStringLiteral("space")}));
        QVERIFY(QTest::qWaitFor([&] { return readAll(opened).endsWith('\n'); }, 30000));
        const QString licence = QUrl(QString::fromUtf8(readAll(opened).trimmed())).toLocalFile();
        QCOMPARE(QFileInfo(licence).canonicalFilePath(),
                 QFileInfo(kPrefix + QStringLiteral("/" KELMAR_TEST_DATADIR "/LICENSE/README.html")).canonicalFilePath());
        QVERIFY(readAll(licence).contains("All rights reserved."));

        QVERIFY(sendKeys(controller, kFileExit));
        QVERIFY(kelmar.waitForFinished(60000));
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), 0);

        // The release profile's folders, and no development profile anywhere.
        QVERIFY(QFileInfo(logs()).isDir());
        QVERIFY(QFileInfo(home() + QStringLiteral("/.cache/KELMAR3")).isDir());
        QDirIterator everything(home(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                QDirIterator::Subdirectories);
        while (everything.hasNext()) {
            const QString path = everything.next();
            QVERIFY2(!path.contains(QLatin1String("KELMAR3-Dev")), qPrintable(path));
        }
    }
};

KELMAR_XVFB_TEST_MAIN(InstalledControllerTest)
#include "tst_installedcontroller.moc"
