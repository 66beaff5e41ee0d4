/*
 * Receives MIDI messages on the system's thread, queues them, and lets a timer on the owner's
 * thread turn them into button actions and volume operations. A second timer keeps looking for the
 * wanted device; the poll pass takes the finished device list and opens, reopens or closes the
 * connection. Each drained message goes through matchBinding, which tracks held keys and last
 * values, and then through dispatch. Signals and handlers may change the settings or delete the
 * object, so the code rechecks a QPointer and a generation counter after calling out.
 */
#include "operations/midicontrolinput.h"

#include "midi/midiinput.h"
#include "operations/controlleroperations.h"
#include "operations/midicontrolsettings.h"
#include "operations/mididevicediscovery.h"
#include "operations/operatornotices.h"
#include "runtime/productprofile.h"

#include <QApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QTimer>

namespace kelmar {

namespace {

constexpr int kPollIntervalMs = 10;
constexpr int kConnectionIntervalMs = 1500;
constexpr qint64 kNoteLogIntervalMs = 50;
constexpr qint64 kCcLogIntervalMs = 1000;
constexpr qint64 kTrafficIntervalMs = 1000;

// Takes note off (0x8), note on (0x9) and control change (0xB), on any channel, with both data
// bytes below 128. The status is the lowest byte, followed by the two data bytes.
bool acceptedMessage(quint32 message)
{
    const quint32 kind = (message >> 4) & 0xF;
    return (kind == 0x8 || kind == 0x9 || kind == 0xB) && ((message >> 8) & 0xFF) < 128
        && ((message >> 16) & 0xFF) < 128;
}

// Identifies one control, such as "cc/1/7". The type comes first so that releaseHeldKeys can
// select by prefix.
QString messageKey(const QString& type, int channel, int number)
{
    return QStringLiteral("%1/%2/%3").arg(type).arg(channel).arg(number);
}

// The operation that sets each volume; the names match, but the table decides.
std::optional<ControllerOperations::Action> volumeOperation(const QString& name)
{
    static const QHash<QString, ControllerOperations::Action> operations{
        {"SetMasterVolume", ControllerOperations::SetMasterVolume},
        {"SetItemVolume", ControllerOperations::SetItemVolume},
        {"SetEditVolume", ControllerOperations::SetEditVolume},
        {"SetBgmVolume", ControllerOperations::SetBgmVolume},
    };
    const auto it = operations.constFind(name);
    return it == operations.cend() ? std::nullopt : std::optional(*it);
}

} // namespace

// ---- input queue -------------------------------------------------------------------------------

MidiControlInput::InputQueue::InputQueue()
{
    ccRoutes.fill(Coalesced);
    // 0xFF equals neither side of a button, so the first value of each control passes as a change.
    ccButtonStates.fill(0xFF);
    slotPending.fill(false);
}

// Called from the MIDI callback, so it only sorts the message into fixed arrays under the mutex. A
// full array sets its overflow flag, which makes drain drop that kind.
void MidiControlInput::InputQueue::push(quint32 message)
{
    if (!acceptedMessage(message))
        return;
    const quint32 status = message & 0xFF;
    const quint32 first = (message >> 8) & 0x7F;
    const int value = int((message >> 16) & 0x7F);
    std::lock_guard lock(mutex);
    ++receivedCount;
    if ((status >> 4) == 0xB) {
        // The low status nibble is the zero-based channel: controller 7 on the second channel
        // gives 1 * 128 + 7 = 135. Sixteen channels of 128 controllers fill kSlots exactly.
        const int slot = int((status & 0xF) * 128 + first);
        switch (ccRoutes[slot]) {
        case Button: {
            // Only a crossing of the middle is queued: 10, 70, 90, 20 on a fresh control queues
            // 10, 70 and 20. A continuous controller bound to a button therefore cannot flood the
            // queue.
            const quint8 side = value >= 64 ? 1 : 0;
            if (side == ccButtonStates[slot])
                return;
            ccButtonStates[slot] = side;
            if (ccButtonCount >= kCapacity)
                ccButtonOverflow = true;
            else
                ccButtonMessages[ccButtonCount++] = message;
            return;
        }
        // Relative controls send movements, not positions, so every message must be kept; merging
        // two would lose a step.
        case Relative:
            if (ccRelativeCount >= kCapacity)
                ccRelativeOverflow = true;
            else
                ccRelativeMessages[ccRelativeCount++] = message;
            return;
        default: {
            Slot& entry = ccSlots[slot];
            // A slot is listed once until the next drain, so pendingSlots cannot run over. Values
            // 20, 90, 50 between two drains leave one entry with message value 50, lowest 20 and
            // highest 90, so the swing is still known.
            if (!slotPending[slot]) {
                slotPending[slot] = true;
                pendingSlots[pendingSlotCount++] = quint16(slot);
                entry.lowest = value;
                entry.highest = value;
            } else {
                entry.lowest = std::min(entry.lowest, value);
                entry.highest = std::max(entry.highest, value);
            }
            entry.message = message;
            return;
        }
        }
    }
    if (noteCount >= kCapacity)
        noteOverflow = true;
    else
        noteMessages[noteCount++] = message;
}

// Copies and resets everything under one lock, so no message is lost or seen twice between copy
// and reset. ccButtonStates is left alone, because the filtering of repeated button values must
// carry on across drains.
void MidiControlInput::InputQueue::drain(Snapshot& snapshot)
{
    std::lock_guard lock(mutex);
    // An overflowed kind is discarded as a whole, not only what did not fit.
    snapshot.noteCount = noteOverflow ? 0 : noteCount;
    std::copy_n(noteMessages.begin(), snapshot.noteCount, snapshot.notes.begin());
    snapshot.ccButtonCount = ccButtonOverflow ? 0 : ccButtonCount;
    std::copy_n(ccButtonMessages.begin(), snapshot.ccButtonCount, snapshot.ccButtons.begin());
    snapshot.ccRelativeCount = ccRelativeOverflow ? 0 : ccRelativeCount;
    std::copy_n(ccRelativeMessages.begin(), snapshot.ccRelativeCount, snapshot.ccRelatives.begin());
    snapshot.slotCount = pendingSlotCount;
    for (quint64 i = 0; i < pendingSlotCount; ++i) {
        const quint16 slot = pendingSlots[i];
        snapshot.coalesced[i] = ccSlots[slot];
        slotPending[slot] = false;
    }
    snapshot.receivedCount = receivedCount;
    snapshot.noteOverflow = noteOverflow;
    snapshot.ccButtonOverflow = ccButtonOverflow;
    snapshot.ccRelativeOverflow = ccRelativeOverflow;
    noteCount = ccButtonCount = ccRelativeCount = pendingSlotCount = receivedCount = 0;
    noteOverflow = ccButtonOverflow = ccRelativeOverflow = false;
}

void MidiControlInput::InputQueue::setCcRoutes(const std::array<quint8, kSlots>& routes)
{
    std::lock_guard lock(mutex);
    ccRoutes = routes;
    // The remembered sides belong to the former routes; after the reset the next value of each
    // button control passes, whichever side it is on.
    ccButtonStates.fill(0xFF);
}

// ---- private state -----------------------------------------------------------------------------

struct MidiControlInput::Impl {
    Impl(MidiControlInput* owner, ControllerOperations* operations, ButtonHandler buttonHandler)
        : owner(owner), operations(operations), buttonHandler(std::move(buttonHandler)),
          backend(midi::currentMidiBackend()), discovery(&MidiDeviceDiscovery::enumerateDevices)
    {
    }
    // The connection must be gone before the members are: inputQueue is declared after handle and
    // so is destroyed first, while the callback could still push into it.
    ~Impl() { closeDevice(); }

    // Runs on the MIDI thread with the Impl given to open as context. It may touch nothing but
    // inputQueue, the one member guarded by a lock.
    static void midiInputCallback(void* context, quint32 message)
    {
        static_cast<Impl*>(context)->inputQueue.push(message);
    }

    void processPendingInput();
    QString matchBinding(const Message& message, const QJsonObject& bindings, bool allowed);
    void dispatch(const Message& message);
    void logInput(const Message& message, const QString& action, const char* result);
    void updateConnection();
    QString wantedDeviceId() const;
    void openDevice(const MidiDeviceDiscovery::Devices& devices);
    void closeDevice();
    void discardPendingInput();
    void releaseHeldKeys(const QString& type);
    void rebuildCcRoutes();
    void setStatus(const QString& key, const QString& detail);
    void applySettings();
    std::unique_ptr<InputQueue::Snapshot> drainQueue();

    std::unique_ptr<midi::MidiInputConnection> handle;
    MidiControlInput* owner;
    QPointer<ControllerOperations> operations;
    ButtonHandler buttonHandler;
    VolumeProvider volumeProvider;
    QTimer pollTimer;
    QTimer connectionTimer;
    QElapsedTimer ccLogClock;
    QElapsedTimer noteLogClock;
    QElapsedTimer trafficClock;
    quint64 receivedTotal = 0;
    quint64 dispatchedTotal = 0;
    QJsonObject settings;
    // Controls now down, by messageKey. A button action runs only when its key is newly added
    // here.
    QSet<QString> heldKeys;
    QHash<QString, int> lastValues;
    QMap<QString, MidiPickupState> pickupStates;
    QString settingsDevice;
    QString openDeviceId;
    QString statusKey = QStringLiteral("midi.disabled");
    QString statusDetail;
    quint32 openDeviceIndex = 0;
    bool settingsOpen = false;
    bool shuttingDown = false;
    // Raised whenever settings, the settings device or the shutdown state change. A pass or
    // dispatch that finds another number than it started with stops, so old messages do not run
    // under new settings.
    quint32 generation = 0;
    InputQueue inputQueue;
    std::shared_ptr<midi::MidiInputBackend> backend;
    MidiDeviceDiscovery discovery;
    // A pass may run inside another (a modal loop started by an action); each takes its own buffer.
    std::unique_ptr<InputQueue::Snapshot> spareSnapshot;
};

// Moves what the MIDI thread queued into a buffer of this pass; a kind that overflowed forgets its
// held keys, since their releases may be among what was lost.
std::unique_ptr<MidiControlInput::InputQueue::Snapshot> MidiControlInput::Impl::drainQueue()
{
    // The buffer is tens of kilobytes and a pass runs every few milliseconds, so it is kept for
    // reuse. A nested pass finds the spare taken and allocates its own.
    std::unique_ptr<InputQueue::Snapshot> snapshot =
        spareSnapshot ? std::move(spareSnapshot) : std::make_unique<InputQueue::Snapshot>();
    inputQueue.drain(*snapshot);
    if (snapshot->noteOverflow)
        releaseHeldKeys(QStringLiteral("note"));
    if (snapshot->ccButtonOverflow || snapshot->ccRelativeOverflow)
        releaseHeldKeys(QStringLiteral("cc"));
    return snapshot;
}

void MidiControlInput::Impl::processPendingInput()
{
    QPointer<MidiControlInput> guard(owner);
    // The device list is handled before the queue, so that switching devices discards the former
    // device's messages instead of dispatching them.
    if (std::optional<MidiDeviceDiscovery::Devices> devices = discovery.takeDevices())
        openDevice(*devices);
    // openDevice may emit connectionChanged, whose receiver may delete the owner and this Impl
    // with it.
    if (!guard)
        return;

    std::unique_ptr<InputQueue::Snapshot> snapshot = drainQueue();
    if (snapshot->noteOverflow || snapshot->ccButtonOverflow || snapshot->ccRelativeOverflow) {
        setStatus(QStringLiteral("midi.overflow"), QString());
        if (!guard)
            return;
    }

    receivedTotal += snapshot->receivedCount;
    // Coalesced controls count once per pass, so dispatched falls below received when values were
    // merged, filtered or dropped by an overflow.
    dispatchedTotal +=
        snapshot->noteCount + snapshot->ccButtonCount + snapshot->ccRelativeCount + snapshot->slotCount;
    if (!trafficClock.isValid())
        trafficClock.start();
    // Nothing is logged during silence, and the clock keeps running, so the interval printed after
    // a quiet spell can be much longer than a second.
    if (receivedTotal != 0 && trafficClock.elapsed() >= kTrafficIntervalMs) {
        qInfo().noquote() << QStringLiteral("MIDI_TRAFFIC received=%1 dispatched=%2 intervalMs=%3")
                                 .arg(receivedTotal)
                                 .arg(dispatchedTotal)
                                 .arg(trafficClock.elapsed());
        receivedTotal = 0;
        dispatchedTotal = 0;
        trafficClock.restart();
    }

    const quint32 passGeneration = generation;
    // The guard must be tested first: once the owner is deleted, the other two members no longer
    // exist.
    const auto proceed = [&] { return guard && generation == passGeneration && !shuttingDown; };
    const auto run = [&](const quint32* messages, quint64 count) {
        for (quint64 i = 0; i < count; ++i) {
            if (!proceed())
                return false;
            dispatch(parseMessage(messages[i]));
        }
        return true;
    };
    // Arrival order holds within each kind, not between them: all notes run first, then buttons,
    // relative controls and coalesced ones.
    bool complete = run(snapshot->notes.data(), snapshot->noteCount)
        && run(snapshot->ccButtons.data(), snapshot->ccButtonCount)
        && run(snapshot->ccRelatives.data(), snapshot->ccRelativeCount);
    for (quint64 i = 0; complete && i < snapshot->slotCount; ++i) {
        if (!proceed()) {
            complete = false;
            break;
        }
        Message message = parseMessage(snapshot->coalesced[i].message);
        message.lowestRaw = snapshot->coalesced[i].lowest;
        message.highestRaw = snapshot->coalesced[i].highest;
        dispatch(message);
    }
    // With the owner gone, spareSnapshot is gone too. If a nested pass has already put its buffer
    // back, this one is simply freed.
    if (guard && !spareSnapshot)
        spareSnapshot = std::move(snapshot);
}

// Updates the held keys and last values, and returns the action to run or an empty string. The
// state is updated even when allowed is false, so a key pressed during a modal dialog and still
// held afterwards does not fire then.
QString MidiControlInput::Impl::matchBinding(const Message& message, const QJsonObject& bindings, bool allowed)
{
    if (message.type.isEmpty())
        return {};
    const QString key = messageKey(message.type, message.channel, message.number);
    // A control change counts as down from 64 upwards, the same threshold the queue uses for
    // button routes.
    const bool active = message.type == QLatin1String("note") ? message.pressed : message.value >= 64;
    bool newPress = false;
    if (active) {
        newPress = !heldKeys.contains(key);
        heldKeys.insert(key);
    } else {
        heldKeys.remove(key);
    }

    QString match;
    QJsonObject binding;
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
        const QJsonObject candidate = it.value().toObject();
        if (candidate.value("type").toString() == message.type && candidate.value("channel").toInt() == message.channel
            && candidate.value("number").toInt() == message.number) {
            match = it.key();
            binding = candidate;
            break;
        }
    }
    if (match.isEmpty())
        return {};

    // A button runs on the press only; repeats while held and the release return nothing.
    if (!isMidiVolumeAction(match))
        return allowed && newPress ? match : QString();

    const auto last = lastValues.constFind(key);
    // Counts as moved when there is no earlier value, the value differs, or it swung within the
    // pass: 64, 90, 64 ends where it began but has lowest 64 and highest 90. Messages that were
    // not coalesced carry -1 and skip the range test.
    const bool changed = last == lastValues.cend() || *last != message.value
        || (message.lowestRaw >= 0 && message.lowestRaw != message.highestRaw);
    lastValues.insert(key, message.value);
    if (!allowed)
        return {};
    // The same value again means no movement for an absolute control, but another step for a
    // relative one. A binding without a mode is absolute.
    if (!changed && binding.value("mode").toString(QStringLiteral("absolute")) == QLatin1String("absolute"))
        return {};
    return match;
}

// Takes one message through matching, the received signal and then either the button handler or
// the volume path. The signal goes out even when input is disabled or the settings are open; only
// the action is held back.
void MidiControlInput::Impl::dispatch(const Message& message)
{
    if (shuttingDown || message.type.isEmpty())
        return;
    QPointer<MidiControlInput> guard(owner);
    const quint32 dispatchGeneration = generation;
    // The cast guards activeModalWidget, which belongs to QApplication, in a process that runs a
    // plain QCoreApplication.
    const bool modal = qobject_cast<QApplication*>(QCoreApplication::instance()) && QApplication::activeModalWidget();
    const bool enabled = settings.value("enabled").toBool(false);
    const bool allowed = !settingsOpen && !modal && enabled;
    const QJsonObject bindings = settings.value("bindings").toObject();
    const QString action = matchBinding(message, bindings, allowed);

    emit owner->received(message.type, message.channel, message.number, message.value, message.pressed);
    // A receiver may have deleted the owner, changed the settings or shut the input down; the
    // action matched above would then be out of date.
    if (!guard || generation != dispatchGeneration || shuttingDown)
        return;

    if (action.isEmpty() || !operations) {
        const char* result = settingsOpen ? "settings" : modal ? "modal" : enabled ? "unassigned-or-repeat" : "disabled";
        logInput(message, action.isEmpty() ? QString() : action, result);
        return;
    }

    if (!isMidiVolumeAction(action)) {
        // Works on a copy, because the handler may delete this object and with it the stored
        // function while it is still running. The log line is written first for the same reason:
        // no member is touched after the call.
        const ButtonHandler handler = buttonHandler;
        logInput(message, action, handler ? "button" : "no-button-handler");
        if (handler)
            handler(action);
        return;
    }

    if (!volumeProvider) {
        logInput(message, action, "no-volume-provider");
        return;
    }
    // Copied for the same reason as the button handler.
    const VolumeProvider provider = volumeProvider;
    const int current = provider(action);
    if (!guard)
        return;
    const std::optional<int> target = computeMidiVolumeTarget(pickupStates, action, message.value,
                                                              bindings.value(action).toObject(), current,
                                                              message.lowestRaw, message.highestRaw);
    if (!target) {
        logInput(message, action, "pickup-wait");
        return;
    }
    // Starts as unavailable, so an action without an entry in the volume table takes the failure
    // branch below.
    ControllerOperations::Result result{ControllerOperations::Unavailable};
    if (const std::optional<ControllerOperations::Action> operation = volumeOperation(action)) {
        OperationSourceScope scope("MIDI");
        result = operations->invokeOperationWithInt(*operation, *target);
    }
    if (!guard)
        return;
    if (result.status == ControllerOperations::Invoked) {
        logInput(message, action, "invoked");
    } else {
        logInput(message, action, "unavailable");
        // The volume was not set, so the pickup state is dropped and the next value starts without
        // it.
        pickupStates.remove(action);
    }
}

// Writes at most one line per interval for notes and one for control changes, each with its own
// clock. Lines in between are dropped, whichever control they came from.
void MidiControlInput::Impl::logInput(const Message& message, const QString& action, const char* result)
{
    const bool note = message.type == QLatin1String("note");
    QElapsedTimer& clock = note ? noteLogClock : ccLogClock;
    if (clock.isValid() && clock.elapsed() < (note ? kNoteLogIntervalMs : kCcLogIntervalMs))
        return;
    clock.start();
    qInfo().noquote() << QStringLiteral("MIDI input %1 channel=%2 number=%3 value=%4 action=%5 result=%6")
                             .arg(message.type)
                             .arg(message.channel)
                             .arg(message.number)
                             .arg(message.value)
                             .arg(action, QLatin1String(result));
}

// While the settings are open the device chosen there wins, even if MIDI input is disabled. An
// empty result means that no connection is wanted.
QString MidiControlInput::Impl::wantedDeviceId() const
{
    if (settingsOpen)
        return settingsDevice;
    if (settings.value("enabled").toBool(false))
        return settings.value("device").toString();
    return {};
}

// Runs on the connection timer and after each change of settings. It only starts the search; a
// later poll pass picks up the list and calls openDevice. The search is repeated while connected
// too, which is how a removed device is noticed.
void MidiControlInput::Impl::updateConnection()
{
    const QString wanted = wantedDeviceId();
    if (!shuttingDown && !wanted.isEmpty()) {
        if (!openDeviceId.isEmpty() && openDeviceId != wanted)
            closeDevice();
        discovery.start();
        // Only the idle states change to searching. Otherwise each timer run would overwrite a
        // connected or failed status.
        if (statusKey == QLatin1String("midi.disabled") || statusKey == QLatin1String("midi.select_device"))
            setStatus(QStringLiteral("midi.searching"), QString());
        return;
    }
    closeDevice();
    setStatus(settingsOpen ? QStringLiteral("midi.select_device") : QStringLiteral("midi.disabled"), QString());
}

void MidiControlInput::Impl::openDevice(const MidiDeviceDiscovery::Devices& devices)
{
    // Asked again here, since the choice may have changed while the search was running.
    const QString wanted = wantedDeviceId();
    if (shuttingDown || wanted.isEmpty())
        return;
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&wanted](const Device& device) { return device.id == wanted; });
    if (found == devices.end()) {
        closeDevice();
        setStatus(QStringLiteral("midi.disconnected"), QString());
        return;
    }
    // The same device under a new system index is reopened, because the index is what the backend
    // opens by.
    if (handle && openDeviceId == wanted && openDeviceIndex == found->index)
        return;
    closeDevice();
    QString error;
    handle = backend->open(found->index, &Impl::midiInputCallback, this, &error);
    if (handle) {
        openDeviceId = wanted;
        openDeviceIndex = found->index;
        // The status is set last on each path, because the signal it emits may end in the deletion
        // of this object.
        setStatus(QStringLiteral("midi.connected"), QString());
    } else {
        closeDevice();
        setStatus(QStringLiteral("midi.open_failed"), error);
    }
}

void MidiControlInput::Impl::closeDevice()
{
    // Destroying the connection stops the system's thread: no callback runs after this.
    handle.reset();
    openDeviceId.clear();
    discardPendingInput();
    // Cleared only after the discard above, which itself adds the keys of discarded presses.
    heldKeys.clear();
    lastValues.clear();
    pickupStates.clear();
}

// Empties the queue without running actions or emitting received.
void MidiControlInput::Impl::discardPendingInput()
{
    std::unique_ptr<InputQueue::Snapshot> snapshot = drainQueue();
    // Run through matching only so that held keys follow the releases that were discarded.
    const QJsonObject none;
    for (quint64 i = 0; i < snapshot->noteCount; ++i)
        matchBinding(parseMessage(snapshot->notes[i]), none, false);
    for (quint64 i = 0; i < snapshot->ccButtonCount; ++i)
        matchBinding(parseMessage(snapshot->ccButtons[i]), none, false);
    for (quint64 i = 0; i < snapshot->ccRelativeCount; ++i)
        matchBinding(parseMessage(snapshot->ccRelatives[i]), none, false);
    for (quint64 i = 0; i < snapshot->slotCount; ++i)
        matchBinding(parseMessage(snapshot->coalesced[i].message), none, false);
    if (!spareSnapshot)
        spareSnapshot = std::move(snapshot);
}

void MidiControlInput::Impl::releaseHeldKeys(const QString& type)
{
    const QString prefix = type + QLatin1Char('/');
    for (auto it = heldKeys.begin(); it != heldKeys.end();) {
        if (it->startsWith(prefix))
            it = heldKeys.erase(it);
        else
            ++it;
    }
}

// Derives from the bindings how the MIDI thread queues each controller: button actions by side,
// relative volumes message by message, absolute volumes and unbound controllers coalesced.
void MidiControlInput::Impl::rebuildCcRoutes()
{
    std::array<quint8, InputQueue::kSlots> routes;
    routes.fill(InputQueue::Coalesced);
    const QJsonObject bindings = settings.value("bindings").toObject();
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
        const QJsonObject binding = it.value().toObject();
        if (binding.value("type").toString() != QLatin1String("cc"))
            continue;
        // Bindings count channels from 1, so channel 2 with number 7 gives slot 135, matching
        // push. A binding without a channel reads as 0, gives a negative slot for a valid number
        // and is skipped.
        const int slot = (binding.value("channel").toInt() - 1) * 128 + binding.value("number").toInt();
        if (slot < 0 || slot >= InputQueue::kSlots)
            continue;
        if (!isMidiVolumeAction(it.key()))
            routes[slot] = InputQueue::Button;
        else if (binding.value("mode").toString(QStringLiteral("absolute")) != QLatin1String("absolute"))
            routes[slot] = InputQueue::Relative;
    }
    inputQueue.setCcRoutes(routes);
}

// Logs and signals real changes only, so the repeated calls from the connection timer stay silent.
// Callers that go on afterwards must check that the owner still exists.
void MidiControlInput::Impl::setStatus(const QString& key, const QString& detail)
{
    if (key == statusKey && detail == statusDetail)
        return;
    statusKey = key;
    statusDetail = detail;
    qInfo().noquote() << (detail.isEmpty() ? QStringLiteral("MIDI connection %1").arg(key)
                                           : QStringLiteral("MIDI connection %1 %2").arg(key, detail));
    emit owner->connectionChanged();
}

// Reloads the settings file and brings queue, routes and connection in line with it. Entries the
// loader rejected are shown to the operator as one warning.
void MidiControlInput::Impl::applySettings()
{
    QSettings file(settingsFilePath(), QSettings::IniFormat);
    const QString previousDevice = openDeviceId;
    QStringList dropped;
    settings = loadMidiControlSettings(file, &dropped);
    if (!dropped.isEmpty()) {
        OperatorNotices::instance().postWarning(QStringLiteral("MIDI"), TranslatableText("midi.stored_invalid"),
                                                dropped.join(QStringLiteral("; ")));
    }
    qInfo().noquote() << QStringLiteral("MIDI settings enabled=%1 device=%2 actions=%3")
                             .arg(settings.value("enabled").toBool() ? QStringLiteral("true") : QStringLiteral("false"),
                                  settings.value("device").toString(),
                                  settings.value("bindings").toObject().keys().join(QLatin1Char(',')));
    ++generation;
    // Emptied before the routes and pickup states are renewed, so that input queued under the old
    // bindings runs no action under the new ones.
    discardPendingInput();
    // updateConnection may close the device and clear the held keys, so they are copied first.
    const QSet<QString> keptHeldKeys = heldKeys;
    rebuildCcRoutes();
    pickupStates.clear();
    // A receiver of connectionChanged may delete the input.
    QPointer<MidiControlInput> guard(owner);
    updateConnection();
    if (!guard)
        return;
    // With the device unchanged, a key held across the reload stays held and does not fire again.
    // The last values are forgotten, so the first value of each volume control counts as a
    // movement under the new bindings.
    if (openDeviceId == previousDevice) {
        heldKeys = keptHeldKeys;
        lastValues.clear();
    }
}

// ---- public operations -------------------------------------------------------------------------

MidiControlInput::MidiControlInput(ControllerOperations* operations, ButtonHandler buttonHandler, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(this, operations, std::move(buttonHandler)))
{
    d->pollTimer.setInterval(kPollIntervalMs);
    d->connectionTimer.setInterval(kConnectionIntervalMs);
    connect(&d->pollTimer, &QTimer::timeout, this, [this] { d->processPendingInput(); });
    connect(&d->connectionTimer, &QTimer::timeout, this, [this] { d->updateConnection(); });
    d->pollTimer.start();
    d->connectionTimer.start();
    // Any connectionChanged emitted here comes before a receiver can be connected; the creator
    // reads statusKey() for the initial state.
    applySettings();
}

MidiControlInput::~MidiControlInput() = default;

void MidiControlInput::applySettings()
{
    d->applySettings();
}

// Opening suspends actions and lets the settings device take over the connection. Closing reloads
// the stored settings, which also returns the connection to the saved device.
void MidiControlInput::setSettingsOpen(bool open)
{
    if (open == d->settingsOpen)
        return;
    d->settingsOpen = open;
    if (!open) {
        d->applySettings();
        return;
    }
    // The saved device is only the starting choice; one picked earlier in the settings is kept
    // when they are opened again.
    if (d->settingsDevice.isEmpty())
        d->settingsDevice = d->settings.value("device").toString();
    ++d->generation;
    d->discardPendingInput();
    d->pickupStates.clear();
    d->updateConnection();
}

// The choice affects the connection only while the settings are open, but a pass in progress is
// ended either way.
void MidiControlInput::setSettingsDevice(const QString& deviceId)
{
    if (deviceId == d->settingsDevice)
        return;
    d->settingsDevice = deviceId;
    ++d->generation;
    d->updateConnection();
}

void MidiControlInput::setVolumeProvider(VolumeProvider provider)
{
    d->volumeProvider = std::move(provider);
}

// Final: shuttingDown is never reset, so later calls cannot open a device again. The generation
// change also stops a pass from which this was called.
void MidiControlInput::shutdown()
{
    d->shuttingDown = true;
    ++d->generation;
    d->pollTimer.stop();
    d->connectionTimer.stop();
    d->closeDevice();
}

QString MidiControlInput::statusKey() const
{
    return d->statusKey;
}

QString MidiControlInput::statusDetail() const
{
    return d->statusDetail;
}

// Splits a packed message; one that is not accepted comes back with an empty type. 0x00403C91
// gives a note on channel 2 with number 60, value 64 and pressed set.
MidiControlInput::Message MidiControlInput::parseMessage(quint32 message)
{
    Message parsed;
    if (!acceptedMessage(message))
        return parsed;
    const quint32 status = message & 0xFF;
    parsed.type = (status >> 4) == 0xB ? QStringLiteral("cc") : QStringLiteral("note");
    parsed.channel = int(status & 0xF) + 1;
    parsed.number = int((message >> 8) & 0x7F);
    parsed.value = int((message >> 16) & 0x7F);
    // A note on with velocity 0 is a release by MIDI convention. Control changes never set
    // pressed; matchBinding judges them by value.
    parsed.pressed = (status >> 4) == 0x9 && parsed.value > 0;
    return parsed;
}

} // namespace kelmar
