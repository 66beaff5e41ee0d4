/*
 * Runs the DeckLink worker thread and keeps the process-wide state that the worker, the capture
 * threads and the rest of the program share. Settings come from the settings file at start or
 * through applyDeckLinkSettings(), which stores them under the state's mutex; the worker copies
 * them on its next turn and hands them to the output. In return it publishes the channels and a
 * state code, which readers fetch as a copy. Flags that are polled are atomics, so reading them
 * does not wait for the mutex. Stopping only raises a flag; isStopped() tells when the worker and
 * the captures have ended.
 */
#include "inputs/decklink/decklinkruntime.h"

#include "audio/programoutputreceivers.h"
#include "inputs/decklink/decklinkoutput.h"
#include "runtime/backgroundjob.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QSettings>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

using namespace kelmar;

namespace K = kelmar::SettingsKey;

namespace {

std::atomic<bool> g_failNextThreadStart{false};

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

quint32 modeValue(const QSettings& file, const char* key)
{
    // Modes are stored as decimal text. A missing key, a negative number or text that is no valid
    // number gives 0.
    return file.value(QLatin1String(key), QStringLiteral("0")).toString().toUInt(nullptr, 10);
}

// Everything but inputEnabled and inputMode concerns the output.
bool outputSettingsDiffer(DeckLinkSettings a, DeckLinkSettings b)
{
    // Both records are copies, so levelling the input fields leaves the caller's alone. Changing
    // only inputMode from 0 to 5 therefore returns false.
    a.inputEnabled = b.inputEnabled;
    a.inputMode = b.inputMode;
    return !(a == b);
}

// The worker's loop: it looks for channels about once a second and steps the output with a 3 ms
// pause between turns. Discovery and the step are called without the mutex held, so a driver that
// blocks in discovery does not block status readers.
void runTurns(DeckLinkRuntimeState& state)
{
    std::unique_ptr<DeckLinkAddonLibrary> library;
    // Declared after the library so that it is destroyed first when an exception unwinds: it holds
    // a raw pointer to the library.
    std::unique_ptr<DeckLinkOutput> output;
    qint64 nextDiscovery = 0;
    while (!state.stopRequested) {
        const qint64 now = steadyNs();
        if (now >= nextDiscovery) {
            // A library without a context is replaced at the next discovery, so a failed load is
            // tried again after a second. The output goes first because it points to the old
            // library.
            if (!library || !library->context) {
                output.reset();
                auto fresh = std::make_unique<DeckLinkAddonLibrary>();
                library = std::move(fresh);
            }
            const QList<DeckLinkChannelInfo> found = discoverDeckLinkChannels(*library);
            if (!output && library->context)
                output = std::make_unique<DeckLinkOutput>(library.get());
            {
                std::lock_guard lock(state.mutex);
                state.channels = found;
                state.addonMessage = library->errorText;
                state.stateCode = !library->context ? 2 : found.isEmpty() ? 3 : 4;
            }
            nextDiscovery = now + 1'000'000'000LL;
        }
        DeckLinkSettings settings;
        QList<DeckLinkChannelInfo> channels;
        quint64 generation = 0;
        {
            // Copied under one lock, so the generation belongs to exactly these settings;
            // applyDeckLinkSettings() changes both under the same mutex.
            std::lock_guard lock(state.mutex);
            settings = state.settings;
            channels = state.channels;
            generation = state.settingsGeneration;
        }
        if (output)
            output->step(settings, channels, generation);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Cleared before the output is torn down, so threads polling the token or the mask already see
    // 0 while that takes its time.
    state.outputToken = 0;
    state.runningOutputMask = 0;
    output.reset();
    library.reset();
}

void runWorker()
{
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    try {
        runTurns(state);
    } catch (...) {
        // By now unwinding has destroyed the output and the library. The report below may be lost,
        // since it gives up when the mutex is busy.
        state.outputToken = 0;
        state.runningOutputMask = 0;
        reportDeckLinkOutputError(QStringLiteral("DeckLink worker failed."));
    }
    // Set last and on both paths, because isStopped() and the next runtime's constructor take it
    // to mean that the worker is done.
    state.workerExited = true;
}

} // namespace

DeckLinkRuntimeState& deckLinkRuntimeState()
{
    // An ordinary static object would be destroyed at exit while a worker stuck in a driver call
    // could still use it.
    static DeckLinkRuntimeState* const state = new DeckLinkRuntimeState;
    return *state;
}

void startDeckLinkThread(std::function<void()> body)
{
    // exchange() clears the flag, so one request fails one start. The exception has the type that
    // std::thread throws, so callers handle both alike.
    if (g_failNextThreadStart.exchange(false))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread could not be created");
    // A capture card's driver may block a call for good; the workers hold only the runtime state.
    kelmar::startReapedThread("capture card worker", std::move(body));
}

void failNextDeckLinkThreadStart()
{
    g_failNextThreadStart = true;
}

DeckLinkSettings readDeckLinkSettings()
{
    const QSettings file(settingsFilePath(), QSettings::IniFormat);
    // The fallbacks equal the defaults in DeckLinkSettings, so a file without these keys reads as
    // a default record.
    DeckLinkSettings s;
    s.inputEnabled = file.value(QLatin1String(K::DeckLinkInputEnabled), true).toBool();
    s.outputEnabled = file.value(QLatin1String(K::DeckLinkOutputEnabled), false).toBool();
    s.outputChannel = file.value(QLatin1String(K::DeckLinkOutputChannel)).toString();
    s.outputMode = modeValue(file, K::DeckLinkOutputMode);
    s.inputMode = modeValue(file, K::DeckLinkInputMode);
    s.compositeEnabled = file.value(QLatin1String(K::DeckLinkCompositeEnabled), true).toBool();
    s.fillEnabled = file.value(QLatin1String(K::DeckLinkFillEnabled), false).toBool();
    s.keyEnabled = file.value(QLatin1String(K::DeckLinkKeyEnabled), false).toBool();
    // Only the exact word premultiplied counts; a missing or misspelt value means straight.
    s.fillPremultiplied = file.value(QLatin1String(K::DeckLinkFillFormat), QStringLiteral("straight")).toString()
                          == QLatin1String("premultiplied");
    s.fillChannel = file.value(QLatin1String(K::DeckLinkFillChannel)).toString();
    s.keyChannel = file.value(QLatin1String(K::DeckLinkKeyChannel)).toString();
    s.fillMode = modeValue(file, K::DeckLinkFillMode);
    s.keyMode = modeValue(file, K::DeckLinkKeyMode);
    return s;
}

void writeDeckLinkSettings(const DeckLinkSettings& s)
{
    QSettings file(settingsFilePath(), QSettings::IniFormat);
    // Modes are written as decimal text, the form modeValue() reads back.
    const bool written = kelmar::writeSettingsValues(
        file, {{QLatin1String(K::DeckLinkInputEnabled), s.inputEnabled},
               {QLatin1String(K::DeckLinkOutputEnabled), s.outputEnabled},
               {QLatin1String(K::DeckLinkOutputChannel), s.outputChannel},
               {QLatin1String(K::DeckLinkOutputMode), QString::number(s.outputMode)},
               {QLatin1String(K::DeckLinkInputMode), QString::number(s.inputMode)},
               {QLatin1String(K::DeckLinkCompositeEnabled), s.compositeEnabled},
               {QLatin1String(K::DeckLinkFillEnabled), s.fillEnabled},
               {QLatin1String(K::DeckLinkKeyEnabled), s.keyEnabled},
               {QLatin1String(K::DeckLinkFillFormat),
                s.fillPremultiplied ? QStringLiteral("premultiplied") : QStringLiteral("straight")},
               {QLatin1String(K::DeckLinkFillChannel), s.fillChannel},
               {QLatin1String(K::DeckLinkKeyChannel), s.keyChannel},
               {QLatin1String(K::DeckLinkFillMode), QString::number(s.fillMode)},
               {QLatin1String(K::DeckLinkKeyMode), QString::number(s.keyMode)}});
    if (written)
        applyDeckLinkSettings(s);
}

void applyDeckLinkSettings(const DeckLinkSettings& s)
{
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    std::lock_guard lock(state.mutex);
    // Saving an unchanged record must not raise the generation or withdraw the token.
    if (s == state.settings)
        return;
    // Compared before the assignment, which would make both sides equal. An input-only change
    // leaves the generation and token alone; captures notice a disabled input through the atomic
    // inputEnabled, which their loop polls without the mutex.
    const bool outputChanged = outputSettingsDiffer(s, state.settings);
    state.settings = s;
    state.inputEnabled = s.inputEnabled;
    if (outputChanged) {
        ++state.settingsGeneration;
        state.outputToken = 0;
    }
}

DeckLinkRuntimeStatus deckLinkRuntimeStatus()
{
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    std::lock_guard lock(state.mutex);
    // Copies just the base part of the state, and does so before the lock is released.
    return static_cast<const DeckLinkRuntimeStatus&>(state);
}

void reportDeckLinkOutputError(const QString& message)
{
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    std::unique_lock lock(state.mutex, std::try_to_lock);
    if (lock.owns_lock())
        state.outputError = message;
}

qint64 deckLinkOutputToken()
{
    return deckLinkRuntimeState().outputToken;
}

quint32 deckLinkRunningOutputMask()
{
    return deckLinkRuntimeState().runningOutputMask;
}

// Asks the settings file, not the running state, and checks the form of the address, not whether
// such a channel is present. The error text is written only when the answer is no.
bool isDeckLinkInputAvailable(const QString& uri, QString* error)
{
    DeckLinkSourceAddress address;
    const bool available = isDeckLinkAddonInstalled()
                           && QSettings(settingsFilePath(), QSettings::IniFormat)
                                  .value(QLatin1String(K::DeckLinkInputEnabled), true)
                                  .toBool()
                           && parseDeckLinkUri(uri, &address);
    if (!available && error)
        *error = QStringLiteral("DeckLink input is disabled, unavailable or has an invalid channel identifier.");
    return available;
}

namespace kelmar {

DeckLinkRuntime::DeckLinkRuntime()
{
    // Stays on the list after the runtime ends: the receiver drops audio while no output runs.
    addProgramAudioReceiver(&DeckLinkRuntime::pushProgramAudio);
    // Without the add-on no worker starts. workerExited is left alone; in a fresh state it is
    // true, so isStopped() holds.
    if (!isDeckLinkAddonInstalled())
        return;
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    // A runtime made while the last one's worker still winds down (it was told to stop) lets it end
    // first: both share the one stop flag.
    for (int i = 0; i < 5000 && !state.workerExited; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.stopRequested = false;
    const DeckLinkSettings settings = readDeckLinkSettings();
    {
        std::lock_guard lock(state.mutex);
        // The state outlives a runtime, so the file is compared with the settings last in use, or
        // with the defaults in a fresh state.
        if (outputSettingsDiffer(settings, state.settings)) {
            ++state.settingsGeneration;
            state.outputToken = 0;
        }
        state.settings = settings;
    }
    state.inputEnabled = settings.inputEnabled;
    // This and the state code are set before the start; afterwards they could overwrite what a
    // quick worker has already published.
    state.workerExited = false;
    {
        std::lock_guard lock(state.mutex);
        state.stateCode = 1;
    }
    try {
        startDeckLinkThread(runWorker);
    } catch (...) {
        // Nothing runs: shutdown must not wait for a worker that never started.
        state.workerExited = true;
        std::lock_guard lock(state.mutex);
        state.stateCode = 0;
        // A constructor that throws gets no destructor call, so the state must be back at not
        // started before this point.
        throw;
    }
}

DeckLinkRuntime::~DeckLinkRuntime()
{
    stop();
}

// Ends the worker's loop and the capture loops, which both poll stopRequested. Clearing the token
// here takes effect without waiting for the worker's next turn.
void DeckLinkRuntime::stop()
{
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    state.stopRequested = true;
    state.outputToken = 0;
}

// The worker's exit alone is not enough: captures run on their own threads and use the same state
// until their count drops.
bool DeckLinkRuntime::isStopped() const
{
    const DeckLinkRuntimeState& state = deckLinkRuntimeState();
    return state.workerExited && state.activeCaptures == 0;
}

} // namespace kelmar
