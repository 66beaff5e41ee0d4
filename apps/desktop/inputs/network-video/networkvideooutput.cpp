/*
 * Carries program pictures and sound to NDI senders. Producers put data into queues in the shared
 * runtime state and drop it when the mutex is busy, so they never wait for it. Each worker empties
 * its own queue, converts pictures for its output kinds and calls the add-on. A worker belongs to
 * one settings generation, which it publishes as the output token once its senders are open;
 * queued data with another token is discarded. After a failure it waits and starts again with a
 * new add-on object until it is stopped or superseded.
 */
#include "inputs/network-video/networkvideooutput.h"

#include "inputs/network-video/networkvideoaddon.h"
#include "programclock/programclock.h"
#include "programclock/programoutputpixels.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"

#include <gst/gst.h>

#include <QDebug>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace kelmar {

namespace {

// Queued pictures and sound that are 200 ms old or older are dropped instead of sent late.
constexpr qint64 kMaxAge = 200'000'000; // ns
// Bytes per queue: at 8 bytes a sample frame this is 9,600 frames, or 200 ms at 48 kHz.
constexpr quint64 kMaxQueuedAudio = 76'800;
constexpr char kOutputRefused[] = "NDI output could not be started.";

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Worked out once per process from the longest local host name: 60 characters leave 169 for the
// output name, while 15 would leave 214 and are capped to 200.
int outputNameLimit()
{
    static const int limit = [] {
        qsizetype longest = 0;
        for (const QString& host : localNetworkVideoHostNames())
            longest = std::max(longest, host.size());
        return int(std::clamp<qsizetype>(229 - longest, 16, 200));
    }();
    return limit;
}

// kind is both the index into the state's outputs and the bit number in role masks: 0 composite, 1
// Fill, 2 Key, 3 Alpha.
struct Sender {
    int kind = 0;
    void* handle = nullptr;
};

} // namespace

// Takes no lock itself; it is called both with and without the state mutex held. False once the
// worker or the runtime is stopping or newer settings have replaced the worker's generation.
bool isNetworkVideoSenderCurrent(const SenderWorker& worker)
{
    const NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    return !worker.stopRequested && !state.stopping && worker.generation == state.settingsGeneration;
}

// Reserved characters become spaces and the name is cut before the suffix is added, so the result
// may exceed the limit by up to six characters. "News/1" with kind 1 gives "News 1 Fill".
QString networkVideoOutputName(const NetworkVideoSettings& settings, int kind)
{
    static const QRegularExpression reserved(QStringLiteral("[\\\\/:*?\"<>|\\x00]"));
    QString name = settings.outputName.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("KELMAR-NDI-OUTPPUT");
    name.replace(reserved, QStringLiteral(" "));
    name.truncate(outputNameLimit());
    static const char* const suffixes[] = {"", " Fill", " Key", " Alpha"};
    return name + QLatin1String(suffixes[std::clamp(kind, 0, 3)]);
}

QByteArray convertNetworkVideoOutputFrame(const NetworkVideoSenderQueue& frame, int kind, bool premultiplied)
{
    return programOutputPicture(kind == 0 ? frame.composite : frame.fill, kind, premultiplied);
}

void postNetworkVideoFrame(QByteArray composite, QByteArray fill, int width, int height, quint64 token,
                           qint64 timestamp)
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    // Token 0 means that no output is running. This early test avoids the lock; the token is
    // compared again once the lock is held, since it may have changed in between.
    if (token == 0 || token != state.outputToken || width < 1 || width > 8192 || height < 1 || height > 4320)
        return;
    // Four bytes per pixel, so 1920 x 1080 needs exactly 8,294,400 bytes. Either picture may be
    // empty, but one that is present must match.
    const qsizetype bytes = qsizetype(width) * height * 4;
    if ((!composite.isEmpty() && composite.size() != bytes) || (!fill.isEmpty() && fill.size() != bytes))
        return;
    std::unique_lock lock(state.mutex, std::try_to_lock);
    if (!lock.owns_lock() || token != state.outputToken)
        return;
    const quint32 mask = state.activeOutputMask;
    const qint64 now = steadyNs();
    // Overwrites a picture the worker has not taken yet, so only the newest one waits. Queued
    // audio is left alone.
    const auto store = [&](NetworkVideoSenderQueue& queue) {
        queue.composite = composite;
        queue.fill = fill;
        queue.timestamp = timestamp;
        queue.width = width;
        queue.height = height;
        queue.token = token;
        queue.enqueueTime = now;
    };
    if (mask & 1u)
        store(state.senderQueues[0]);
    // Fill (bit 1) and Key (bit 2) share one queue because both are made from the fill picture.
    if (mask & 6u)
        store(state.senderQueues[1]);
    if (mask & 8u)
        store(state.senderQueues[2]);
    state.wake.notify_all();
}

void kelmar::NetworkVideoRuntime::pushProgramAudio(GstBuffer* buffer, std::uint64_t timestamp100ns)
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    if (state.outputToken == 0 || !buffer)
        return;
    const gsize size = gst_buffer_get_size(buffer);
    // A sample frame is two 32-bit floats, 8 bytes. Refusing a buffer larger than the queue limit
    // also ensures that the trimming below can make room for it.
    if (size < 1 || size > kMaxQueuedAudio || size % 8 != 0)
        return;
    std::unique_lock lock(state.mutex, std::try_to_lock);
    const quint64 token = state.outputToken;
    if (!lock.owns_lock() || token == 0)
        return;
    const quint64 t = timestamp100ns != 0 ? timestamp100ns : kelmar::networkVideoTimestampNow();
    const quint64 clock = state.nextProgramAudioTimestamp;
    // Times are in 100 ns units. A buffer within 1,000,000 units (100 ms) of the expected time
    // continues the running clock, which hides small jitter; a larger jump or a discontinuity flag
    // restarts it from the given time.
    const quint64 distance = clock > t ? clock - t : t - clock;
    const bool continues = clock != 0 && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)
                           && distance <= 1'000'000;
    const quint64 chunkTime = continues ? clock : t;
    // The expected start of the next buffer: 3,840 bytes are 480 frames and move it on by 100,000
    // units, or 10 ms.
    state.nextProgramAudioTimestamp = chunkTime + (size / 8) * 10'000'000 / 48'000;

    // Starts as zeros, so a buffer flagged as a gap is queued as silence of the same length.
    QByteArray samples(qsizetype(size), '\0');
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP))
        gst_buffer_extract(buffer, 0, samples.data(), size);
    const quint32 mask = state.activeOutputMask;
    const qint64 now = steadyNs();
    // The second queue takes sound for Fill only; the send loop gives the Key sender none either.
    const bool wanted[3] = {(mask & 1u) != 0, (mask & 2u) != 0, (mask & 8u) != 0};
    for (int i = 0; i < 3; ++i) {
        if (!wanted[i])
            continue;
        NetworkVideoSenderQueue& queue = state.senderQueues[i];
        // Drops the oldest chunks until the new one fits. queuedAudioBytes must change with each
        // push and pop to stay the sum of the queued chunks.
        while (!queue.audio.empty() && queue.queuedAudioBytes + size > kMaxQueuedAudio) {
            queue.queuedAudioBytes -= quint64(queue.audio.front().samples.size());
            queue.audio.pop_front();
        }
        queue.audio.push_back({samples, token, now, qint64(chunkTime)});
        queue.queuedAudioBytes += size;
    }
    state.wake.notify_all();
}

// Gives up when the mutex is busy, so the message can be lost but the caller is not held up.
void reportNetworkVideoOutputError(const QString& message)
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    std::unique_lock lock(state.mutex, std::try_to_lock);
    if (lock.owns_lock())
        state.errorText = message;
}

void failNetworkVideoOutput(const SenderWorker& worker, const QString& message)
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    std::lock_guard lock(state.mutex);
    // A superseded worker must not overwrite the state of the one that followed it.
    if (state.settingsGeneration != worker.generation)
        return;
    for (int kind = 0; kind < 4; ++kind) {
        if (!(worker.roleMask & (1u << kind)))
            continue;
        state.outputs[kind].errorText = message;
        state.outputs[kind].started = false;
        state.outputs[kind].sending = false;
    }
    // Clears only this worker's roles. When none is left, the token goes to 0 and producers return
    // early.
    const quint32 mask = state.activeOutputMask & ~worker.roleMask;
    state.activeOutputMask = mask;
    if (mask == 0)
        state.outputToken = 0;
    // Recomputed from all slots, because another worker may still be sending.
    state.outputActive = std::any_of(state.outputs.begin(), state.outputs.end(),
                                     [](const NetworkVideoOutputSlot& slot) { return slot.sending; });
}

namespace {

void recordPublishedName(NetworkVideoRuntimeState& state, const SenderWorker& worker, int kind, const QString& name)
{
    std::lock_guard lock(state.mutex);
    if (worker.generation != state.settingsGeneration)
        return;
    state.outputs[kind].name = name;
    // Removing and appending moves a reused name to the end, so the limit of 128 drops the names
    // that were published longest ago.
    state.localOutputSourceNames.removeAll(name);
    state.localOutputSourceNames.append(name);
    while (state.localOutputSourceNames.size() > 128)
        state.localOutputSourceNames.removeFirst();
    {
        QSettings file(settingsFilePath(), QSettings::IniFormat);
        if (!kelmar::writeSettingsValues(
                file, {{QLatin1String(kelmar::SettingsKey::NetworkVideoLocalOutputHostId), networkVideoLocalHostId()},
                       {QLatin1String(kelmar::SettingsKey::NetworkVideoLocalOutputSourceNames),
                        state.localOutputSourceNames}}))
            qWarning().noquote() << "Network video output names could not be saved; another run may list them as sources";
    }
    // This program's own output may have been listed as a source before its name was known, so
    // such entries are taken out now.
    state.sources.removeIf(
        [&](const NetworkVideoSourceEntry& entry) { return isOwnNetworkVideoOutput(state, entry.label); });
}

// One attempt: senders up, then the send loop. Returns the failure text, empty after a stop.
QString runSenders(SenderWorker& worker, NetworkVideoAddonLibrary& addon, std::vector<Sender>& senders)
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    if (!addon.context)
        return addon.errorText;
    for (int kind = 0; kind < 4; ++kind) {
        if (!(worker.roleMask & (1u << kind)))
            continue;
        // The UTF-8 name is a temporary that lives only until the call returns.
        void* handle =
            addon.api->createSender(addon.context, networkVideoOutputName(worker.settings, kind).toUtf8().constData());
        if (!handle)
            return QString::fromLatin1(kOutputRefused);
        // Added to the caller's list at once, so startOutput can destroy the senders already
        // opened if a later one fails.
        senders.push_back({kind, handle});
        const char* published = addon.api->senderSourceName(addon.context, handle);
        recordPublishedName(state, worker, kind, published ? QString::fromUtf8(published) : QString());
    }
    {
        std::lock_guard lock(state.mutex);
        // Settings may have changed while the senders were opening; an outdated worker must not
        // publish its token.
        if (!isNetworkVideoSenderCurrent(worker))
            return {};
        for (const Sender& sender : senders) {
            state.outputs[sender.kind].started = true;
            state.outputs[sender.kind].errorText.clear();
        }
        // From here on producers accept data for these roles. Other workers' bits are kept.
        state.activeOutputMask |= worker.roleMask;
        state.outputToken = worker.generation;
    }
    // slotIndex must agree with the producers' routing: 0 for composite, 1 for Fill and Key, 2 for
    // Alpha.
    NetworkVideoSenderQueue& mine = state.senderQueues[worker.slotIndex];
    while (isNetworkVideoSenderCurrent(worker)) {
        NetworkVideoSenderQueue taken;
        {
            std::unique_lock lock(state.mutex);
            // The 50 ms limit lets the loop notice a stop even if no notification arrives.
            state.wake.wait_for(lock, std::chrono::milliseconds(50), [&] {
                return !isNetworkVideoSenderCurrent(worker) || mine.token != 0 || !mine.audio.empty();
            });
            // Takes the whole queue so that converting and sending run without the mutex. The
            // reset is needed because a move leaves plain numbers such as the token and byte count
            // unchanged.
            taken = std::move(mine);
            mine = NetworkVideoSenderQueue{};
        }
        // One time serves the whole batch, so time spent on pictures does not make its audio count
        // as old.
        const qint64 now = steadyNs();
        if (taken.token == worker.generation && now - taken.enqueueTime < kMaxAge) {
            // Every picture is converted before the first is sent, which keeps conversion time
            // from falling between Fill and Key.
            std::vector<std::pair<const Sender*, QByteArray>> pictures;
            for (const Sender& sender : senders)
                pictures.emplace_back(&sender,
                                      convertNetworkVideoOutputFrame(taken, sender.kind, worker.settings.premultipliedFill));
            if (!isNetworkVideoSenderCurrent(worker))
                break;
            for (const auto& [sender, picture] : pictures) {
                if (picture.isEmpty())
                    continue;
                // Rows are tightly packed, and only the Alpha output is marked as having alpha.
                // The pixel pointer stays valid because pictures outlives the call.
                NetworkVideoVideoFrame frame{reinterpret_cast<const unsigned char*>(picture.constData()),
                                             taken.width, taken.height, taken.width * 4, 60, 1,
                                             sender->kind == 3 ? 1 : 0, taken.timestamp};
                addon.api->sendVideo(addon.context, sender->handle, &frame);
                std::lock_guard lock(state.mutex);
                // The generation may have changed during sendVideo; the counters then belong to
                // newer settings.
                if (worker.generation == state.settingsGeneration) {
                    state.outputs[sender->kind].sending = true;
                    ++state.outputs[sender->kind].framesSent;
                    state.outputActive = true;
                    ++state.outputFramesSent;
                }
            }
        }
        for (const NetworkVideoAudioChunk& chunk : taken.audio) {
            if (!isNetworkVideoSenderCurrent(worker))
                break;
            // Tested per chunk, since the chunks of one batch were queued at different times.
            if (chunk.token != worker.generation || now - chunk.enqueueTime >= kMaxAge)
                continue;
            NetworkVideoAudioFrame frame{reinterpret_cast<const float*>(chunk.samples.constData()), 48'000, 2,
                                         std::int32_t(chunk.samples.size() / 8), 0, chunk.timestamp};
            for (const Sender& sender : senders)
                if (sender.kind != 2)
                    addon.api->sendAudio(addon.context, sender.handle, &frame);
        }
    }
    return {};
}

// Each pass builds a new add-on object and new senders, so nothing from a failed attempt is
// reused.
void startOutput(SenderWorker& worker)
{
    NetworkVideoRuntimeState& state = networkVideoRuntimeState();
    while (isNetworkVideoSenderCurrent(worker)) {
        auto addon = std::make_unique<NetworkVideoAddonLibrary>();
        std::vector<Sender> senders;
        const QString failure = runSenders(worker, *addon, senders);
        if (!failure.isEmpty()) {
            failNetworkVideoOutput(worker, failure);
            std::unique_lock lock(state.mutex);
            // Waits up to three seconds before the next attempt, but ends early when a
            // notification finds the worker stopped or superseded.
            state.wake.wait_for(lock, std::chrono::seconds(3), [&] { return !isNetworkVideoSenderCurrent(worker); });
        }
        // Senders must go before the add-on object, whose destructor closes the context they were
        // created in. The list is empty if the table was refused, so a null api is not touched.
        for (const Sender& sender : senders)
            addon->api->destroySender(addon->context, sender.handle);
        addon.reset();
    }
}

} // namespace

// Holds the worker by shared pointer, which keeps it alive for the whole run. An exception is
// turned into an output error here, and finished is set on both paths before waiters are woken.
void runNetworkVideoOutputWorker(std::shared_ptr<SenderWorker> worker)
{
    try {
        startOutput(*worker);
    } catch (...) {
        failNetworkVideoOutput(*worker, QStringLiteral("NDI output worker failed."));
    }
    worker->finished = true;
    networkVideoRuntimeState().wake.notify_all();
}

} // namespace kelmar
