/*
 * Drives three outputs, indexed 0 composite, 1 fill and 2 key, from the shared
 * DeckLinkRuntimeState. step() resolves the settings to addresses and modes, starts what is due,
 * publishes a token and a mask of running outputs, sends the queued picture and audio, and writes
 * the status back. Producers read the token to learn whether data is wanted, and drop it instead
 * of waiting when the mutex is taken. The token is the settings generation, so pictures made for
 * older settings are discarded. Fill and key enabled together form a pair that starts and fails as
 * one.
 */
#include "inputs/decklink/decklinkoutput.h"

#include "programclock/programclock.h"
#include "programclock/programoutputpixels.h"

#include <QImage>

#include <gst/gst.h>

#include <chrono>
#include <vector>

namespace kelmar {

namespace {

constexpr qint64 kSecond = 1'000'000'000;
// In steady-clock nanoseconds, 200 ms; a picture of exactly this age is already dropped.
constexpr qint64 kMaxFrameAge = 200'000'000;

const char kSelectChannel[] = "Select an available DeckLink output channel and video format.";
const char kFormatUnavailable[] = "The selected output format is unavailable.";
const char kSameHardware[] = "Each enabled output must use a different DeckLink hardware channel.";
const char kPairFormats[] = "Fill and Key must use the same video format.";
const char kCouldNotStart[] = "DeckLink output could not start.";
const char kPairCouldNotStart[] = "Fill/Key outputs could not start.";
const char kVideoFailed[] = "DeckLink video output failed.";
const char kDisconnected[] = "DeckLink output disconnected or failed.";
const char kUpdateAddon[] = "Update the DeckLink add-on for synchronized playback support.";

// Monotonic, so a change of the wall clock cannot stretch a retry delay or age a picture. Times
// passed to the add-on come from networkVideoTimestampNow() instead.
qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString orFallback(const QString& text, const char* fallback)
{
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

// The position in this array is the kind used to index the member arrays, and bit 1 << kind stands
// for it in the running mask.
std::array<bool, 3> enabledKinds(const DeckLinkSettings& s)
{
    return {s.outputEnabled && s.compositeEnabled, s.outputEnabled && s.fillEnabled, s.outputEnabled && s.keyEnabled};
}

const QString& channelOf(const DeckLinkSettings& s, int kind)
{
    return kind == 0 ? s.outputChannel : kind == 1 ? s.fillChannel : s.keyChannel;
}

quint32 modeOf(const DeckLinkSettings& s, int kind)
{
    return kind == 0 ? s.outputMode : kind == 1 ? s.fillMode : s.keyMode;
}

} // namespace

DeckLinkOutput::DeckLinkOutput(DeckLinkAddonLibrary* library)
    : m_library(library)
{
}

// Outputs are stopped before their contexts are destroyed, and both go through m_library, which
// must therefore still be alive.
DeckLinkOutput::~DeckLinkOutput()
{
    for (int kind = 0; kind < 3; ++kind)
        stopChannel(kind);
    for (void*& context : m_contexts) {
        if (!context)
            continue;
        DeckLinkError error;
        m_library->api->destroyContext(context, error.buffer, kDeckLinkErrorCapacity);
        context = nullptr;
    }
    // A dead output must not be reported as running, nor keep the readback copying for it.
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    // The token is zeroed before the mutex is taken. Producers test it again under the lock, so
    // one that gets the lock after this block adds nothing to the emptied queues.
    state.outputToken = 0;
    state.runningOutputMask = 0;
    std::lock_guard lock(state.mutex);
    for (DeckLinkOutputChannelStatus& channel : state.outputChannels)
        channel.running = false;
    state.outputActive = false;
    state.fillKeySynchronized = false;
    state.pendingFrame = {};
    state.audioQueue.clear();
    state.queuedAudioBytes = 0;
}

// A context is created on first use and kept over later stops and starts; the destructor frees it.
// The device enumeration is repeated for each start, and its records are discarded because the
// result code is what counts.
std::int32_t DeckLinkOutput::ensureChannelContext(int kind, DeckLinkError& error)
{
    if (!m_contexts[kind]) {
        void* created = nullptr;
        const std::int32_t result = m_library->api->createContext(&created, error.buffer, kDeckLinkErrorCapacity);
        if (result != 0)
            return result;
        m_contexts[kind] = created;
    }
    std::vector<DeckLinkDeviceRecord> devices(256, DeckLinkDeviceRecord{});
    std::uint32_t count = 0;
    return m_library->api->enumerateDevices(m_contexts[kind], devices.data(), 256, &count, error.buffer,
                                            kDeckLinkErrorCapacity);
}

void DeckLinkOutput::startChannel(int kind, qint64 now)
{
    // step() rebuilds the addresses from scratch, so the start time has to be filled in for each
    // attempt.
    m_addresses[kind].startTime = qint64(kelmar::networkVideoTimestampNow());
    DeckLinkError error;
    std::int32_t result = ensureChannelContext(kind, error);
    if (result == 0)
        result = m_library->media->startOutput(m_contexts[kind], &m_addresses[kind], error.buffer, kDeckLinkErrorCapacity);
    if (result == 0) {
        // Set after success alone: on failure, stopChannel() must not call stopOutput for an
        // output that did not start.
        m_running[kind] = true;
        m_status[kind].running = true;
        m_status[kind].error.clear();
    } else {
        failChannel(kind, orFallback(error.text(), kCouldNotStart), now);
    }
}

// May be called for an idle channel, where it just clears the flags. The result of stopOutput is
// ignored, and the status error stays as it was, so callers write their message afterwards.
void DeckLinkOutput::stopChannel(int kind)
{
    if (m_running[kind]) {
        DeckLinkError error;
        m_library->media->stopOutput(m_contexts[kind], error.buffer, kDeckLinkErrorCapacity);
    }
    m_running[kind] = false;
    m_status[kind].running = false;
}

// Stops the channel, records the message and blocks a restart for one second. In a pair the
// partner gets the same treatment, since fill and key must not run alone: a failure of 1 also
// stops 2, and the reverse. Relies on m_paired, which step() sets before anything here can fail.
void DeckLinkOutput::failChannel(int kind, const QString& message, qint64 now)
{
    const auto fail = [&](int k) {
        stopChannel(k);
        m_status[k].error = message;
        m_retry[k] = now + kSecond;
    };
    fail(kind);
    if (m_paired && kind != 0) {
        fail(kind == 1 ? 2 : 1);
        m_fillKeySynchronized = false;
    }
}

// Runs when the generation changes and stops the channels whose settings differ, leaving the
// others on air. With a steady pair, a new composite format restarts channel 0, while 1 and 2
// continue.
void DeckLinkOutput::applySettingsChange(const DeckLinkSettings& s, quint64 generation, qint64 now)
{
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    // Cleared first, so that producers stop delivering for the old generation while channels are
    // being stopped; publish() later sets the new values.
    state.outputToken = 0;
    state.runningOutputMask = 0;
    const std::array<bool, 3> enabled = enabledKinds(s);
    const bool paired = enabled[1] && enabled[2];
    // With no earlier settings to compare, pairing counts as changed exactly when the pair is
    // enabled.
    bool pairingChanged = m_previous.has_value() ? false : paired;
    std::array<bool, 3> before{};
    if (m_previous) {
        const DeckLinkSettings& p = *m_previous;
        before = enabledKinds(p);
        const bool wasPaired = before[1] && before[2];
        // Inside a pair, any difference in channel, format or premultiplication restarts both
        // sides, because they have to start together.
        pairingChanged = paired != wasPaired
                         || (paired
                             && (s.fillChannel != p.fillChannel || s.keyChannel != p.keyChannel
                                 || s.fillMode != p.fillMode || s.keyMode != p.keyMode
                                 || s.fillPremultiplied != p.fillPremultiplied));
    }
    for (int kind = 0; kind < 3; ++kind) {
        bool keep = m_previous.has_value() && before[kind] == enabled[kind]
                    && channelOf(s, kind) == channelOf(*m_previous, kind) && modeOf(s, kind) == modeOf(*m_previous, kind);
        if (kind != 0 && pairingChanged)
            keep = false;
        // Covers a fill that runs unpaired; for a pair, pairingChanged already includes this
        // setting.
        if (kind == 1 && m_previous && s.fillPremultiplied != m_previous->fillPremultiplied)
            keep = false;
        if (keep)
            continue;
        stopChannel(kind);
        // Resetting the status also zeroes framesSent. A retry time of now lets the channel start
        // within this same step.
        m_status[kind] = {};
        m_retry[kind] = now;
    }
    if (pairingChanged) {
        m_fillKeyMessage.clear();
        m_fillKeySynchronized = false;
    }
    m_previous = s;
    m_previousGeneration = generation;
    // Audio chunks carry no token that sendTaken() could compare, so leftovers of the old
    // generation have to be removed here.
    std::lock_guard lock(state.mutex);
    state.pendingFrame = {};
    state.audioQueue.clear();
    state.queuedAudioBytes = 0;
}

// Tries a synchronized start, falls back to two separate starts if the add-on lacks support, and
// on any other error leaves both sides stopped. Expects both channels idle with valid addresses,
// as step() checks.
void DeckLinkOutput::startPair(qint64 now)
{
    DeckLinkError error;
    std::int32_t result = ensureChannelContext(1, error);
    if (result == 0)
        result = ensureChannelContext(2, error);
    if (result == 0) {
        // Read once, after both contexts are ready, so that fill and key receive the identical
        // start time.
        const qint64 start = qint64(kelmar::networkVideoTimestampNow());
        m_fillKeyMessage.clear();
        m_addresses[1].startTime = m_addresses[2].startTime = start;
        const DeckLinkOutputApi* table = m_library->output;
        // A missing output table is turned into the add-on's own not-supported code, so both cases
        // share the fallback below.
        if (!table) {
            result = kDeckLinkNotSupported;
            qstrncpy(error.buffer, kUpdateAddon, sizeof error.buffer);
        } else {
            // The loop ends at the first failure, and m_running is set per channel, so cleanup
            // stops just the side that was started.
            for (int kind = 1; kind <= 2 && result == 0; ++kind) {
                result = table->startScheduledOutput(m_contexts[kind], &m_addresses[kind], start, error.buffer,
                                                     kDeckLinkErrorCapacity);
                if (result == 0)
                    m_running[kind] = true;
            }
            if (result == 0) {
                void* const pair[2] = {m_contexts[1], m_contexts[2]};
                result = table->startSynchronizedPlayback(pair, 2, error.buffer, kDeckLinkErrorCapacity);
                if (result == 0)
                    m_fillKeySynchronized = true;
            }
        }
        // Either scheduled call can report this. The message is kept for display, then whatever
        // was started is stopped before the ordinary starts. The error buffer is emptied so that
        // the old text cannot appear as the reason if an ordinary start fails.
        if (result == kDeckLinkNotSupported) {
            m_fillKeyMessage = error.text();
            stopChannel(1);
            stopChannel(2);
            error = DeckLinkError{};
            result = 0;
            for (int kind = 1; kind <= 2 && result == 0; ++kind) {
                result = m_library->media->startOutput(m_contexts[kind], &m_addresses[kind], error.buffer,
                                                       kDeckLinkErrorCapacity);
                if (result == 0)
                    m_running[kind] = true;
            }
        }
    }
    if (result == 0) {
        for (int kind = 1; kind <= 2; ++kind) {
            m_status[kind].error.clear();
            m_status[kind].running = true;
        }
        return;
    }
    // Reached when a context, a scheduled start or the fallback failed. Both sides get the same
    // message and the same retry time, so the next attempt is again for the pair.
    const QString message = orFallback(error.text(), kPairCouldNotStart);
    for (int kind = 1; kind <= 2; ++kind) {
        stopChannel(kind);
        m_status[kind].error = message;
        m_retry[kind] = now + kSecond;
    }
    m_fillKeySynchronized = false;
}

// Composite, fill and key contribute 1, 2 and 4, so a running pair gives 6. With nothing running
// the token is 0, which makes producers return early. The mask is stored first because the token
// is what lets postDeckLinkFrame() go on to read it.
void DeckLinkOutput::publish(quint64 generation)
{
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    const quint32 mask = (m_running[0] ? 1u : 0u) | (m_running[1] ? 2u : 0u) | (m_running[2] ? 4u : 0u);
    state.runningOutputMask = mask;
    state.outputToken = mask != 0 ? qint64(generation) : 0;
}

void DeckLinkOutput::sendTaken(const DeckLinkSettings& settings, quint64 generation, qint64 now)
{
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    DeckLinkPendingFrame frame;
    std::deque<DeckLinkAudioChunk> audio;
    {
        // The data is taken out under the lock and sent after its release; holding it during
        // device calls would make the producers' try-lock fail and lose data. The reset matters
        // because moving a frame leaves its token and numbers behind.
        std::lock_guard lock(state.mutex);
        frame = std::move(state.pendingFrame);
        state.pendingFrame = {};
        audio.swap(state.audioQueue);
        state.queuedAudioBytes = 0;
    }
    // An outdated or late picture is skipped, but the audio taken with it is still sent below.
    if (frame.token == generation && now - frame.enqueueTime < kMaxFrameAge) {
        std::array<QByteArray, 3>& pictures = m_pictures;
        // Conversion for all running channels finishes before the first send, so its time does not
        // fall between fill and key. The previous buffers are handed back for reuse.
        for (int kind = 0; kind < 3; ++kind)
            if (m_running[kind])
                pictures[kind] = convertDeckLinkOutputFrame(frame, kind, m_modes[kind], settings.fillPremultiplied,
                                                            std::move(pictures[kind]));
        for (int kind = 0; kind < 3; ++kind) {
            // Tested again because a failed fill send has just stopped the key as well.
            if (!m_running[kind] || pictures[kind].isEmpty())
                continue;
            DeckLinkError error;
            if (m_library->media->sendVideo(m_contexts[kind], reinterpret_cast<const std::uint8_t*>(pictures[kind].constData()),
                                            std::uint32_t(m_modes[kind].width), std::uint32_t(m_modes[kind].height),
                                            frame.timestamp, error.buffer, kDeckLinkErrorCapacity)
                == 0)
                ++m_status[kind].framesSent;
            else
                failChannel(kind, orFallback(error.text(), kVideoFailed), now);
        }
    }
    for (int kind = 0; kind < 3; ++kind) {
        if (!m_running[kind])
            continue;
        DeckLinkError error;
        std::int32_t result = 0;
        // The key channel gets no audio; composite and fill both receive the same chunks.
        if (kind != 2)
            for (const DeckLinkAudioChunk& chunk : audio) {
                // One stereo frame is two 4-byte floats, so 3840 bytes make 480 frames.
                result = m_library->media->sendAudio(m_contexts[kind], reinterpret_cast<const float*>(chunk.samples.constData()),
                                                     std::uint32_t(chunk.samples.size() / 8), chunk.timestamp,
                                                     error.buffer, kDeckLinkErrorCapacity);
                if (result != 0)
                    break;
            }
        // Checked on each step, even with nothing to send, so a lost device is noticed without
        // traffic. After an audio failure it is skipped, which keeps the first error's text.
        if (result == 0)
            result = m_library->media->checkOutput(m_contexts[kind], error.buffer, kDeckLinkErrorCapacity);
        if (result != 0)
            failChannel(kind, orFallback(error.text(), kDisconnected), now);
    }
}

// One round of the output loop. All problems are collected in m_errors before anything is started,
// then applied to running channels. The same now is used throughout, so a channel that fails in
// this round cannot be restarted in it.
void DeckLinkOutput::step(const DeckLinkSettings& s, const QList<DeckLinkChannelInfo>& channels, quint64 generation)
{
    const qint64 now = steadyNs();
    if (!m_previous || generation != m_previousGeneration)
        applySettingsChange(s, generation, now);
    const std::array<bool, 3> enabled = enabledKinds(s);
    m_paired = enabled[1] && enabled[2];
    m_addresses = {};
    m_errors = {};
    std::array<bool, 3> filled{};
    for (int kind = 0; kind < 3; ++kind) {
        if (!enabled[kind])
            continue;
        const QString& text = channelOf(s, kind);
        const auto entry = std::find_if(channels.begin(), channels.end(),
                                        [&](const DeckLinkChannelInfo& channel) { return channel.uri == text; });
        // The URI must be in the discovered list and also parse as canonical; a saved channel
        // whose device is gone yields a message, not a start attempt.
        if (entry == channels.end() || !parseDeckLinkUri(text, &m_addresses[kind])) {
            m_errors[kind] = QString::fromLatin1(kSelectChannel);
            continue;
        }
        // Marks the address as valid even if the format turns out to be missing, so the
        // shared-hardware test below still covers this channel.
        filled[kind] = true;
        const quint32 wanted = modeOf(s, kind);
        const auto mode = std::find_if(entry->modes.begin(), entry->modes.end(),
                                       [&](const DeckLinkModeRecord& record) { return record.modeId == wanted; });
        if (mode == entry->modes.end()) {
            m_errors[kind] = QString::fromLatin1(kFormatUnavailable);
            continue;
        }
        // A copy is kept because sendTaken() needs the size for scaling and for sendVideo.
        m_modes[kind] = *mode;
        m_addresses[kind].mode = mode->modeId;
    }
    // The connection is left out of the comparison: one channel chosen through SDI and again
    // through HDMI is still the same hardware.
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            if (enabled[a] && enabled[b] && filled[a] && filled[b] && m_addresses[a].device == m_addresses[b].device
                && m_addresses[a].channel == m_addresses[b].channel)
                m_errors[a] = m_errors[b] = QString::fromLatin1(kSameHardware);
    if (m_paired && s.fillMode != s.keyMode)
        m_errors[1] = m_errors[2] = QString::fromLatin1(kPairFormats);
    // One side's error is copied to both, fill's taking precedence. This is why the pair's start
    // condition can test m_errors[1] alone.
    if (m_paired && (!m_errors[1].isEmpty() || !m_errors[2].isEmpty()))
        m_errors[1] = m_errors[2] = !m_errors[1].isEmpty() ? m_errors[1] : m_errors[2];

    for (int kind = 0; kind < 3; ++kind) {
        if (m_errors[kind].isEmpty())
            continue;
        // A running channel is stopped and waits a second. An idle one just shows the message and
        // keeps its retry time, so it can start as soon as the settings are valid.
        if (m_running[kind]) {
            failChannel(kind, m_errors[kind], now);
            continue;
        }
        m_status[kind].error = m_errors[kind];
    }

    const auto ready = [&](int kind) {
        return enabled[kind] && !m_running[kind] && m_errors[kind].isEmpty() && now >= m_retry[kind];
    };
    if (ready(0))
        startChannel(0, now);
    if (m_paired) {
        // Both sides must be idle and past their retry times, since startPair() starts the two
        // together.
        if (!m_running[1] && !m_running[2] && m_errors[1].isEmpty() && now >= m_retry[1] && now >= m_retry[2])
            startPair(now);
    } else {
        for (int kind = 1; kind <= 2; ++kind)
            if (ready(kind))
                startChannel(kind, now);
    }
    // Published before sending so that producers can deliver to channels started just now, and
    // again afterwards because a send may have stopped some.
    publish(generation);
    if (m_running[0] || m_running[1] || m_running[2])
        sendTaken(s, generation, now);
    publish(generation);

    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    QStringList messages;
    quint64 total = 0;
    for (const DeckLinkOutputChannelStatus& channel : m_status) {
        if (!channel.error.isEmpty())
            messages << channel.error;
        total += channel.framesSent;
    }
    // The status is copied under the lock in one go, so a reader holding the mutex sees channels,
    // messages and totals from the same round.
    std::lock_guard lock(state.mutex);
    state.outputChannels = m_status;
    state.outputActive = state.runningOutputMask != 0;
    state.outputMessages = messages.join(QLatin1Char('\n'));
    state.outputFramesTotal = total;
    state.fillKeyMessage = m_fillKeyMessage;
    state.fillKeySynchronized = m_fillKeySynchronized;
}

// Returns a picture in the mode's size, or an empty array that makes sendTaken() skip the channel.
// Composite comes from its own picture; fill and key are both derived from the fill picture.
QByteArray convertDeckLinkOutputFrame(const DeckLinkPendingFrame& frame, int kind, const DeckLinkModeRecord& mode,
                                      bool premultiplied, QByteArray reuse)
{
    const QByteArray& source = kind == 0 ? frame.composite : frame.fill;
    // Rows must be tightly packed: 1920 by 1080 needs exactly 8294400 bytes. The product is formed
    // in qsizetype to keep it from overflowing 32 bits.
    if (source.isEmpty() || mode.width < 1 || mode.height < 1 || frame.width < 1 || frame.height < 1
        || source.size() != qsizetype(frame.width) * frame.height * 4)
        return {};
    // At equal size the composite array is returned by implicit sharing, with no pixels copied.
    if (int(frame.width) == mode.width && int(frame.height) == mode.height)
        return kind == 0 ? source
                         : programOutputPicture(reinterpret_cast<const unsigned char*>(source.constData()),
                                                source.size(), kind, premultiplied, std::move(reuse));
    // The format tells Qt whether colours are already multiplied by alpha, which affects how
    // smooth scaling blends edges. The wrapping image does not copy, so source must outlive it.
    const QImage::Format format = kind == 0 ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied;
    const QImage wrapped(reinterpret_cast<const uchar*>(source.constData()), int(frame.width), int(frame.height),
                         int(frame.width) * 4, format);
    QImage scaled = wrapped.scaled(mode.width, mode.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Scaling may return another pixel format; the bytes have to be back in the expected one
    // before they are read raw.
    if (scaled.format() != format)
        scaled = scaled.convertToFormat(format);
    // A failed allocation gives a null image, and padded rows would break the packed layout passed
    // on.
    if (scaled.isNull() || scaled.bytesPerLine() != qsizetype(mode.width) * 4)
        return {};
    // Straight from the scaled pixels: every full-size copy costs as much as the conversion.
    return programOutputPicture(scaled.constBits(), qsizetype(scaled.sizeInBytes()), kind, premultiplied,
                                std::move(reuse));
}

// Offers one picture to the output loop and silently drops it if it does not fit. The checks
// before the lock are cheap early exits; the token is compared again under the lock because the
// settings may have changed in between.
void postDeckLinkFrame(QByteArray composite, QByteArray fill, int width, int height, quint64 token, qint64 timestamp)
{
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    if (token == 0 || qint64(token) != state.outputToken || width < 1 || width > 4096 || height < 1 || height > 2160)
        return;
    const quint32 mask = state.runningOutputMask;
    const qsizetype bytes = qsizetype(width) * height * 4;
    // Sizes are checked for the pictures that running outputs use: 6 covers fill and key, so with
    // a mask of 1 the fill may be empty.
    if (((mask & 1u) && composite.size() != bytes) || ((mask & 6u) && fill.size() != bytes))
        return;
    // If the lock is busy the picture is lost, which spares the caller a wait.
    std::unique_lock lock(state.mutex, std::try_to_lock);
    if (!lock.owns_lock() || qint64(token) != state.outputToken)
        return;
    // There is one slot, so a newer picture replaces an unsent one. The steady time is for the age
    // test; a timestamp of 0 is replaced by the current network time.
    state.pendingFrame = {std::move(composite), std::move(fill), quint32(width), quint32(height), token, steadyNs(),
                          timestamp != 0 ? timestamp : qint64(kelmar::networkVideoTimestampNow())};
    state.outputError.clear();
}

void kelmar::DeckLinkRuntime::pushProgramAudio(GstBuffer* buffer, std::uint64_t timestamp100ns)
{
    DeckLinkRuntimeState& state = deckLinkRuntimeState();
    if (state.outputToken == 0 || !buffer)
        return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    // Partial stereo frames are refused, since sendTaken() divides the size by 8.
    if (map.size >= 1 && map.size <= kDeckLinkMaxQueuedAudio && map.size % 8 == 0) {
        // Copied before locking, which keeps the lock short and lets the samples outlive the
        // mapping.
        QByteArray samples(reinterpret_cast<const char*>(map.data), qsizetype(map.size));
        std::unique_lock lock(state.mutex, std::try_to_lock);
        // A chunk that would take the queue over its byte limit is dropped whole; what is already
        // queued stays.
        if (lock.owns_lock() && state.outputToken != 0 && state.queuedAudioBytes + map.size <= kDeckLinkMaxQueuedAudio) {
            state.queuedAudioBytes += map.size;
            state.audioQueue.push_back(
                {std::move(samples), timestamp100ns != 0 ? qint64(timestamp100ns) : qint64(kelmar::networkVideoTimestampNow())});
        }
    }
    // Reached whether or not the samples were queued, so each successful map is matched by one
    // unmap.
    gst_buffer_unmap(buffer, &map);
}

} // namespace kelmar
