#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace kelmar::test {

// Collects the messages written through Qt's message handler while it lives (one at a time).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines that begin with the prefix, in the order written.
    QStringList lines(const QString& prefix) const;

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace kelmar::test
