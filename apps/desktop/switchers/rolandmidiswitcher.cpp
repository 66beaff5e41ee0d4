/*
 * Controls Roland switchers over MIDI, with one path for the V-8HD and another for the other
 * models. Commands go through outputQueue, which pump() empties with at most one SysEx message at
 * the driver. Replies are queued from backend callbacks to the object's own thread and end in
 * handleMidiStatus() or observeV8HdProgram(). Models other than the V-8HD count as connected after
 * their first status reply, while the V-8HD works without one. pendingSource and confirmDeadline
 * keep a selection made here from being reported as a change while its confirmation is awaited.
 */
#include "switchers/rolandmidiswitcher.h"

#include "midi/midiswitcherport.h"
#include "switchers/switchermodels.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>

namespace kelmar {

namespace {

constexpr int kMaxQueuedMessages = 128;
constexpr int kMaxSysExBytes = 1024;

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

QString hexText(const QByteArray& message)
{
    return QString::fromLatin1(message.toHex(' '));
}

// Packs a control change on channel 1 with the status in the low byte: controller 34 with value 63
// gives 0x3F22B0.
quint32 controlChange(int controller, int value)
{
    return 0xB0u | (quint32(controller) << 8) | (quint32(value) << 16);
}

const QString kQueueRefused = QStringLiteral("Roland MIDI output is unavailable or its queue is full.");

} // namespace

struct RolandV8HdMidiSwitcher::Impl {
    // One queued output: a SysEx message, or the packed short message when sysEx is empty.
    struct Message {
        QByteArray sysEx;
        quint32 shortMessage = 0;
    };

    RolandV8HdMidiSwitcher* q;
    qint32 modelId;
    const SwitcherModel& model;
    SwitcherConnectionProfile profile;
    bool followProgram;
    std::shared_ptr<midi::MidiSwitcherBackend> backend;

    QTimer statusTimeoutTimer;
    QTimer pollTimer;
    QTimer fadeTimer;
    QTimer outputTimeoutTimer;
    bool statusRequestOutstanding = false;
    bool statusReady = false;
    bool programKnown = false;
    qint32 pendingSource = 0;
    QDeadlineTimer confirmDeadline;
    QByteArray sysexAssembly;
    std::unique_ptr<midi::MidiSwitcherOutput> midiOut;
    std::unique_ptr<midi::MidiInputConnection> midiIn;
    std::atomic_bool closing = false;
    // The SysEx message in flight stays at the front until its completion arrives, so it still
    // counts towards the limit.
    std::deque<Message> outputQueue;
    bool longMessageInFlight = false;
    // Latched by an output failure; open() clears it, and until then enqueue() refuses.
    bool outputFailed = false;
    bool pacing = false;
    // Raised by close() to tell completions and pacing timers noted before it from later ones.
    std::atomic<quint64> generation = 0;
    qint32 currentSource = 0;
    int fadeLevel = 0;
    int fadeTarget = 0;

    Impl(RolandV8HdMidiSwitcher* owner, qint32 id, const SwitcherConnectionProfile& given, bool follow)
        : q(owner), modelId(id), model(switcherModelById(id)), profile(normalizeSwitcherProfile(id, given)),
          followProgram(follow)
    {
    }

    bool isV8Hd() const { return modelId == SwitcherV8Hd; }
    quint8 deviceId() const { return quint8(profile.midiDeviceId); }
    QByteArray statusAddress() const { return QByteArray::fromHex(model.statusAddress); }

    QString midiErrorText(int code) const
    {
        const QString text = backend ? backend->errorText(code) : QString();
        return text.isEmpty() ? QStringLiteral("MIDI operation failed (%1).").arg(code) : text;
    }

    // --- Output -----------------------------------------------------------------------------

    bool enqueue(const Message& message, QString* error)
    {
        if (!midiOut || closing || outputFailed || outputQueue.size() >= size_t(kMaxQueuedMessages)) {
            if (error)
                *error = kQueueRefused;
            return false;
        }
        outputQueue.push_back(message);
        pump();
        // pump() can fail at once. False then comes without an error text, since failOutput() has
        // already emitted it; callers that test error.isEmpty() rely on this to report once.
        return !outputFailed;
    }

    bool enqueueSysEx(const QByteArray& payload, quint8 command, QString* error)
    {
        return enqueue({buildRolandSysEx(modelId, deviceId(), command, payload), 0}, error);
    }

    void failOutput(int code)
    {
        outputFailed = true;
        emit q->errorOccurred(midiErrorText(code));
    }

    void pump()
    {
        // A short message is finished once the driver accepts it, so the loop goes on to the next.
        // A SysEx message ends the loop and waits for handleOutputCompletion().
        while (midiOut && !closing && !outputFailed && !longMessageInFlight && !pacing && !outputQueue.empty()) {
            const Message front = outputQueue.front();
            if (front.sysEx.isEmpty()) {
                if (const int result = midiOut->sendShort(front.shortMessage); result < 0)
                    return failOutput(result);
                outputQueue.pop_front();
                emit q->diagnosticEvent(QStringLiteral("DRIVER"),
                                        QStringLiteral("MIDI short message accepted (not a device acknowledgement)."));
                continue;
            }
            if (const int result = midiOut->sendSysEx(front.sysEx); result < 0)
                return failOutput(result);
            longMessageInFlight = true;
            outputTimeoutTimer.start();
            emit q->diagnosticEvent(QStringLiteral("TX"), hexText(front.sysEx));
            return;
        }
    }

    void handleOutputCompletion()
    {
        // Nothing is in flight when a completion arrives after a timeout has already settled the
        // message; popping then would drop another one.
        if (!longMessageInFlight || !midiOut)
            return;
        outputTimeoutTimer.stop();
        longMessageInFlight = false;
        if (!outputQueue.empty())
            outputQueue.pop_front();
        emit q->diagnosticEvent(QStringLiteral("DRIVER"),
                                QStringLiteral("MIDI buffer returned by driver (not a device acknowledgement)."));
        // The V-8HD gets its next message at once; the other models get 20 ms of rest first,
        // during which pacing holds pump() back.
        if (isV8Hd()) {
            pump();
            return;
        }
        pacing = true;
        const quint64 started = generation;
        QTimer::singleShot(20, q, [this, started] {
            if (generation != started)
                return;
            pacing = false;
            pump();
        });
    }

    void handleOutputTimeout()
    {
        if (!longMessageInFlight)
            return;
        // Set first so that the pump() reached through handleOutputCompletion() sends nothing
        // more.
        outputFailed = true;
        pollTimer.stop();
        fadeTimer.stop();
        emit q->errorOccurred(QStringLiteral("Roland MIDI output timed out. Reconnect the switcher to resume."));
        if (midiOut)
            midiOut->reset();
        // Removes the stuck message from the queue; a completion that comes for it later finds
        // nothing in flight.
        handleOutputCompletion();
    }

    // --- Input ------------------------------------------------------------------------------

    void handleShortMessage(quint32 message)
    {
        if (!isV8Hd())
            return;
        // The status is the low byte and the program number the next one: 0x05C3 is a program
        // change on channel 4 with value 5 and stands for input 6.
        const quint32 status = message & 0xFF;
        const quint32 program = (message >> 8) & 0xFF;
        if (status >= 0xC0 && status <= 0xCF && program <= 7)
            observeV8HdProgram(qint32(program) + 1);
    }

    void appendInputBytes(const QByteArray& received)
    {
        for (const char c : received) {
            const quint8 byte = quint8(c);
            // Real-time bytes may come in the middle of a SysEx message and are not part of it.
            if (byte >= 0xF8)
                continue;
            if (byte == 0xF0) {
                sysexAssembly = QByteArray(1, char(0xF0));
                continue;
            }
            if (sysexAssembly.isEmpty())
                continue;
            sysexAssembly.append(c);
            if (sysexAssembly.size() > kMaxSysExBytes) {
                sysexAssembly.clear();
            } else if (byte == 0xF7) {
                // Copied and cleared before the handler runs, since the handler can close the
                // device; the bytes left in this block are then dropped.
                const QByteArray message = sysexAssembly;
                sysexAssembly.clear();
                handleMidiStatus(message);
                if (closing || !midiIn)
                    return;
            } else if (byte >= 0x80) {
                sysexAssembly.clear();
            }
        }
    }

    void handleMidiStatus(const QByteArray& message)
    {
        QByteArray address;
        QByteArray data;
        if (!parseRolandDt1(modelId, deviceId(), message, &address, &data))
            return;
        if (isV8Hd())
            return handleV8HdStatus(message, address, data);

        // A reply nobody asked for, or one of another address or length, must not pass as the
        // answer to the open request.
        if (!statusRequestOutstanding || address != statusAddress() || data.size() != 1)
            return;
        const qint32 source = quint8(data.at(0)) + 1;
        if (source > model.inputCount)
            return;
        emit q->diagnosticEvent(QStringLiteral("RX"), hexText(message));
        statusRequestOutstanding = false;
        statusTimeoutTimer.stop();
        if (pendingSource == 0) {
            const qint32 previous = currentSource;
            currentSource = source;
            // The first reply completes the asynchronous open and is reported as a connection, not
            // as a change of input.
            if (!statusReady) {
                statusReady = true;
                emit q->connectionOpened(true, QLatin1String(model.displayName) + QStringLiteral(" USB MIDI status received"));
            } else if (followProgram && source != previous) {
                emit q->programInputChanged(source);
            }
        } else if (source == pendingSource) {
            // currentSource has held this input since setProgramInput(), so there is nothing to
            // report.
            pendingSource = 0;
        } else if (confirmDeadline.hasExpired()) {
            // Replies with another input are tolerated for the 5 seconds before the deadline. The
            // close comes before the signals, so a slot that reopens the device is not undone.
            const QString text = QStringLiteral("MIDI input did not reach the requested source.");
            q->close();
            emit q->connectionOpened(false, text);
            emit q->errorOccurred(text);
        }
    }

    void handleV8HdStatus(const QByteArray& message, const QByteArray& address, const QByteArray& data)
    {
        const bool selection = address == bytes({0x00, 0x12, 0x00});
        const bool parameters = address.startsWith(bytes({0x0C, 0x00}));
        if (selection || parameters)
            emit q->diagnosticEvent(QStringLiteral("RX"), hexText(message));
        if (message.size() < 13)
            return;
        if (selection) {
            if (data.isEmpty() || quint8(data.at(0)) > 7)
                return;
            observeV8HdProgram(quint8(data.at(0)) + 1);
        } else if (parameters && quint8(address.at(2)) <= 7 && !data.isEmpty()) {
            // The third address byte numbers the first parameter, and the first one with value 1
            // names the program. Address 0C 00 02 with data 00 00 01 hits parameter 4, which is
            // input 5.
            const int first = quint8(address.at(2));
            for (int i = 0; i < data.size(); ++i) {
                const int parameter = first + i;
                if (quint8(data.at(i)) == 1 && parameter <= 7)
                    return observeV8HdProgram(parameter + 1);
            }
        }
    }

    void observeV8HdProgram(qint32 source)
    {
        // The first input seen is where the switcher already was; it is stored and not reported.
        if (!programKnown) {
            programKnown = true;
            currentSource = source;
            return;
        }
        if (pendingSource != 0) {
            if (source == pendingSource) {
                pendingSource = 0;
                currentSource = source;
                return;
            }
            // Until the deadline another input is taken for the state before the selection. After
            // it the request is given up: with 3 requested and 1 still seen, currentSource goes
            // from 3 to 1 and this counts as a change.
            if (!confirmDeadline.hasExpired())
                return;
            pendingSource = 0;
        }
        if (source != currentSource) {
            currentSource = source;
            if (followProgram)
                emit q->programInputChanged(source);
        }
    }

    // --- Status polling and fading ----------------------------------------------------------

    void requestStatus()
    {
        QString error;
        if (isV8Hd()) {
            // Asks for 8 parameters starting at 0C 00 00, which handleV8HdStatus() reads back. No
            // reply timer is started, so a silent V-8HD stays connected.
            if (followProgram && !enqueueSysEx(bytes({0x0C, 0x00, 0x00, 0x00, 0x00, 0x08}), kRolandRq1, &error)
                && !error.isEmpty())
                emit q->errorOccurred(error);
            return;
        }
        // The poll timer fires at 250 ms intervals, but a reply may take up to 2500 ms, so polls
        // in between must not add requests.
        if (statusRequestOutstanding)
            return;
        // The last three bytes are the size asked for, here 1, which is why handleMidiStatus()
        // insists on one data byte.
        if (enqueueSysEx(statusAddress() + bytes({0x00, 0x00, 0x01}), kRolandRq1, &error)) {
            statusRequestOutstanding = true;
            statusTimeoutTimer.start();
        } else if (!error.isEmpty()) {
            emit q->errorOccurred(error);
        }
    }

    void statusTimedOut()
    {
        const QString text = QStringLiteral("%1 MIDI status response timed out. Check USB MIDI settings and device ID.")
                                 .arg(QLatin1String(model.displayName));
        q->close();
        emit q->connectionOpened(false, text);
        emit q->errorOccurred(text);
    }

    void startFade(bool active)
    {
        fadeTarget = active ? 63 : 0;
        // The first step goes out at once; a fade already at its target still sends its level and
        // needs no timer.
        stepFade();
        if (fadeLevel != fadeTarget && !outputFailed)
            fadeTimer.start();
    }

    void stepFade()
    {
        // From 0 to 63 takes 16 steps, the last from 60 to 63. With the first sent at once and 40
        // ms between the rest, a fade lasts about 600 ms.
        if (fadeLevel < fadeTarget)
            fadeLevel = std::min(fadeLevel + 4, fadeTarget);
        else if (fadeLevel > fadeTarget)
            fadeLevel = std::max(fadeLevel - 4, fadeTarget);
        QString error;
        if (enqueue({{}, controlChange(35, 0)}, &error) && enqueue({{}, controlChange(34, fadeLevel)}, &error)) {
            if (fadeLevel == fadeTarget)
                fadeTimer.stop();
            return;
        }
        fadeTimer.stop();
        if (!error.isEmpty())
            emit q->errorOccurred(error);
    }
};

RolandV8HdMidiSwitcher::RolandV8HdMidiSwitcher(qint32 modelId, const SwitcherConnectionProfile& profile,
                                               bool followProgram, QObject* parent)
    : SwitcherDevice(parent), d(std::make_unique<Impl>(this, modelId, profile, followProgram))
{
    d->statusTimeoutTimer.setSingleShot(true);
    d->statusTimeoutTimer.setInterval(2500);
    d->pollTimer.setInterval(250);
    d->fadeTimer.setInterval(40);
    d->outputTimeoutTimer.setSingleShot(true);
    d->outputTimeoutTimer.setInterval(2000);
    connect(&d->statusTimeoutTimer, &QTimer::timeout, this, [this] { d->statusTimedOut(); });
    connect(&d->pollTimer, &QTimer::timeout, this, [this] { d->requestStatus(); });
    connect(&d->fadeTimer, &QTimer::timeout, this, [this] { d->stepFade(); });
    connect(&d->outputTimeoutTimer, &QTimer::timeout, this, [this] { d->handleOutputTimeout(); });
}

RolandV8HdMidiSwitcher::~RolandV8HdMidiSwitcher()
{
    close();
}

bool RolandV8HdMidiSwitcher::matchesPortName(const QString& portName, qint32 modelId)
{
    // The containment test below would also match a longer name that goes on with "+", so for this
    // model such ports are ruled out first.
    if (modelId == SwitcherV1Hd && (portName.contains(u'+') || portName.contains(QLatin1String("PLUS"), Qt::CaseInsensitive)))
        return false;
    const auto folded = [](QString text) { return text.toUpper().remove(u'-').remove(u' '); };
    return folded(portName).contains(folded(QLatin1String(switcherModelById(modelId).displayName)));
}

bool RolandV8HdMidiSwitcher::opensAsynchronously() const
{
    // For the other models, true from open() means only that the ports are open; connectionOpened
    // follows with the first reply or a timeout.
    return !d->isV8Hd();
}

bool RolandV8HdMidiSwitcher::open(QString* error)
{
    close();
    d->closing = false;
    const auto fail = [this, error](const QString& text) {
        if (error)
            *error = text;
        close();
        return false;
    };
    d->backend = midi::currentMidiSwitcherBackend();
    const QList<midi::MidiSwitcherPort> outputs = d->backend->outputPorts();
    const auto output = std::find_if(outputs.begin(), outputs.end(), [this](const midi::MidiSwitcherPort& port) {
        return matchesPortName(port.name, d->modelId);
    });
    if (output == outputs.end())
        return fail(QStringLiteral("%1 MIDI output was not found.").arg(QLatin1String(d->model.displayName)));

    int code = 0;
    // The generation is read when the driver calls and compared when the queued call runs, so a
    // completion overtaken by close() is dropped. QPointer covers a device destroyed in between.
    const auto completed = [](void* context) {
        auto* device = static_cast<RolandV8HdMidiSwitcher*>(context);
        QMetaObject::invokeMethod(device, [guard = QPointer(device), started = device->d->generation.load()] {
            if (guard && guard->d->generation == started)
                guard->d->handleOutputCompletion();
        }, Qt::QueuedConnection);
    };
    d->midiOut = d->backend->openOutput(output->number, completed, this, &code);
    if (!d->midiOut)
        return fail(d->midiErrorText(code));
    d->outputFailed = false;
    // Without following, the V-8HD has nothing to learn from its input, so no input port is opened
    // and no polling starts.
    if (d->isV8Hd() && !d->followProgram)
        return true;

    // Input arrives on the backend's thread; it is handed to this thread and dropped there when the
    // device is gone or closing by then.
    const midi::MidiSwitcherInput input{
        [](void* context, quint32 message) {
            auto* device = static_cast<RolandV8HdMidiSwitcher*>(context);
            QMetaObject::invokeMethod(device, [guard = QPointer(device), message] {
                if (guard && !guard->d->closing && guard->d->midiIn)
                    guard->d->handleShortMessage(message);
            }, Qt::QueuedConnection);
        },
        [](void* context, const char* data, int size) {
            auto* device = static_cast<RolandV8HdMidiSwitcher*>(context);
            // Copies the bytes, because the queued call may run after the callback has returned.
            QMetaObject::invokeMethod(device, [guard = QPointer(device), received = QByteArray(data, size)] {
                if (guard && !guard->d->closing && guard->d->midiIn)
                    guard->d->appendInputBytes(received);
            }, Qt::QueuedConnection);
        },
        this};
    for (const midi::MidiSwitcherPort& port : d->backend->inputPorts()) {
        if (!matchesPortName(port.name, d->modelId))
            continue;
        d->midiIn = d->backend->openInput(port.number, input, &code);
        if (d->midiIn)
            break;
    }
    if (d->midiIn) {
        d->requestStatus();
        d->pollTimer.start();
        return true;
    }
    // Commands to the V-8HD need no status, so it works without input; the other models could
    // never become ready.
    if (d->isV8Hd())
        return true;
    return fail(QStringLiteral("Selected switcher's MIDI input could not be opened."));
}

void RolandV8HdMidiSwitcher::close()
{
    d->statusTimeoutTimer.stop();
    d->statusReady = false;
    d->programKnown = false;
    d->pendingSource = 0;
    d->statusRequestOutstanding = false;
    d->sysexAssembly.clear();
    ++d->generation;
    d->pacing = false;
    // Holds enqueue() and pump() back while the ports are torn down.
    d->closing = true;
    d->pollTimer.stop();
    d->fadeTimer.stop();
    d->outputTimeoutTimer.stop();
    d->midiIn.reset();
    if (d->midiOut) {
        d->midiOut->reset();
        d->longMessageInFlight = false;
        d->midiOut.reset();
    }
    d->outputQueue.clear();
    d->closing = false;
    d->currentSource = 0;
}

bool RolandV8HdMidiSwitcher::setProgramInput(qint32 sourceNumber, QString* error)
{
    if (sourceNumber < 1 || sourceNumber > d->model.inputCount || (!d->isV8Hd() && !d->statusReady)) {
        if (error)
            *error = QStringLiteral("%1 requires a ready MIDI connection and input 1-%2.")
                         .arg(QLatin1String(d->model.displayName))
                         .arg(d->model.inputCount);
        return false;
    }
    const QByteArray address = d->isV8Hd() ? bytes({0x00, 0x12, 0x00}) : d->statusAddress();
    // Input 3 is sent as 2. The request is marked pending only once it is queued, so a refusal
    // leaves the former state.
    if (!d->enqueueSysEx(address + QByteArray(1, char(sourceNumber - 1)), kRolandDt1, error))
        return false;
    d->pendingSource = sourceNumber;
    d->currentSource = sourceNumber;
    d->confirmDeadline = QDeadlineTimer(5000);
    return true;
}

bool RolandV8HdMidiSwitcher::setFadeToBlack(bool active, QString* error)
{
    if (!d->isV8Hd() && !d->statusReady) {
        if (error)
            *error = QStringLiteral("MIDI status is not ready.");
        return false;
    }
    const auto dt1 = [this, error](std::initializer_list<int> payload) {
        return d->enqueueSysEx(bytes(payload), kRolandDt1, error);
    };
    switch (d->modelId) {
    case SwitcherV8Hd:
        // The V-8HD is faded by a series of control changes from stepFade(), so true does not mean
        // that the fade is finished.
        if (active && !dt1({0x02, 0x01, 0x07, 0x00}))
            return false;
        d->startFade(active);
        return true;
    case SwitcherV1Sdi:
        // The flag is inverted on this model and the next: 0 fades to black and 1 returns.
        return dt1({0x71, 0x03, 0x06, active ? 0x00 : 0x01, 0x00});
    case SwitcherV1Hd:
        return dt1({0x71, 0x00, 0x06, active ? 0x00 : 0x01, 0x00});
    case SwitcherV02HdMk2:
        // Fading out takes two messages in this order, and the second is not queued if the first
        // is refused; going back needs one.
        if (active)
            return dt1({0x02, 0x01, 0x04, 0x00}) && dt1({0x00, 0x25, 0x03, 0x00});
        return dt1({0x00, 0x25, 0x03, 0x40});
    case SwitcherVr4Hd:
        if (active)
            return dt1({0x00, 0x06, 0x12, 0x00}) && dt1({0x00, 0x07, 0x05, 0x01});
        return dt1({0x00, 0x07, 0x05, 0x00});
    default:
        if (error)
            *error = QStringLiteral("MIDI status is not ready.");
        return false;
    }
}

} // namespace kelmar
