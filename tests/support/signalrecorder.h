#pragma once

#include <QList>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <vector>

namespace kelmar::test {

// Spies on every signal an object's own class declares (not its bases'), so a test can say that a
// gesture emitted exactly one signal, or that a setter emitted none.
class SignalRecorder {
public:
    explicit SignalRecorder(QObject* object);

    // Names of the signals that fired, each once per emission, in declaration order.
    QStringList fired() const;
    int total() const;
    // The arguments of each emission of one signal, by name.
    QList<QVariantList> arguments(const char* signalName) const;
    void clear();

private:
    struct Entry {
        QByteArray name;
        std::unique_ptr<QSignalSpy> spy;
    };
    std::vector<Entry> m_entries;
};

} // namespace kelmar::test
