#pragma once

#include <QString>

#include <mutex>

typedef struct _GstElement GstElement;

namespace kelmar {

// The answer to a page or slide step of a live document deck.
enum class DocumentStepStatus : int { Moved = 0, Pending = 1, OutOfRange = 2, Failed = 3 };

struct DocumentStepResult {
    int status = int(DocumentStepStatus::Moved);
    QString message;
};

// A running document session's pipeline and app sink, borrowed: valid until the deck's session is
// released, both null while it does not run.
struct DocumentDeckElements {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
};

// A live document session's error channel: the last text and a serial that grows only when the
// text changes, so a condition reported again and again is shown once. Any thread.
class DocumentErrorChannel {
public:
    // The PDF manager ignores empty texts; the PowerPoint manager records them like any other.
    explicit DocumentErrorChannel(bool ignoreEmpty = true) : m_ignoreEmpty(ignoreEmpty) {}

    void record(const QString& text);
    // The serial into *serial; true with the text when it is greater than lastSerial.
    bool take(quint64 lastSerial, quint64* serial, QString* message) const;
    QString lastText() const;

private:
    mutable std::mutex m_mutex;
    quint64 m_serial = 0;
    QString m_text;
    bool m_ignoreEmpty = true;
};

} // namespace kelmar
