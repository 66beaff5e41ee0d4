#include "support/xvfbserver.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>

namespace kelmar::test {
namespace {

// Never destroyed: the server must outlive every X connection of the process, GStreamer's GL
// threads among them, which may still be closing when static destructors run. It ends with the
// process through its parent-death signal.
XvfbServer* g_server = nullptr;
QString g_skipReason;

// Reads the display number Xvfb writes to -displayfd once it accepts connections.
QString readDisplayNumber(int fd, int timeoutMs)
{
    QByteArray text;
    pollfd p{fd, POLLIN, 0};
    while (!text.contains('\n')) {
        if (poll(&p, 1, timeoutMs) <= 0)
            return {};
        char buffer[32];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        text.append(buffer, int(n));
    }
    return QString::fromLatin1(text.trimmed());
}

} // namespace

XvfbServer::XvfbServer(const QStringList& screenArguments)
{
    if (const QByteArray given = qgetenv("KELMAR_TEST_XVFB_DISPLAY"); !given.isEmpty() && screenArguments.isEmpty()) {
        m_display = QString::fromLatin1(given);
        m_given = true;
        return;
    }
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed (package xvfb); this test needs a real X server");
        return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        m_error = QStringLiteral("could not make a pipe for Xvfb");
        return;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC); // only the write end goes to the server
    m_process.setProgram(program);
    const QStringList screens = screenArguments.isEmpty()
        ? QStringList{QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24")}
        : screenArguments;
    m_process.setArguments(QStringList{QStringLiteral("-displayfd"), QString::number(fds[1])} + screens
                           + QStringList{QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // The server ends with the test program, even when the program is killed.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start();
    const bool started = m_process.waitForStarted(10000);
    close(fds[1]);
    if (started) {
        const QString number = readDisplayNumber(fds[0], 20000);
        if (!number.isEmpty())
            m_display = QLatin1Char(':') + number;
    }
    close(fds[0]);
    if (m_display.isEmpty()) {
        m_error = QStringLiteral("Xvfb did not become ready");
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

XvfbServer::~XvfbServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

XvfbServer* xvfbServer()
{
    return g_server;
}

void startXvfbForQt(const QStringList& screenArguments)
{
    if (g_server)
        return;
    g_server = new XvfbServer(screenArguments);
    if (g_server->isRunning()) {
        qputenv("DISPLAY", g_server->display().toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("WAYLAND_DISPLAY");
        // GStreamer's GL picks the X display rather than a Wayland one of the session.
        qputenv("GST_GL_WINDOW", "x11");
    } else {
        g_skipReason = g_server->errorText();
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

QString xvfbSkipReason()
{
    return g_skipReason.isEmpty() ? QStringLiteral("no private X server") : g_skipReason;
}

} // namespace kelmar::test
