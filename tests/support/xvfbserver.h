#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kelmar::test {

// A private X server for tests whose point is a real window: Xvfb on a free display, started
// at construction and stopped at destruction. KELMAR_TEST_XVFB_DISPLAY=:N names one started
// beforehand instead (for runs under ThreadSanitizer, whose fork handling fails on QProcess).
class XvfbServer {
public:
    // screenArguments replace the one 1920 x 1080 screen (e.g. two screens joined by Xinerama).
    explicit XvfbServer(const QStringList& screenArguments = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const
    {
        return (m_given || m_process.state() == QProcess::Running) && !m_display.isEmpty();
    }
    QString display() const { return m_display; } // ":N"
    QString errorText() const { return m_error; }

private:
    QProcess m_process;
    QString m_display;
    QString m_error;
    bool m_given = false;
};

// The process-wide server of a test program that uses KELMAR_XVFB_TEST_MAIN; null before it.
XvfbServer* xvfbServer();
// Starts the server and points Qt (xcb) and GStreamer at it; without Xvfb the program stays on
// the offscreen platform and xvfbSkipReason() says why.
void startXvfbForQt(const QStringList& screenArguments = {});
QString xvfbSkipReason();

} // namespace kelmar::test

// Skips the current test function unless the private X server runs.
#define KELMAR_REQUIRE_XVFB()                                                                     \
    do {                                                                                          \
        if (!kelmar::test::xvfbServer() || !kelmar::test::xvfbServer()->isRunning())             \
            QSKIP(qPrintable(kelmar::test::xvfbSkipReason()));                                    \
    } while (false)

// Test mains that start Xvfb before the application object exists.
#define KELMAR_XVFB_TEST_MAIN(TestObject) KELMAR_XVFB_TEST_MAIN_WITH(QApplication, TestObject)
#define KELMAR_XVFB_GUI_TEST_MAIN(TestObject) KELMAR_XVFB_TEST_MAIN_WITH(QGuiApplication, TestObject)
#define KELMAR_XVFB_TEST_MAIN_WITH(Application, TestObject)                                       \
    int main(int argc, char** argv)                                                               \
    {                                                                                             \
        kelmar::test::startXvfbForQt();                                                           \
        Application app(argc, argv);                                                              \
        TestObject tc;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                \
        return QTest::qExec(&tc, argc, argv);                                                     \
    }
