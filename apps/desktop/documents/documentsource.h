#pragma once

#include <QString>

#include <mutex>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstContext GstContext;

namespace kelmar {

// The answer to a page or slide step of a live document deck.
enum class DocumentStepStatus : int { Moved = 0, Pending = 1, OutOfRange = 2, Failed = 3 };

struct DocumentStepResult {
    int status = int(DocumentStepStatus::Moved);
    QString message;
};

// A live document deck's one-slot step mailbox; the session's status mutex guards it.
struct DocumentStepMailbox {
    int pendingStep = 0; // 0 none, +1 next, -1 previous
    quint64 navigationGeneration = 0;
    std::optional<DocumentStepResult> stepResult;

    // The stored outcome of the previous step, else Pending with this step queued unless one is.
    DocumentStepResult request(int direction, bool* queued);
    // Drops a pending step and its unread outcome; a step under way stores nothing.
    void cancel();
    // Stores an outcome for the step read at `generation`, unless a cancel came in between.
    void store(quint64 generation, const DocumentStepResult& outcome);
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

// One document session's video input: an app source of BGRA pictures into a layer sink of the
// compositor's device. The elements hold one reference each.
struct DocumentVideoInput {
    GstElement* pipeline = nullptr;
    GstElement* appSource = nullptr;
    GstElement* appSink = nullptr;
    GstBus* bus = nullptr;
};

// The texts a manager reports for its kind of document.
struct DocumentVideoInputTexts {
    QString noPipeline;      // "Could not create the … video input."
    QString noElements;      // "Could not create the … source elements."
    QString notStarted;      // "Could not start the … video input."
    QString unknownBusError; // "Unknown … input error"
};

// Parses (with fatal errors) and starts "<prefix>-source ! … ! <prefix>-sink" for width x height
// pictures, with `filter` (may be empty) before the sink; false with the text, leaving what was made
// in *input for the caller's confirmed release.
bool startDocumentVideoInput(const QString& prefix, int width, int height, const QString& filter,
                             GstContext* appContext, GstContext* displayContext, const DocumentVideoInputTexts& texts,
                             DocumentErrorChannel& errors, DocumentVideoInput* input, QString* error);
// Logs and records every error message waiting on the bus.
void drainDocumentBus(GstBus* bus, DocumentErrorChannel& errors, const QString& unknownText);
// NULL reached and confirmed by a state query of at most 2 s; true without an element.
bool confirmDocumentNullState(GstElement* element);
// The "gst.gl.GLDisplay" context of the display an app context's GL context lives on (null when
// it has none); the caller owns it.
GstContext* documentGlDisplayContext(GstContext* appContext);
// Drops the references once the pipeline is confirmed NULL.
void releaseDocumentVideoInput(DocumentVideoInput* input);

} // namespace kelmar
