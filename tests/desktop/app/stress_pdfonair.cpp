// Stress tool, not a test (stress_pdfonair.sh runs it): the built controller on a private X server
// with two PDF documents in its playlist. Each round clicks one of them (alternately), TAKEs it ON
// AIR with Return and opens Add Files (Ctrl+F) right after, then closes the dialog; CPU hogs at nice
// 10 keep every core busy. The controller must live through every round. KELMAR_STRESS_ROUNDS
// (200), KELMAR_STRESS_HOGS (one per core) and KELMAR_STRESS_WAIT (the longest wait for a step, 60
// seconds; more for a sanitizer's controller) set the figures; it prints what it did.
#include "support/controllerdriver.h"
#include "support/cpuhogs.h"
#include "support/generatedpdf.h"
#include "support/kelmarprocess.h"
#include "support/xvfbserver.h"

#include "playlist/playlistfiles.h"
#include "playlist/playlistmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>

using namespace kelmar;

using namespace kelmar::test;

namespace {

int setting(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Where the controller shows a thumbnail of this colour (its middle third), or a null point.
QPoint thumbnailOf(quint64 controller, bool red)
{
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(WId(controller)).toImage();
    for (int y = 0; y < shown.height(); y += 4) {
        for (int x = shown.width() / 3; x < 2 * shown.width() / 3; x += 4) {
            const QRgb p = shown.pixel(x, y);
            const bool match = red ? qRed(p) > 180 && qGreen(p) < 80 && qBlue(p) < 80
                                   : qBlue(p) > 180 && qRed(p) < 80 && qGreen(p) < 80;
            if (match)
                return QPoint(x + 20, y + 20);
        }
    }
    return {};
}

} // namespace

class PdfOnAirStress : public QObject {
    Q_OBJECT

private slots:
    void pdfOnAirThenAddFiles()
    {
        KELMAR_REQUIRE_XVFB();
        const int rounds = setting("KELMAR_STRESS_ROUNDS", 200);
        const int waitMs = setting("KELMAR_STRESS_WAIT", 60) * 1000;
        QTemporaryDir media;
        const QString red = media.filePath(QStringLiteral("red.pdf"));
        const QString blue = media.filePath(QStringLiteral("blue.pdf"));
        QVERIFY(writeSolidPdf(red, QSizeF(960, 540), 3, {Qt::red}));
        QVERIFY(writeSolidPdf(blue, QSizeF(960, 540), 3, {Qt::blue}));
        PlaylistModel model;
        QList<PlaylistItemDraft> drafts;
        for (const QString& path : {red, blue}) {
            PlaylistItemDraft draft;
            draft.filePath = path;
            draft.sourceType = PlaylistSourceType::Pdf;
            draft.mediaType = PlaylistMediaType::Pdf;
            draft.settings.startMode = PlaylistStartMode::Play;
            drafts.append(draft);
        }
        QCOMPARE(model.addItems(drafts).size(), 2);
        const QString show = media.filePath(QStringLiteral("show.json"));
        QVERIFY(writePlaylistFile(show, model.document(), nullptr));

        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        QProcess process;
        quint64 controller = 0;
        QVERIFY(startController(kelmar, process, {}, {}, &controller));
        QVERIFY(importPlaylistThroughMenu(controller, show));
        QTRY_VERIFY_WITH_TIMEOUT(allLogs(kelmar).contains("Imported 1 playlist(s) and 2 item(s)."), waitMs);
        QPoint thumbnails[2];
        QTRY_VERIFY_WITH_TIMEOUT(!(thumbnails[0] = thumbnailOf(controller, true)).isNull()
                                     && !(thumbnails[1] = thumbnailOf(controller, false)).isNull(),
                                 waitMs);

        CpuHogs hogs(setting("KELMAR_STRESS_HOGS", QThread::idealThreadCount()), 10);
        QElapsedTimer elapsed;
        elapsed.start();
        int done = 0;
        for (int round = 0; round < rounds && process.state() == QProcess::Running; ++round) {
            const qsizetype onAir = allLogs(kelmar).count("STATE ON_AIR");
            const QPoint at = thumbnails[round % 2];
            xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(controller),
                     QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
            QVERIFY(sendKeys(controller, {QStringLiteral("Return")}));
            QTRY_VERIFY_WITH_TIMEOUT(
                allLogs(kelmar).count("STATE ON_AIR") > onAir || process.state() != QProcess::Running, waitMs);
            // Add Files at once, while the document's pages are still being made and shown.
            QVERIFY(sendKeys(controller, {QStringLiteral("ctrl+f")}));
            quint64 dialog = 0;
            QTRY_VERIFY_WITH_TIMEOUT((dialog = findWindowTitled(QStringLiteral("^Add Files to Playlist$"))) != 0
                                         || process.state() != QProcess::Running,
                                     waitMs);
            if (dialog)
                QVERIFY(sendKeys(dialog, {QStringLiteral("Escape")}));
            QTRY_VERIFY_WITH_TIMEOUT(!findWindowTitled(QStringLiteral("^Add Files to Playlist$"))
                                         || process.state() != QProcess::Running,
                                     waitMs);
            if (process.state() == QProcess::Running)
                ++done;
        }
        QFile load(QStringLiteral("/proc/loadavg"));
        const QByteArray average = load.open(QIODevice::ReadOnly) ? load.readAll().left(14).trimmed() : QByteArray("?");
        std::printf("rounds: %d of %d with the controller alive (%lld s, %zu CPU hogs, load average %s)\n", done,
                    rounds, static_cast<long long>(elapsed.elapsed() / 1000), hogs.size(), average.constData());
        std::fflush(stdout);
        QCOMPARE(process.state(), QProcess::Running);
        QCOMPARE(done, rounds);
        process.terminate();
        QVERIFY(process.waitForFinished(waitMs));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    }
};

KELMAR_XVFB_TEST_MAIN(PdfOnAirStress)
#include "stress_pdfonair.moc"
