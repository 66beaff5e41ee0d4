/*
 * Swaps in a Qt message handler that appends each text to a shared list, under a mutex because
 * messages can come from any thread; the destructor puts the previous handler back.
 */
#include "support/logcapture.h"

#include <QMutex>

namespace kelmar::test {

namespace {
QMutex s_mutex;
QStringList s_lines;

void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&s_mutex);
    s_lines << text;
}
} // namespace

LogCapture::LogCapture()
{
    {
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
    }
    // Installed after the clearing, so no new message is lost.
    m_previous = qInstallMessageHandler(&collect);
}

LogCapture::~LogCapture() { qInstallMessageHandler(m_previous); }

QStringList LogCapture::lines(const QString& prefix) const
{
    QMutexLocker lock(&s_mutex);
    QStringList matching;
    for (const QString& line : s_lines) {
        if (line.startsWith(prefix))
            matching << line;
    }
    return matching;
}

} // namespace kelmar::test
