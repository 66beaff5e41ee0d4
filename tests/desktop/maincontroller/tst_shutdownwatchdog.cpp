// A part that never reports stopped keeps the window open; the watchdog armed by the first close
// ends the process with 124 after 30 s. The hung run is a child copy of this test. One row waits out
// the program's own 30 s; the other gives its child a short watchdog, since what it shows is what
// keeps the window open, not how long the watchdog waits.
#include "maincontroller/maincontroller_p.h"

#include "runtime/backgroundioqueue.h"
#include "support/generatedmedia.h"
#include "support/testenv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cstdlib>

using namespace kelmar;

namespace {

const char* const kChildVariable = "KELMAR_TEST_HUNG_SHUTDOWN_CHILD";
// "capture": the close comes while a still capture is being saved, and that save never ends.
const char* const kChildModeVariable = "KELMAR_TEST_HUNG_SHUTDOWN_MODE";
// The child's watchdog in ms; unset: the program's own.
const char* const kChildWatchdogVariable = "KELMAR_TEST_HUNG_SHUTDOWN_WATCHDOG_MS";

// The child: a composed window whose file operation never ends, closed at once.
[[noreturn]] void runHungChild(int argc, char** argv)
{
    QApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    kelmar::test::initTestGStreamer();
    kelmar::test::ScopedSettingsFile settings;
    if (qEnvironmentVariableIsSet(kChildWatchdogVariable))
        MainController::Impl::shutdownWatchdogMs = qEnvironmentVariableIntValue(kChildWatchdogVariable);
    QWidget programWindow;
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    MainController controller(&programWindow, window, false, nullptr);
    controller.impl().ioQueue->enqueue([] {
        for (;;)
            QThread::sleep(1);
    }, [](const QString&) {});
    if (qgetenv(kChildModeVariable) == "capture") {
        // What a capture handed to the file worker leaves until its completion, which never comes.
        controller.impl().still.stillCaptureInProgress = true;
    }
    window->show();
    QTimer::singleShot(0, window, [window] { window->close(); });
    application.exec();
    std::_Exit(0); // reached only when the window closed after all
}

} // namespace

class ShutdownWatchdogTest : public QObject {
    Q_OBJECT
private slots:
    void hungShutdownEndsWith124_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("watchdogMs"); // 0: the program's own
        QTest::newRow("file operation") << QString() << 0;
        QTest::newRow("still capture") << QStringLiteral("capture") << 3000;
    }
    void hungShutdownEndsWith124()
    {
        QFETCH(QString, mode);
        QFETCH(int, watchdogMs);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
        environment.insert(QLatin1String(kChildModeVariable), mode);
        if (watchdogMs > 0)
            environment.insert(QLatin1String(kChildWatchdogVariable), QString::number(watchdogMs));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer elapsed;
        elapsed.start();
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(90000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 124);
        const qint64 expectedMs = watchdogMs > 0 ? watchdogMs : 30000;
        QVERIFY2(elapsed.elapsed() >= expectedMs - 1000, qPrintable(QString::number(elapsed.elapsed())));
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        runHungChild(argc, argv);
    QApplication application(argc, argv);
    ShutdownWatchdogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shutdownwatchdog.moc"
