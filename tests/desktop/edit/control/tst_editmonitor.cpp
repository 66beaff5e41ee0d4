// The EDIT monitor as the operator sees it, under a private X server: the picture follows the EDIT
// position with the window sink, and the wheel turned over the video steps frames.
#include "runtime/uilanguage.h"
#include "support/editsessionkit.h"
#include "support/generatedmedia.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr qint64 kFrameMs = 40; // the clips run at 25 frames per second

bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The native windows the video sink made inside the monitor's surface.
int childWindows(const QWidget* surface)
{
    QProcess process;
    process.start(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"),
                                               QString::number(surface->winId())});
    if (!process.waitForFinished(10000))
        return -1;
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("(\\d+) child")).match(out);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

class EditMonitorTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_clip;
    std::unique_ptr<UiLanguageManager> m_languages;

private slots:
    void initTestCase()
    {
        initTestGStreamer();
        m_languages = std::make_unique<UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(UiLanguage::English));
        QString error;
        m_clip = m_media.make("numbered.mp4", numberedClip(), &error);
        QVERIFY2(!m_clip.isEmpty(), qPrintable(error));
    }

    void theMonitorShowsTheEditPosition_data()
    {
        QTest::addColumn<QString>("sink");
        QTest::newRow("window sink") << QString();
        QTest::newRow("fake sink") << QString::fromLatin1(kEditFakeSink);
    }

    // Playing, the picture keeps up with the position; paused, it rests on the frame at the position,
    // which is what Set Out stores.
    void theMonitorShowsTheEditPosition()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, sink);
        EditSession s(sink);
        s.panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.panel));
        const quint64 id = s.add(m_clip);
        QVERIFY(s.load(id));
        QVERIFY(s.waitForFrame(0));
        s.controller->play();
        QList<qint64> leads;
        QSet<int> frames;
        QVERIFY(waitUntil([&] {
            const qint64 position = s.player().positionMs();
            const int frame = s.frameShown();
            if (frame >= 0 && position > 200) {
                leads << frame * kFrameMs - position;
                frames << frame;
            }
            return position > 2000;
        }, 15000));
        // Sampled between two frames the picture may trail the clock; it never runs ahead of it.
        const auto [least, most] = std::minmax_element(leads.begin(), leads.end());
        const QString seen = QStringLiteral("leads %1..%2 ms, %3 frames").arg(*least).arg(*most).arg(frames.size());
        QVERIFY2(*most <= kFrameMs && *least >= -8 * kFrameMs, qPrintable(seen));
        QVERIFY2(frames.size() > 10, qPrintable(seen)); // about 45 frames went by

        s.controller->pause();
        QVERIFY(waitUntil([&] { return !s.player().isPlaying(); }));
        qint64 position = -1;
        int frame = -1;
        QVERIFY2(waitUntil([&] {
            position = s.player().positionMs();
            frame = s.frameShown();
            return position >= 0 && frame == position / kFrameMs;
        }), qPrintable(QStringLiteral("frame %1 at position %2").arg(frame).arg(position)));
        s.controller->setOutPoint();
        const qint64 out = s.settings(id).outPointMs.value_or(-1);
        QCOMPARE(out / kFrameMs, qint64(frame));
        QCOMPARE(s.frameShown(), frame); // it stays
    }

    // The video sink's own window sits over the monitor: the wheel must still reach the panel.
    void aWheelTurnOverTheMonitorStepsOneFrame()
    {
        KELMAR_REQUIRE_XVFB();
        EditSession s(QString{});
        QObject::connect(&s.panel, &EditPanel::frameStepRequested, s.controller.get(), &EditSessionController::stepFrames);
        QSignalSpy steps(&s.panel, &EditPanel::frameStepRequested);
        s.panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.panel));
        QVERIFY(s.load(s.add(m_clip)));
        QVERIFY(s.waitForFrame(0));
        QWidget* surface = s.panel.videoSurface();
        QVERIFY(waitUntil([&] { return childWindows(surface) > 0; }));

        const QPoint centre = surface->mapToGlobal(surface->rect().center());
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())}));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("5")})); // one notch toward the operator
        QVERIFY(QTest::qWaitFor([&] { return steps.size() == 1; }, 5000));
        QCOMPARE(steps.first().first().toInt(), 1);
        QVERIFY(s.waitForFrame(1));
        QCOMPARE(s.shownPosition(), kFrameMs);

        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("4")})); // and back
        QVERIFY(QTest::qWaitFor([&] { return steps.size() == 2; }, 5000));
        QCOMPARE(steps.last().first().toInt(), -1);
        QVERIFY(s.waitForFrame(0));
    }
};

KELMAR_XVFB_TEST_MAIN(EditMonitorTest)
#include "tst_editmonitor.moc"
