// The load strip: its texts and warnings for given samples, the full-screen frame rate, samples
// from a sampling thread of its own, destruction during a sample, and screenshots of the strip.
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "services/ui/systemloadwidget.h"
#include "support/testenv.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>

using kelmar::SystemLoadWidget;
using kelmar::sysinfo::LoadSample;
using kelmar::test::waitFor;

namespace {
// Tests the load strip from the outside: they build the widget, feed it, and compare the child
// labels, found by object name, or save a picture. Samples reach the labels either straight
// through applySample on the test's own thread or from a sampler made by the factory given to the
// constructor. The full-screen line is driven apart from that, by a running frame count and an
// output size. Expected texts are literal English, so the language is set once before the tests
// run.
const char* const kValueLabels[] = {"systemLoadCPU",  "systemLoadGPU",  "systemLoadRAM",  "systemLoadVRAM",
                                    "processLoadCPU", "processLoadGPU", "processLoadRAM", "processLoadVRAM"};

// Searches the widget's whole child tree and yields null for an unknown name. startsUnavailable
// checks the eight value labels for null; the other tests use the result directly.
QLabel* label(QWidget* widget, const char* name)
{
    return widget->findChild<QLabel*>(QLatin1String(name));
}

LoadSample sampleOf(std::initializer_list<double> values)
{
    LoadSample s;
    // Slots the list leaves out stay at -1, which the strip shows as unavailable: {50} gives 50
    // and then -1 to the end. The copy below has no bound of its own, so the list must not be
    // longer than the sample.
    s.fill(-1);
    std::copy(values.begin(), values.end(), s.begin());
    return s;
}

// A sampler that never runs: the tests apply samples themselves.
SystemLoadWidget::SamplerFactory idleSampler()
{
    // The outer call is the factory, the inner one the sampler it hands over. That sampler answers
    // -1 in each slot, so it adds no number of its own to the labels.
    return [] { return [] { return sampleOf({}); }; };
}
} // namespace

class SystemLoadWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
        languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        // The comparisons below use English literals instead of translation keys, so they would
        // fail in another language.
        QVERIFY(languages->setLanguage(kelmar::UiLanguage::English));
    }

    void startsUnavailable()
    {
        SystemLoadWidget widget(idleSampler());
        QCOMPARE(widget.objectName(), QStringLiteral("systemLoadWidget"));
        for (const char* name : kValueLabels) {
            QLabel* l = label(&widget, name);
            QVERIFY2(l, name);
            QVERIFY(l->text().endsWith(QStringLiteral(" --%")));
            QVERIFY(!l->property("loadWarning").toBool());
        }
        QCOMPARE(label(&widget, "systemLoadVRAM")->text(), QStringLiteral("VRAM --%"));
        QCOMPARE(label(&widget, "systemLoadTitle")->text(), QStringLiteral("PC"));
        QCOMPARE(label(&widget, "fullscreenOutputStatus")->text(), QStringLiteral("Fullscreen -- FPS --"));
        QVERIFY(widget.toolTip().startsWith(QStringLiteral("Updated about once per second.")));
        QVERIFY(label(&widget, "fullscreenOutputStatus")->toolTip().startsWith(QStringLiteral("Updated about once")));
    }

    void warningsAndTexts()
    {
        SystemLoadWidget widget(idleSampler());
        QLabel* cpu = label(&widget, "systemLoadCPU");
        QLabel* title = label(&widget, "systemLoadTitle");
        // Taken while the title is the short "PC". The loop compares it after each step, so the
        // longer "PC High load" must fit without changing the minimum width and shifting the
        // strip.
        const int titleWidth = title->minimumWidth();
        struct Step {
            double value;
            bool warning;
            const char* text;
        };
        // 90.0 warns, 87 keeps the warning, 84.9 clears it, 87 alone does not warn.
        const Step steps[] = {{90.0, true, "CPU 90.0%"}, {87.0, true, "CPU 87.0%"}, {84.9, false, "CPU 84.9%"},
                              {87.0, false, "CPU 87.0%"}, {100.4, true, "CPU 100.0%"}};
        // The steps share one widget and their order matters: 87.0 warns after 90.0 but not after
        // 84.9. The last step also shows the upper clamp, 100.4 being printed as 100.0.
        for (const Step& step : steps) {
            // The other system values stay at 1 to 3, so a warning in the title can come from the
            // CPU value alone.
            widget.applySample(sampleOf({step.value, 1, 2, 3, 100, 100, 100, 100}));
            QCOMPARE(cpu->text(), QString::fromLatin1(step.text));
            QCOMPARE(cpu->property("loadWarning").toBool(), step.warning);
            QCOMPARE(title->property("loadWarning").toBool(), step.warning);
            QCOMPARE(title->text(), step.warning ? QStringLiteral("PC High load") : QStringLiteral("PC"));
            QCOMPARE(title->minimumWidth(), titleWidth);
            // A process at 100% never warns.
            QCOMPARE(label(&widget, "processLoadCPU")->text(), QStringLiteral("CPU 100.0%"));
            QVERIFY(!label(&widget, "processLoadCPU")->property("loadWarning").toBool());
        }
        // Not measured, not finite: unavailable, and an unavailable value clears its warning.
        widget.applySample(sampleOf({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                     -0.5, -1, 0, 0.04, 0.05, 99.96}));
        // The last loop step left the CPU label warning at 100.4, so the cleared property below is
        // a real change and not the initial state.
        QCOMPARE(cpu->text(), QStringLiteral("CPU --%"));
        QVERIFY(!cpu->property("loadWarning").toBool());
        QCOMPARE(label(&widget, "systemLoadGPU")->text(), QStringLiteral("GPU --%"));
        QCOMPARE(label(&widget, "systemLoadRAM")->text(), QStringLiteral("RAM --%"));
        // Zero is a measurement and gets a number, unlike the negative values above.
        QCOMPARE(label(&widget, "processLoadCPU")->text(), QStringLiteral("CPU 0.0%"));
        // One decimal is shown, so 99.96 rounds up to 100.0.
        QCOMPARE(label(&widget, "processLoadVRAM")->text(), QStringLiteral("VRAM 100.0%"));
        QCOMPARE(title->text(), QStringLiteral("PC"));
    }

    void fullscreenFrameRate()
    {
        SystemLoadWidget widget(idleSampler());
        QLabel* status = label(&widget, "fullscreenOutputStatus");
        const QSize hd(1920, 1080);
        // The first argument is a running total of frames. A first total has nothing to be
        // compared with, so the size appears but the rate stays at dashes.
        widget.updateFullscreenStatus(0, hd);
        QCOMPARE(status->text(), QStringLiteral("Fullscreen 1920\u00d71080 FPS --"));
        QElapsedTimer elapsed;
        // Started after the first update, so the strip's own interval is at least as long as the
        // wait measured here.
        elapsed.start();
        QVERIFY(waitFor([&] { return elapsed.elapsed() >= 1000; }, 5000));
        widget.updateFullscreenStatus(60, hd);
        const QString text = status->text();
        QVERIFY2(text.startsWith(QStringLiteral("Fullscreen 1920\u00d71080 FPS ")), qPrintable(text));
        const double fps = text.section(' ', -1).toDouble();
        // 60 frames over one second or a little more cannot exceed 60. The lower bound leaves room
        // for a late wake-up: 60 frames in 1.2 s would be 50.
        QVERIFY2(fps > 50.0 && fps <= 60.0, qPrintable(text));

        // The total keeps rising, from 60 to 120, but a new size starts the measurement again.
        widget.updateFullscreenStatus(120, QSize(3840, 2160));
        QCOMPARE(status->text(), QStringLiteral("Fullscreen 3840\u00d72160 FPS --"));
        // Called without a wait, so the value depends on timing; the test asks just for a number
        // in place of the dashes.
        widget.updateFullscreenStatus(130, QSize(3840, 2160));
        QVERIFY(!status->text().endsWith(QStringLiteral("--")));
        widget.updateFullscreenStatus(5, QSize(3840, 2160)); // a restarted output
        QCOMPARE(status->text(), QStringLiteral("Fullscreen 3840\u00d72160 FPS --"));
        // A default QSize is invalid and stands for no output, which clears both size and rate.
        widget.updateFullscreenStatus(5, QSize());
        QCOMPARE(status->text(), QStringLiteral("Fullscreen -- FPS --"));
        // Room for the widest text is reserved up front, so changing digits do not resize the
        // strip.
        QVERIFY(status->minimumWidth() >= status->fontMetrics().horizontalAdvance(QStringLiteral("Fullscreen 9999\u00d79999 FPS 999.9")));
    }

    void samplesComeFromItsOwnThread()
    {
        // Shared ownership keeps the slot alive for the copy of the lambda that the widget holds;
        // it is atomic because two threads touch it.
        auto samplingThread = std::make_shared<std::atomic<QThread*>>(nullptr);
        SystemLoadWidget widget([samplingThread] {
            samplingThread->store(QThread::currentThread());
            return [] { return sampleOf({95, 12.34, 50, 10, 1, 2, 3, 4}); };
        });
        // The label can show 95.0% only after the factory has run, so the thread pointer read
        // below is already stored.
        QVERIFY(waitFor([&] { return label(&widget, "systemLoadCPU")->text() == QStringLiteral("CPU 95.0%"); }, 10000));
        QCOMPARE(label(&widget, "systemLoadGPU")->text(), QStringLiteral("GPU 12.3%"));
        QCOMPARE(label(&widget, "systemLoadTitle")->text(), QStringLiteral("PC High load"));
        QVERIFY(samplingThread->load() != nullptr);
        QVERIFY(samplingThread->load() != QThread::currentThread());
    }

    void destructionDuringASampleWaitsForIt()
    {
        auto entered = std::make_shared<std::atomic<bool>>(false);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        auto widget = std::make_unique<SystemLoadWidget>([entered, finished] {
            return [entered, finished] {
                entered->store(true);
                QThread::msleep(300); // a slow sample
                finished->store(true);
                return sampleOf({50});
            };
        });
        // Without this wait the widget could go before a sample has begun, and the test would
        // prove nothing.
        QVERIFY(waitFor([&] { return entered->load(); }, 10000));
        // The sampler still has most of its 300 ms to sleep. If the destructor returned without
        // waiting, finished would still be false on the next line.
        widget.reset();
        QVERIFY(finished->load());
        // The sample posted as the widget went is dropped, not applied to its labels.
        QTest::qWait(0);
    }

    void screenshots_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("warning");
        QTest::newRow("normal-100") << 1.0 << false;
        QTest::newRow("warning-100") << 1.0 << true;
        QTest::newRow("normal-150") << 1.5 << false;
        QTest::newRow("warning-150") << 1.5 << true;
    }

    void screenshots()
    {
        QFETCH(double, scale);
        QFETCH(bool, warning);
        const double previous = kelmar::uiScale();
        // Set before the skin is applied and the widget is built, so that both are made at the
        // tested scale.
        kelmar::setUiScale(scale);
        QString error;
        QVERIFY2(kelmar::applyControllerSkin(*qApp, kelmar::defaultControllerSkinKey(), &error), qPrintable(error));
        {
            // The inner block ends the widget's life before the former scale is put back.
            SystemLoadWidget widget(idleSampler());
            widget.applySample(warning ? sampleOf({93.5, 91.0, 62.1, 88.0, 12.5, 40.2, 8.3, 20.0})
                                       : sampleOf({23.5, 11.0, 42.1, -1, 2.5, 0.0, 3.3, -1}));
            // A single update gives no rate, so the pictures show the size with dashes and do not
            // vary with timing.
            widget.updateFullscreenStatus(0, QSize(1920, 1080));
            widget.adjustSize();
            widget.show();
            QVERIFY(QTest::qWaitForWindowExposed(&widget));
            const QString folder = kelmar::test::screenshotFolder(QStringLiteral("services"));
            QDir().mkpath(folder);
            // The row name becomes part of the file name, for example systemload-warning-150.png,
            // so the rows do not overwrite each other.
            QVERIFY(widget.grab().save(folder + QStringLiteral("/systemload-%1.png").arg(QTest::currentDataTag())));
        }
        kelmar::setUiScale(previous);
    }

private:
    std::unique_ptr<kelmar::test::ScopedSettingsFile> settings;
    std::unique_ptr<kelmar::UiLanguageManager> languages;
};

QTEST_MAIN(SystemLoadWidgetTest)
#include "tst_systemloadwidget.moc"
