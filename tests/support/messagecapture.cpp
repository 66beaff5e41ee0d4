/*
 * Collects Qt messages in a process-wide list through a handler that the constructor installs and
 * the destructor replaces with the earlier one. Logging threads and the reading test share that
 * list under one mutex.
 */
#include "support/messagecapture.h"

#include <QtGlobal>

#include <mutex>

namespace kelmar::test {

namespace {

std::mutex g_lock;
QStringList g_messages;
QtMessageHandler g_previous = nullptr;

void record(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Copied under the lock but called after it, so a slow handler holds up no other thread.
    QtMessageHandler previous = nullptr;
    {
        std::lock_guard lock(g_lock);
        g_messages.append(text);
        previous = g_previous;
    }
    if (previous)
        previous(type, context, text);
}

} // namespace

MessageCapture::MessageCapture()
{
    // Held across the install: a message arriving at once waits in record() until g_previous is
    // set.
    std::lock_guard lock(g_lock);
    g_messages.clear();
    g_previous = qInstallMessageHandler(record);
}

MessageCapture::~MessageCapture()
{
    std::lock_guard lock(g_lock);
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
}

QStringList MessageCapture::messages() const
{
    std::lock_guard lock(g_lock);
    return g_messages;
}

QStringList MessageCapture::startingWith(const QString& text) const
{
    QStringList found;
    for (const QString& message : messages()) {
        if (message.startsWith(text))
            found.append(message);
    }
    return found;
}

void MessageCapture::clear()
{
    std::lock_guard lock(g_lock);
    g_messages.clear();
}

} // namespace kelmar::test
