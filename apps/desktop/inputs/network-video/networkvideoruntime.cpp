/*
 * Keeps the shared NDI state and runs the worker thread that acts on it. Settings come from an INI
 * file and are applied to the state under its mutex, which raises a generation number. The worker
 * compares that number on each pass, asks senders with old settings to stop, starts new ones for
 * the enabled outputs and, with input on, lists the sources that are not this machine's own.
 * Status, input checks and error texts use the same mutex. Stopping only raises flags; the worker
 * normally ends once its sender slots are empty.
 */
#include "inputs/network-video/networkvideoruntime.h"

#include "inputs/network-video/networkvideoaddon.h"
#include "inputs/network-video/networkvideooutput.h"
#include "playlist/sourcekinds.h"
#include "runtime/backgroundjob.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSysInfo>

#include <algorithm>
#include <chrono>
#include <system_error>

using namespace kelmar;

namespace {

constexpr char kInputRefused[] = "NDI input is disabled, unavailable, or refers to this KELMAR's own output.";
// Upper limit for the stored own-source names taken over at start.
constexpr int kMaxOwnNames = 128;

// Monotonic time for the retry and discovery deadlines, so changes to the wall clock cannot
// stretch or skip them.
qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Call with the mutex held. The total in outputFramesSent is left as it is.
void clearOutputs(NetworkVideoRuntimeState& state)
{
    state.outputs = {};
    state.outputActive = false;
}

// Callback for the add-on's source search; `user` is the list to fill. Null and empty names are
// skipped.
void collectNetworkVideoSource(void* user, const char* name)
{
    if (!name || !*name)
        return;
    auto* list = static_cast<QList<NetworkVideoSourceEntry>*>(user);
    const QString label = QString::fromUtf8(name);
    list->append({label, networkVideoUriForSource(label)});
}

// Call with the mutex held, because the test reads the settings and the own-name lists.
void removeOwnSources(NetworkVideoRuntimeState& state, QList<NetworkVideoSourceEntry>& list)
{
    list.removeIf([&](const NetworkVideoSourceEntry& entry) { return isOwnNetworkVideoOutput(state, entry.label); });
}

} // namespace

// The one state object, built on first use; the language makes that first call thread-safe.
NetworkVideoRuntimeState& networkVideoRuntimeState()
{
    static NetworkVideoRuntimeState state;
    return state;
}

// Ignores outputEnabled, which callers test for themselves. Composite and key give 1 | 4 = 5.
quint32 networkVideoEnabledRoleBits(const NetworkVideoSettings& s)
{
    return (s.compositeEnabled ? 1u : 0u) | (s.fillEnabled ? 2u : 0u) | (s.keyEnabled ? 4u : 0u)
           | (s.alphaEnabled ? 8u : 0u);
}

// The name "AB" becomes the prefix followed by "QUI", with the padding sign left off.
QString networkVideoUriForSource(const QString& name)
{
    return QLatin1String(kNetworkVideoUriPrefix)
           + QString::fromLatin1(
               name.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString networkVideoSourceNameFromUri(const QString& uri)
{
    if (!uri.startsWith(QLatin1String(kNetworkVideoUriPrefix)))
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(uri.mid(16).toLatin1(),
                                                        QByteArray::Base64UrlEncoding
                                                            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QString name = QString::fromUtf8(*decoded);
    // Encoding again rejects other spellings of the same name: "QUJ" also decodes to "AB", but
    // that encodes to "QUI", so the result is empty. One source thus has one address.
    return networkVideoUriForSource(name) == uri ? name : QString();
}

// The fallbacks equal the struct's own defaults, so with no stored keys the result compares equal
// to a fresh record.
NetworkVideoSettings readNetworkVideoSettings()
{
    const QSettings file(settingsFilePath(), QSettings::IniFormat);
    NetworkVideoSettings s;
    s.outputEnabled = file.value(QLatin1String(kelmar::SettingsKey::NetworkVideoOutputEnabled), false).toBool();
    s.inputEnabled = file.value(QLatin1String(kelmar::SettingsKey::NetworkVideoInputEnabled), false).toBool();
    s.outputName = file.value(QLatin1String(kelmar::SettingsKey::NetworkVideoOutputName), QString()).toString();
    s.compositeEnabled = file.value(QLatin1String(kelmar::SettingsKey::NetworkVideoCompositeEnabled), true).toBool();
    s.fillEnabled = file.value(QLatin1String(kelmar::SettingsKey::NetworkVideoFillEnabled), false).toBool();
    s.keyEnabled = file.value(QLatin1String(kelmar::SettingsKey::NetworkVideoKeyEnabled), false).toBool();
    s.alphaEnabled = file.value(QLatin1String(kelmar::SettingsKey::NetworkVideoAlphaEnabled), false).toBool();
    // Any text other than "premultiplied" counts as straight.
    s.premultipliedFill = file.value(QLatin1String(kelmar::SettingsKey::NetworkVideoFillFormat), QStringLiteral("straight"))
                              .toString()
                          == QLatin1String("premultiplied");
    return s;
}

bool writeNetworkVideoSettings(const NetworkVideoSettings& s)
{
    namespace K = kelmar::SettingsKey;
    QSettings file(settingsFilePath(), QSettings::IniFormat);
    // A record the file does not hold would be lost at the next start: the runtime keeps the old one.
    if (!kelmar::writeSettingsValues(
            file, {{QLatin1String(K::NetworkVideoOutputEnabled), s.outputEnabled},
                   {QLatin1String(K::NetworkVideoInputEnabled), s.inputEnabled},
                   {QLatin1String(K::NetworkVideoOutputName), s.outputName},
                   {QLatin1String(K::NetworkVideoCompositeEnabled), s.compositeEnabled},
                   {QLatin1String(K::NetworkVideoFillEnabled), s.fillEnabled},
                   {QLatin1String(K::NetworkVideoKeyEnabled), s.keyEnabled},
                   {QLatin1String(K::NetworkVideoAlphaEnabled), s.alphaEnabled},
                   {QLatin1String(K::NetworkVideoFillFormat),
                    s.premultipliedFill ? QStringLiteral("premultiplied") : QStringLiteral("straight")}}))
        return false;
    applyNetworkVideoSettings(s);
    return true;
}

// Puts new settings in force and drops what was produced under the old ones. Does nothing when the
// add-on is not installed or the record is unchanged, so saving the same values does not restart
// the senders.
void applyNetworkVideoSettings(const NetworkVideoSettings& s)
{
    if (!isNetworkVideoAddonInstalled())
        return;
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    std::lock_guard lock(state.mutex);
    if (s == state.settings)
        return;
    state.settings = s;
    // The worker notices this change on its next pass and replaces its senders and its discovery
    // object.
    ++state.settingsGeneration;
    state.outputToken = 0;
    // Discards waiting frames and audio that belong to the previous settings.
    state.senderQueues = {};
    state.nextProgramAudioTimestamp = 0;
    state.activeOutputMask = 0;
    clearOutputs(state);
    if (s.inputEnabled) {
        // The output name is part of the own-source test, so a rename can turn a listed source
        // into an own one. The new settings must already be stored at this point.
        removeOwnSources(state, state.sources);
    } else {
        state.sources.clear();
        state.inputAvailable = false;
    }
    state.errorText.clear();
    state.wake.notify_all();
}

// Copies the fields under one lock so that they belong together. The order must follow the members
// of NetworkVideoStatus.
NetworkVideoStatus networkVideoRuntimeStatus()
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    std::lock_guard lock(state.mutex);
    return {state.outputs, state.sources, state.errorText, state.outputActive, state.inputAvailable,
            state.outputFramesSent};
}

// Looks in the stored names first, then builds "host (output)" for each known host and each of the
// four kinds, enabled or not. With host STUDIO and an output name of Main, "studio (Main)"
// matches, but "STUDIO (main)" does not, as only the host part ignores case.
bool isOwnNetworkVideoOutput(const NetworkVideoRuntimeState& state, const QString& name)
{
    if (state.localOutputSourceNames.contains(name))
        return true;
    for (const QString& host : state.localHostNames) {
        const QString prefix = host + QStringLiteral(" (");
        if (!name.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        const QString rest = name.mid(prefix.size());
        for (int kind = 0; kind < 4; ++kind)
            if (rest == networkVideoOutputName(state.settings, kind) + QLatin1Char(')'))
                return true;
    }
    return false;
}

// Refuses until a discovery pass has set inputAvailable, and also for malformed addresses, whose
// name comes back empty. `error` may be null; otherwise it is cleared on success.
bool checkNetworkVideoInputAllowed(const QString& uri, QString* error)
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    bool allowed = false;
    {
        std::lock_guard lock(state.mutex);
        const QString name = networkVideoSourceNameFromUri(uri);
        allowed = state.settings.inputEnabled && state.inputAvailable && !name.isEmpty()
                  && !isOwnNetworkVideoOutput(state, name);
    }
    if (error)
        *error = allowed ? QString() : QString::fromLatin1(kInputRefused);
    return allowed;
}

void setNetworkVideoError(const QString& text)
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    std::lock_guard lock(state.mutex);
    state.errorText = text;
}

// Names under which this machine's outputs may appear: the system host name and, if configured,
// the machine name of the vendor runtime.
QStringList localNetworkVideoHostNames()
{
    QStringList names{QSysInfo::machineHostName()};
    // The vendor runtime's own configuration on this system: $HOME/.ndi/ndi-config.v1.json.
    QFile config(QDir::home().filePath(QStringLiteral(".ndi/ndi-config.v1.json")));
    // A missing, oversized or malformed file adds no name; the limit is 1 MiB.
    if (config.open(QIODevice::ReadOnly) && config.size() <= 1048576) {
        const QJsonDocument document = QJsonDocument::fromJson(config.readAll());
        const QString machine = document.object().value(QLatin1String("ndi")).toObject()
                                    .value(QLatin1String("machinename")).toString();
        if (!machine.isEmpty())
            names.append(machine);
    }
    // An empty host would make the own-source test accept names that start with " (".
    names.removeAll(QString());
    names.removeDuplicates();
    return names;
}

// Identifies the machine for the stored source names; the host name stands in when the system has
// no unique id.
QString networkVideoLocalHostId()
{
    const QByteArray id = QSysInfo::machineUniqueId();
    return id.isEmpty() ? QSysInfo::machineHostName() : QString::fromLatin1(id.toHex());
}

namespace kelmar {

struct NetworkVideoRuntime::Impl {
    // Flags shared by the owner and the thread. Both hold a shared_ptr, so the thread can outlive
    // the runtime object, whose destructor does not wait.
    struct Worker {
        std::atomic<bool> stopRequested{false};
        std::atomic<bool> finished{false};
    };
    std::shared_ptr<Worker> worker = std::make_shared<Worker>();
};

namespace {

QString systemErrorText(const std::exception& error)
{
    return QString::fromLocal8Bit(error.what());
}

// The worker's main loop. Each pass copies the settings, handles a change or a stop, tends the
// three sender slots and then, if due, searches for sources.
void discoveryLoop(NetworkVideoRuntime::Impl::Worker& self)
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    const QStringList hosts = localNetworkVideoHostNames();
    QStringList stored;
    {
        const QSettings file(settingsFilePath(), QSettings::IniFormat);
        // Names stored under another host id, such as in a settings file copied from a different
        // machine, are ignored.
        if (file.value(QLatin1String(SettingsKey::NetworkVideoLocalOutputHostId)).toString() == networkVideoLocalHostId())
            stored = file.value(QLatin1String(SettingsKey::NetworkVideoLocalOutputSourceNames)).toStringList();
    }
    {
        std::lock_guard lock(state.mutex);
        state.localHostNames = hosts;
        state.localOutputSourceNames = stored;
        // Drops entries from the front: of 130 stored names the first two go.
        while (state.localOutputSourceNames.size() > kMaxOwnNames)
            state.localOutputSourceNames.removeFirst();
    }
    std::array<std::shared_ptr<SenderWorker>, 3> senderSlots;
    std::unique_ptr<NetworkVideoAddonLibrary> discovery;
    quint64 lastGeneration = 0;
    qint64 nextDiscovery = 0;
    qint64 nextLibraryAttempt = 0;

    // Has no predicate because each caller starts a new pass and checks everything again. The time
    // limit also bounds the delay if a notification is missed.
    const auto wait = [&] {
        std::unique_lock lock(state.mutex);
        state.wake.wait_for(lock, std::chrono::milliseconds(25));
    };

    for (;;) {
        NetworkVideoSettings settings;
        quint64 generation = 0;
        {
            std::lock_guard lock(state.mutex);
            settings = state.settings;
            generation = state.settingsGeneration;
        }
        // Read once, so the whole pass acts on the same answer; a stop raised later takes effect
        // on the next pass.
        const bool stop = self.stopRequested;
        // The generation starts at 1 and lastGeneration at 0, so the first pass always enters
        // here.
        if (generation != lastGeneration || stop) {
            for (const auto& sender : senderSlots)
                if (sender)
                    sender->stopRequested = true;
            discovery.reset();
            lastGeneration = generation;
            // Zero deadlines let the new settings load the library and search at once instead of
            // waiting out an old delay.
            nextDiscovery = 0;
            nextLibraryAttempt = 0;
            state.wake.notify_all();
        }
        for (quint32 i = 0; i < 3; ++i) {
            // A slot is freed only when its sender has finished. Until then no successor starts,
            // so old and new senders of one slot do not overlap.
            if (senderSlots[i] && senderSlots[i]->finished)
                senderSlots[i].reset();
            // Fill and alpha give 2 | 8 = 10; against the masks 1, 6 and 8 that leaves 0, 2 and 8,
            // so only slots 1 and 2 get a sender.
            const quint32 wanted = kNetworkVideoSlotMasks[i] & networkVideoEnabledRoleBits(settings);
            if (senderSlots[i] || stop || !settings.outputEnabled || wanted == 0)
                continue;
            auto sender = std::make_shared<SenderWorker>();
            // The sender gets copies of the settings and their generation, so it need not read
            // values that change under it.
            sender->generation = generation;
            sender->slotIndex = i;
            sender->roleMask = wanted;
            sender->settings = settings;
            senderSlots[i] = sender;
            try {
                // A network sender may block in its library; the worker holds only its own record.
                kelmar::startReapedThread("network video output",
                                          [sender]() mutable { runNetworkVideoOutputWorker(std::move(sender)); });
            } catch (const std::system_error& error) {
                failNetworkVideoOutput(*sender, QStringLiteral("NDI output worker could not start: %1")
                                                    .arg(systemErrorText(error)));
                // No thread will set this flag, and without it the slot would stay taken and the
                // stop branch below would wait forever.
                sender->finished = true;
                self.stopRequested = true;
            }
        }
        // The loop ends only after each sender has reported finished; one blocked in its library
        // delays this.
        if (stop) {
            if (!senderSlots[0] && !senderSlots[1] && !senderSlots[2])
                break;
            wait();
            continue;
        }
        if (!settings.inputEnabled) {
            wait();
            continue;
        }
        if (!discovery) {
            if (steadyNs() < nextLibraryAttempt) {
                wait();
                continue;
            }
            discovery = std::make_unique<NetworkVideoAddonLibrary>();
            if (!discovery->context) {
                setNetworkVideoError(discovery->errorText);
                discovery.reset();
                // Waits three seconds before loading again, while the loop keeps serving senders
                // and stop requests every 25 ms or sooner.
                nextLibraryAttempt = steadyNs() + 3'000'000'000LL;
                wait();
                continue;
            }
            // Clears the text of an earlier failed load.
            setNetworkVideoError(QString());
        }
        if (steadyNs() < nextDiscovery) {
            wait();
            continue;
        }
        QList<NetworkVideoSourceEntry> found;
        // Runs without the mutex, so a slow search does not hold up status calls or input checks.
        const bool ok = discovery->api->findSources(discovery->context, collectNetworkVideoSource, &found) != 0;
        std::sort(found.begin(), found.end(), [](const NetworkVideoSourceEntry& a, const NetworkVideoSourceEntry& b) {
            return a.label < b.label;
        });
        // Sorting by label is enough to bring duplicates together, since the address is derived
        // from the label.
        found.erase(std::unique(found.begin(), found.end()), found.end());
        {
            std::lock_guard lock(state.mutex);
            removeOwnSources(state, found);
            // The settings may have changed during the search; a result from an older generation
            // is thrown away, so it cannot refill a list that was just cleared.
            if (state.settingsGeneration == generation) {
                state.sources = found;
                state.inputAvailable = ok;
                if (!ok)
                    state.errorText = QStringLiteral("NDI source discovery could not be started.");
            }
        }
        // Counted from the end of the search, so a slow one is still followed by a full second's
        // pause.
        nextDiscovery = steadyNs() + 1'000'000'000LL;
        wait();
    }
    discovery.reset();
    for (const auto& sender : senderSlots)
        if (sender)
            sender->stopRequested = true;
    state.wake.notify_all();
}

// Takes its own reference to the flags, and catches exceptions so that none leaves the thread.
void runNetworkVideoWorker(std::shared_ptr<NetworkVideoRuntime::Impl::Worker> self)
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    try {
        discoveryLoop(*self);
    } catch (...) {
        setNetworkVideoError(QStringLiteral("Network video worker failed."));
    }
    // Cleanup runs after a normal end and after an exception alike, so no stale outputs or sources
    // stay visible.
    state.outputToken = 0;
    state.activeOutputMask = 0;
    {
        std::lock_guard lock(state.mutex);
        clearOutputs(state);
        state.inputAvailable = false;
        state.sources.clear();
    }
    // Set last: whoever sees it can rely on the state above being cleared.
    self->finished = true;
}

} // namespace

NetworkVideoRuntime::NetworkVideoRuntime()
    : d(std::make_unique<Impl>())
{
    if (!isNetworkVideoAddonInstalled()) {
        // With no add-on there is no thread, so the runtime counts as finished from the start.
        d->worker->finished = true;
        return;
    }
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    // Reset before the thread starts, since the state outlives a runtime object and may still
    // carry an earlier stop.
    state.stopping = false;
    // Applied first so that the worker's first pass already sees the saved settings.
    applyNetworkVideoSettings(readNetworkVideoSettings());
    try {
        // Discovery and receiving may block in the network library; the worker holds only its own record.
        kelmar::startReapedThread("network video runtime",
                                  [worker = d->worker]() mutable { runNetworkVideoWorker(std::move(worker)); });
    } catch (const std::system_error& error) {
        setNetworkVideoError(QStringLiteral("NDI runtime worker could not start: %1").arg(systemErrorText(error)));
        // Without a thread nothing else would set this, and a caller polling isFinished() would
        // never see the end.
        d->worker->finished = true;
    }
}

NetworkVideoRuntime::~NetworkVideoRuntime()
{
    stop();
}

// Returns at once and may be called again, as the destructor does; poll isFinished() to learn when
// the worker is done.
void NetworkVideoRuntime::stop()
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    d->worker->stopRequested = true;
    state.stopping = true;
    // Cleared here already, without waiting for the worker's own cleanup.
    state.outputToken = 0;
    state.activeOutputMask = 0;
    state.wake.notify_all();
}

// Can be true without a stop() call: when the add-on is absent, the thread did not start or the
// worker ended on an error.
bool NetworkVideoRuntime::isFinished() const
{
    return d->worker->finished;
}

} // namespace kelmar
