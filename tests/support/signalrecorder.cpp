/*
 * Hangs one QSignalSpy on each signal the meta-object lists for the object's own class and answers
 * queries from what those spies hold.
 */
#include "support/signalrecorder.h"

#include <QMetaMethod>

namespace kelmar::test {

SignalRecorder::SignalRecorder(QObject* object)
{
    const QMetaObject* meta = object->metaObject();
    // Starting at methodOffset() leaves out inherited signals, such as QObject's destroyed().
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            m_entries.push_back({method.name(), std::make_unique<QSignalSpy>(object, method)});
    }
}

QStringList SignalRecorder::fired() const
{
    QStringList names;
    // Grouped by signal, not by time: a, b, a comes back as a, a, b.
    for (const Entry& entry : m_entries) {
        for (qsizetype i = 0; i < entry.spy->size(); ++i)
            names << QString::fromLatin1(entry.name);
    }
    return names;
}

int SignalRecorder::total() const { return int(fired().size()); }

QList<QVariantList> SignalRecorder::arguments(const char* signalName) const
{
    // Overloads share a name, and the first one declared answers.
    for (const Entry& entry : m_entries) {
        if (entry.name == signalName)
            return *entry.spy;
    }
    return {};
}

void SignalRecorder::clear()
{
    for (Entry& entry : m_entries)
        entry.spy->clear();
}

} // namespace kelmar::test
