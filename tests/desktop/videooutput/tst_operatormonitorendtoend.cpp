// View > Return Monitor with the real compositor and the real kelmar-operator-monitor under Xvfb:
// the viewer shows the ON AIR picture and the presentation, and keeps running while frames come,
// also while the picture does not change.
#include "videooutput/operatormonitorfeed.h"
#include "videooutput/programgpuoutput.h"
#include "videooutput/ui/viewmenucontroller.h"

#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "shm/sharedmemory.h"
#include "support/barsdeck.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>

#include <gst/gst.h>

#include <X11/Xlib.h>

using namespace kelmar;

namespace {

// The program output's two windows and the compositor drawing into them.
struct ProgramWindows {
    QWidget product;
    QWidget monitor;
    std::unique_ptr<ProgramGpuOutput> output;

    bool start()
    {
        product.setAttribute(Qt::WA_NativeWindow);
        monitor.setAttribute(Qt::WA_NativeWindow);
        product.setGeometry(1000, 0, 320, 180);
        monitor.setGeometry(1000, 300, 192, 108);
        for (QWidget* w : {&product, &monitor}) {
            w->show();
            if (!QTest::qWaitForWindowExposed(w))
                return false;
        }
        output = ProgramGpuOutput::create(product.winId(), monitor.winId(), QSize(320, 180));
        return output->startOutput();
    }
};

} // namespace

class OperatorMonitorEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        XSetErrorHandler(nullptr);
    }

    void returnMonitorShowsTheProgramPicture()
    {
        KELMAR_REQUIRE_XVFB();
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        kelmar::test::ScopedSettingsFile settings;
        {
            QSettings file(settingsFilePath(), QSettings::IniFormat);
            file.setValue(kelmar::SettingsKey::OperatorMonitorInformation, true);
        }
        ProgramWindows windows;
        QVERIFY(windows.start());
        QWidget& product = windows.product;
        QWidget controller;
        ProgramGpuOutput* output = windows.output.get();
        kelmar::test::BarsDeck deck(QSize(320, 180));
        QVERIFY(output->attachDeckLayer(0, deck.pipeline, deck.sink));
        QVERIFY(deck.play());
        QTRY_VERIFY_WITH_TIMEOUT(output->deckLayerHasFrame(0), 10000);
        QVERIFY(output->setDeckMix(0, 1.f, -1, 0.f));

        QMenuBar bar;
        kelmar::ViewMenuController view(&bar, &product, &controller);
        view.setOperatorMonitorProgram(kelmar::test::programFolder() + "/kelmar-operator-monitor");
        view.setOperatorMonitorFieldsProvider([] { return QStringList{"00:42", "bars.mov", "Manual / Next", "1.00x", ""}; });
        QSignalSpy unavailable(&view, &kelmar::ViewMenuController::operatorMonitorUnavailable);
        QAction* action = bar.findChild<QAction*>("operatorMonitorAction");
        action->trigger();
        QTRY_VERIFY(action->isEnabled() && action->isChecked());

        // Without frames the viewer would end after five seconds; it stays.
        QTest::qWait(6000);
        QVERIFY(action->isChecked());
        QCOMPARE(unavailable.size(), 0);
        QVERIFY(!view.isOperatorMonitorIdle());

        // The viewer's window: white bars at the top left of its picture, fields in its band.
        QImage shot;
        auto barsShown = [&shot] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            for (int y = 0; y < 700; y += 4)
                for (int x = 0; x < 990; x += 4) {
                    const QRgb p = shot.pixel(x, y);
                    const QRgb q = shot.pixel(x + 8, y); // yellow follows white in the bars
                    if (qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230 && qBlue(q) < 60 && qRed(q) > 200)
                        return true;
                }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(barsShown(), 10000);
        const QString folder = kelmar::test::screenshotFolder();
        QDir().mkpath(folder);
        QVERIFY(shot.save(folder + "/return-monitor.png"));

        // The operator's own stop: no warning, and the log does not call it a crash.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Operator monitor process error")));
        action->trigger();
        QTRY_VERIFY(view.isOperatorMonitorIdle());
        QCOMPARE(unavailable.size(), 0);
        QVERIFY(output->stopOutput());
    }
    // Nothing ON AIR: the picture never changes, and the output draws only on a change. The viewer
    // takes a feed whose last frame is older than 1.5 s as stale and gives up after 5 s without one;
    // the output publishes a frame more often than once a second, and the viewer stays past that.
    void returnMonitorStaysUpOnAStillPicture()
    {
        KELMAR_REQUIRE_XVFB();
        kelmar::test::ScopedSettingsFile settings;
        ProgramWindows windows;
        QVERIFY(windows.start());
        QWidget& product = windows.product;
        QWidget controller;
        ProgramGpuOutput* output = windows.output.get();
        output->setBackgroundColor(0x204080);

        QMenuBar bar;
        kelmar::ViewMenuController view(&bar, &product, &controller);
        view.setOperatorMonitorProgram(kelmar::test::programFolder() + "/kelmar-operator-monitor");
        QSignalSpy unavailable(&view, &kelmar::ViewMenuController::operatorMonitorUnavailable);
        QAction* action = bar.findChild<QAction*>("operatorMonitorAction");
        QElapsedTimer sinceStart;
        sinceStart.start();
        action->trigger();
        QTRY_VERIFY(action->isEnabled() && action->isChecked());

        // The frames published, as the viewer finds them: the block's sequence number moves on.
        std::unique_ptr<kelmar::platform::SharedMemory> block;
        QTRY_VERIFY(kelmar::platform::SharedMemory::openReadOnly(operatorMonitorSharedName().toStdString(),
                                                                 kOperatorMonitorFrameBlockBytes, &block)
                    == kelmar::platform::SharedMemory::OpenResult::Opened);
        const auto sequence = [&] {
            std::uint64_t value = 0;
            std::memcpy(&value, block->data(), sizeof value);
            return value;
        };
        QTRY_VERIFY(sequence() > 0);
        std::uint64_t last = sequence();
        QElapsedTimer sinceFrame;
        sinceFrame.start();
        qint64 longestGap = 0;
        int published = 0;
        while (sinceStart.elapsed() < 6500) { // past the viewer's five seconds
            QTest::qWait(20);
            const qint64 gap = sinceFrame.elapsed();
            if (sequence() != last) {
                last = sequence();
                longestGap = std::max(longestGap, gap);
                ++published;
                sinceFrame.restart();
            }
        }
        longestGap = std::max(longestGap, sinceFrame.elapsed());
        const QString cadence = QStringLiteral("%1 frames, longest gap %2 ms").arg(published).arg(longestGap);
        qInfo().noquote() << "still picture:" << cadence;
        // Twice a second when the machine keeps up; a busy two-core machine may miss one, which
        // the viewer rides out as long as no gap reaches its stale age.
        constexpr qint64 kViewerStaleMs = 1500;
        QVERIFY2(longestGap < kViewerStaleMs, qPrintable(cadence));
        QVERIFY(action->isChecked());
        QCOMPARE(unavailable.size(), 0);
        QVERIFY(!view.isOperatorMonitorIdle());

        action->trigger();
        QTRY_VERIFY(view.isOperatorMonitorIdle());
        QVERIFY(output->stopOutput());
    }
};

KELMAR_XVFB_TEST_MAIN(OperatorMonitorEndToEndTest)
#include "tst_operatormonitorendtoend.moc"
