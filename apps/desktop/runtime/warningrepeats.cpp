#include "runtime/warningrepeats.h"

#include <QDebug>

#include <algorithm>
#include <utility>

namespace kelmar {
namespace {

QString repeated(int count)
{
    return count == 1 ? QStringLiteral("repeated once more") : QStringLiteral("repeated %1 more times").arg(count);
}

} // namespace

WarningRepeats::WarningRepeats(QString prefix, QObject* parent) : QObject(parent), m_prefix(std::move(prefix))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(m_windowMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { endWindow(); });
}

WarningRepeats::~WarningRepeats()
{
    // What was counted is not lost at the end.
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it)
        if (it->count > 0)
            qWarning().noquote() << m_prefix << it.key() << QStringLiteral("(%1)").arg(repeated(it->count));
}

void WarningRepeats::setWindowMs(int ms)
{
    m_windowMs = std::max(ms, 1);
    m_timer.setInterval(m_windowMs);
}

void WarningRepeats::warn(const QString& text)
{
    if (auto it = m_open.find(text); it != m_open.end()) {
        ++it->count;
        return;
    }
    qWarning().noquote() << m_prefix << text;
    m_open.insert(text, {});
    if (!m_timer.isActive())
        m_timer.start();
}

void WarningRepeats::endWindow()
{
    // A text that came again in this window is written once with its count and stays watched for the
    // next; one that did not is forgotten, so it is written at once when it comes back.
    QHash<QString, Repeat> still;
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        if (it->count == 0)
            continue;
        qWarning().noquote() << m_prefix << it.key()
                             << QStringLiteral("(%1 in the last %2 s)").arg(repeated(it->count)).arg(m_windowMs / 1000.0);
        still.insert(it.key(), {});
    }
    m_open = std::move(still);
    if (!m_open.isEmpty())
        m_timer.start();
}

} // namespace kelmar
