// A stand-in DeckLink add-on for the tests: scripted channels and modes, input frames made in
// memory, outputs that record what they get. The table variant comes from environment variables
// read in the entry points; channels, input frames and failures can also be changed while it runs
// through kelmar_fake_decklink_set.
#include "fakedecklink.h"
#include "inputs/decklink/decklinkaddon.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace kelmar;

namespace {

// An unset variable and an empty one look the same to the callers.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Empty pieces are dropped: "a;;b;" gives a and b. Text whose fields count by position must not be
// split with this.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// "format=uyvy,nosignal" gives format the value uyvy and nosignal the value 1. Of a repeated key
// the last one wins.
std::map<std::string, std::string> keyValues(const std::string& text)
{
    std::map<std::string, std::string> values;
    for (const std::string& part : split(text, ',')) {
        const auto eq = part.find('=');
        values[part.substr(0, eq)] = eq == std::string::npos ? "1" : part.substr(eq + 1);
    }
    return values;
}

// The fallback is for a missing key only; a value that is not a number reads as 0.
long long number(const std::map<std::string, std::string>& values, const char* key, long long fallback)
{
    const auto it = values.find(key);
    return it == values.end() ? fallback : std::atoll(it->second.c_str());
}

// Default hardware: device 1 with one input (channel 0) and three outputs (channels 1 to 3).
const char kDefaultChannels[] = "in:1:0:1:Card A:7=320x180=180p 50;"
                                "out:1:1:1:Card A:10=320x180=180p 50+11=640x360=360p 50+12=1920x1080=1080p 50;"
                                "out:1:2:1:Card A:10=320x180=180p 50+11=640x360=360p 50;"
                                "out:1:3:1:Card A:10=320x180=180p 50+11=640x360=360p 50";

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Guards g_controls and g_outputs; the counters are atomic instead. It is not recursive and
// control() takes it, so nothing that reads a control, such as injected() or scriptedChannels(),
// may be called with it held.
std::mutex g_mutex;
std::map<std::string, std::string> g_controls; // set while running; wins over the environment
std::atomic<int> g_contexts{0};
std::atomic<int> g_inputs{0};
std::atomic<int> g_startInputs{0};
std::atomic<int> g_discoveries{0};
std::atomic<int> g_peakInputs{0};
std::atomic<int> g_frames{0};
// Keyed by device and channel and kept apart from the contexts, so a test can still read a record
// after its context is destroyed.
std::map<std::pair<long long, unsigned>, FakeDeckLinkOutputRecord> g_outputs;

// A value set while running wins even when it is empty; only erasing the key brings the
// environment back. The text is returned as a copy, so it stays valid after the lock is gone.
std::string control(const char* key, const char* variable)
{
    std::lock_guard lock(g_mutex);
    const auto it = g_controls.find(key);
    return it != g_controls.end() ? it->second : env(variable);
}

// "slot=code:text;slot=code" : the slot's calls return code (and the text).
bool injected(const char* slot, char* error, std::uint32_t capacity, std::int32_t* code)
{
    // Read anew on every call, so failures can be switched on and off while running. With
    // "sendVideo=4:cable out;sendAudio", sendVideo returns 4 and that text, sendAudio returns 1
    // and leaves the text alone. The first rule for a slot wins. A code of 0 makes the call report
    // success without doing its work.
    for (const std::string& rule : split(control("fail", "KELMAR_FAKE_DECKLINK_FAIL"), ';')) {
        const auto eq = rule.find('=');
        if (rule.substr(0, eq) != slot)
            continue;
        const std::string rest = eq == std::string::npos ? "1" : rule.substr(eq + 1);
        const auto colon = rest.find(':');
        *code = std::atoi(rest.substr(0, colon).c_str());
        if (colon != std::string::npos)
            std::strncpy(error, rest.c_str() + colon + 1, capacity - 1);
        return true;
    }
    return false;
}

// Leaves the calling function with the injected code. It expects parameters named error and
// capacity, where capacity is the size of the text, and takes g_mutex for a moment, so it goes
// before any lock.
#define FAIL_IF_INJECTED(slot)                                                                                         \
    do {                                                                                                               \
        std::int32_t code = 0;                                                                                         \
        if (injected(slot, error, capacity, &code))                                                                    \
            return code;                                                                                               \
    } while (0)

struct Mode {
    unsigned id;
    int width;
    int height;
    std::string name;
};
// One scripted entry. The size is what enumerateChannels writes into the record, which lets a
// script present a record of the wrong size.
struct Channel {
    unsigned direction;
    long long device;
    unsigned channel;
    unsigned connection;
    std::string name;
    bool modesFail = false;
    std::vector<Mode> modes;
    unsigned usable = 1;
    unsigned size = 288;
};

// Entries read kind:device:channel:connection:name:modes, with modes as id=WxH=name joined by "+".
// "out:1:2:1:Card A:10=320x180=180p 50" is output channel 2 of device 1 with one mode, id 10. The
// script is parsed on every call, so a change made while running shows at the next one.
std::vector<Channel> scriptedChannels()
{
    std::string script = control("channels", "KELMAR_FAKE_DECKLINK_CHANNELS");
    // Empty means the default hardware, which is why a list without channels needs the word
    // "none".
    if (script.empty())
        script = kDefaultChannels;
    if (script == "none")
        return {};
    std::vector<Channel> channels;
    for (const std::string& entry : split(script, ';')) {
        // Cut by hand instead of with split(), which would drop an empty field and shift those
        // after it.
        std::vector<std::string> f;
        std::string field;
        std::istringstream stream(entry);
        while (std::getline(stream, field, ':'))
            f.push_back(field);
        // An entry without a name field is left out; the modes are optional.
        if (f.size() < 5)
            continue;
        Channel c;
        const std::string kind = f[0];
        // Tests the start only, so "in-unusable" is still an input. Any other kind counts as an
        // output.
        c.direction = kind.rfind("in", 0) == 0 ? 1 : 2;
        if (kind.find("-unusable") != std::string::npos)
            c.usable = 0;
        if (kind.find("-badsize") != std::string::npos)
            c.size = 280;
        c.device = std::atoll(f[1].c_str());
        c.channel = unsigned(std::atoll(f[2].c_str()));
        c.connection = unsigned(std::atoll(f[3].c_str()));
        // LONG stands for a name of 256 characters, to try the limit of the name field.
        c.name = f[4] == "LONG" ? std::string(256, 'N') : f[4];
        if (f.size() > 5) {
            // The "!" makes the mode query fail. It also passes through the loop below, where it
            // has too few parts to become a mode.
            if (f[5] == "!")
                c.modesFail = true;
            for (const std::string& m : split(f[5], '+')) {
                const auto parts = split(m, '=');
                if (parts.size() < 3)
                    continue;
                Mode mode{unsigned(std::atoll(parts[0].c_str())), 0, 0, parts[2]};
                // Width and height stay 0 when the text does not have the form WxH.
                std::sscanf(parts[1].c_str(), "%dx%d", &mode.width, &mode.height);
                c.modes.push_back(mode);
            }
        }
        channels.push_back(c);
    }
    return channels;
}

// What one handle given to the program points to. It owns the picture and sound memory that input
// frames point into, so a frame's pointers hold until the next read with that memory or until the
// context is destroyed.
struct Context {
    // input
    bool inputRunning = false;
    std::map<std::string, std::string> input;
    std::vector<unsigned char> video;
    std::vector<std::int32_t> audio;
    long long frameIndex = 0;
    std::chrono::steady_clock::time_point nextFrame;
    // Counted in units of 100 ns, as a 20 ms interval adds 200000; the clock therefore starts at
    // 100 s.
    long long deviceTime = 1'000'000'000LL;
    // output
    bool outputRunning = false;
    long long device = 0;
    unsigned channel = 0;
};

// "delay:500" creates the context after half a second, "fail:text" fails with that text, and
// "fail-empty" fails without any. The count of contexts goes up only on success.
std::int32_t createContext(void** out, char* error, std::uint32_t capacity)
{
    const std::string mode = control("context", "KELMAR_FAKE_DECKLINK_CONTEXT");
    if (mode == "fail-empty")
        return 1;
    if (mode.rfind("delay:", 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(mode.c_str() + 6)));
    if (mode.rfind("fail:", 0) == 0) {
        std::strncpy(error, mode.c_str() + 5, capacity - 1);
        return 1;
    }
    *out = new Context;
    ++g_contexts;
    return 0;
}

std::int32_t destroyContext(void* context, char*, std::uint32_t)
{
    delete static_cast<Context*>(context);
    --g_contexts;
    return 0;
}

// Reports one device whatever the channel script says, and does not write to the record array.
std::int32_t enumerateDevices(void*, DeckLinkDeviceRecord*, std::uint32_t, std::uint32_t* count, char* error,
                              std::uint32_t capacity)
{
    FAIL_IF_INJECTED("enumerateDevices");
    *count = 1;
    return 0;
}

std::int32_t enumerateChannels(void*, DeckLinkChannelRecord* records, std::uint32_t capacity, std::uint32_t* count,
                               char* error, std::uint32_t errorCapacity)
{
    {
        // Written out because capacity is the number of records here; the macro would take it for
        // the size of the error text.
        std::int32_t code = 0;
        if (injected("enumerateChannels", error, errorCapacity, &code))
            return code;
    }
    // Counted after the injected failure, so a discovery that fails on purpose does not show in
    // the count.
    ++g_discoveries;
    // Reports the scripted count with success but fills no record, so the caller has to check the
    // count against its own capacity.
    const std::string overflow = control("count", "KELMAR_FAKE_DECKLINK_CHANNEL_COUNT");
    if (!overflow.empty()) {
        *count = std::uint32_t(std::atoll(overflow.c_str()));
        std::strncpy(error, "too many channels", errorCapacity - 1);
        return 0;
    }
    const std::vector<Channel> channels = scriptedChannels();
    std::uint32_t n = 0;
    for (const Channel& c : channels) {
        if (n >= capacity)
            break;
        DeckLinkChannelRecord& r = records[n];
        r.size = c.size;
        // The key is the channel's position plus 100, which enumerateDisplayModes turns back. It
        // fits only while the script stays the same between the two calls.
        r.channelKey = n + 100;
        r.direction = c.direction;
        r.connection = c.connection;
        r.device = c.device;
        r.channel = c.channel;
        r.usable = c.usable;
        // Copies no terminating zero, so a name as long as the field fills it to the last byte. A
        // longer name is cut.
        std::memcpy(r.name, c.name.data(), std::min<size_t>(c.name.size(), sizeof r.name));
        ++n;
    }
    *count = n;
    return 0;
}

std::int32_t enumerateDisplayModes(void*, std::uint32_t key, std::uint32_t, DeckLinkModeRecord* records,
                                   std::uint32_t capacity, std::uint32_t* count, char* error, std::uint32_t errorCapacity)
{
    const std::vector<Channel> channels = scriptedChannels();
    // Key 102 means the third channel. Keys below 100 are refused before the subtraction, which
    // would wrap around.
    if (key < 100 || key - 100 >= channels.size())
        return 1;
    const Channel& c = channels[key - 100];
    if (c.modesFail) {
        std::strncpy(error, "modes unavailable", errorCapacity - 1);
        return 3;
    }
    std::uint32_t n = 0;
    for (const Mode& m : c.modes) {
        if (n >= capacity)
            break;
        DeckLinkModeRecord& r = records[n++];
        r.size = 168;
        r.modeId = m.id;
        r.width = m.width;
        r.height = m.height;
        std::strncpy(r.name, m.name.c_str(), sizeof r.name - 1);
    }
    *count = n;
    return 0;
}

// The options are read here once, so a change to "input" takes effect at the next start. Frame
// index and device time are not reset; a second start on the same context carries on from them.
std::int32_t startInput(void* context, const DeckLinkSourceAddress* address, char* error, std::uint32_t capacity)
{
    FAIL_IF_INJECTED("startInput");
    auto* c = static_cast<Context*>(context);
    ++g_startInputs;
    c->inputRunning = true;
    c->input = keyValues(control("input", "KELMAR_FAKE_DECKLINK_INPUT"));
    c->device = address->device;
    c->channel = address->channel;
    // The first frame is due at once.
    c->nextFrame = std::chrono::steady_clock::now();
    const int running = ++g_inputs;
    int peak = g_peakInputs;
    // Raises the peak without a lock. A failed exchange reloads it: with 3 running and a peak of
    // 2, another thread may store 4 first, and the loop then ends because 3 is no longer more.
    while (running > peak && !g_peakInputs.compare_exchange_weak(peak, running)) {
    }
    return 0;
}

// Options: format=bgra|uyvy, width, height, rowbytes, size (video size as declared), field=upper|lower,
// audio=<frames per call>, video=0 (audio only), nosignal, stall=<frames before none arrive>,
// back=<frame at which time goes back>, interval=<ms between frames>, fail=<frame that fails>.
std::int32_t readInputFrame(void* context, DeckLinkInputFrame* frame, std::uint32_t wait, char* error,
                            std::uint32_t capacity)
{
    FAIL_IF_INJECTED("readInputFrame");
    auto* c = static_cast<Context*>(context);
    const auto& o = c->input;
    const auto now = std::chrono::steady_clock::now();
    const auto bound = now + std::chrono::milliseconds(wait);
    // Waits the full time, as a silent device would, then returns success with only the flag set.
    if (number(o, "nosignal", 0)) {
        std::this_thread::sleep_until(bound);
        frame->noSignal = 1;
        return 0;
    }
    // stall=5 delivers frames 0 to 4; after that each call waits its time out and returns 0 with
    // the frame untouched. The same happens when the next frame is due later than the caller will
    // wait.
    const long long stall = number(o, "stall", -1);
    if ((stall >= 0 && c->frameIndex >= stall) || c->nextFrame > bound) {
        std::this_thread::sleep_until(bound);
        return 0;
    }
    std::this_thread::sleep_until(c->nextFrame);
    const long long interval = number(o, "interval", 20);
    // Counted from the last due time and not from now, so a caller that fell behind gets the next
    // frames at once and the average rate holds.
    c->nextFrame += std::chrono::milliseconds(interval);
    // Returns before the frame index moves on, so later reads keep failing at the same frame.
    if (number(o, "fail", -1) == c->frameIndex) {
        std::strncpy(error, "input lost", capacity - 1);
        return 5;
    }
    // The time drops from 1000000000 or more to 1000 and runs on from there, so it goes backwards
    // once.
    if (number(o, "back", -1) == c->frameIndex)
        c->deviceTime = 1000;
    const long long duration = interval * 10'000;
    if (number(o, "video", 1)) {
        const bool uyvy = o.count("format") && o.at("format") == "uyvy";
        const std::uint32_t width = std::uint32_t(number(o, "width", 320));
        const std::uint32_t height = std::uint32_t(number(o, "height", 180));
        const std::uint32_t row = std::uint32_t(number(o, "rowbytes", width * (uyvy ? 2 : 4)));
        // The declared size can be scripted to disagree with row bytes times height.
        const std::uint64_t size = std::uint64_t(number(o, "size", (long long)(row) * height));
        const std::uint64_t line = std::uint64_t(width) * (uyvy ? 2 : 4);
        // Large enough for the declared size and for the longer of row and line, so a scripted
        // size or row length that is too small or too large still stays inside the memory. Padding
        // keeps 0xEE, which no picture byte can have: 320x180 BGRA with rowbytes=1300 ends each
        // row in 20 such bytes.
        c->video.assign(std::max<std::uint64_t>(size, std::uint64_t(std::max<std::uint64_t>(row, line)) * height), 0xEE);
        // Each picture is filled with its frame index modulo 128, so frame 130 is all 2 and
        // neighbouring frames differ.
        for (std::uint32_t y = 0; y < height; ++y)
            std::memset(c->video.data() + std::uint64_t(y) * row, int(c->frameIndex & 0x7f), width * (uyvy ? 2 : 4));
        frame->pixelFormat = uyvy ? 2 : 1;
        frame->width = width;
        frame->height = height;
        frame->rowBytes = row;
        frame->videoSize = std::uint32_t(size);
        // Points into the context's buffer, which the next picture overwrites.
        frame->video = c->video.data();
        frame->videoTime = c->deviceTime;
        frame->videoDuration = duration;
        frame->frameDuration = std::uint32_t(interval);
        frame->timeScale = 1000;
        const std::string field = o.count("field") ? o.at("field") : "";
        frame->fieldDominance = field == "upper" ? 0x75707072u : field == "lower" ? 0x6C6F7772u : 0u;
    }
    // Two 32-bit samples per audio frame: audio=960 makes 1920 values. The time is that of the
    // picture made in the same call.
    const long long audioFrames = number(o, "audio", 0);
    if (audioFrames > 0) {
        c->audio.assign(size_t(audioFrames) * 2, 0x01020304);
        frame->audio = c->audio.data();
        frame->audioFrames = std::uint32_t(audioFrames);
        frame->audioTime = c->deviceTime;
    }
    // Moves on for frames without a picture too, so audio-only input keeps the same timeline.
    c->deviceTime += duration;
    ++c->frameIndex;
    ++g_frames;
    return 0;
}

std::int32_t stopInput(void* context, char*, std::uint32_t)
{
    auto* c = static_cast<Context*>(context);
    // Only a running input lowers the count, so a second stop leaves it alone.
    if (c->inputRunning)
        --g_inputs;
    c->inputRunning = false;
    return 0;
}

// The caller holds g_mutex. A channel without a record gets a zeroed one.
FakeDeckLinkOutputRecord& recordOf(Context* c)
{
    return g_outputs[{c->device, c->channel}];
}

std::int32_t beginOutput(Context* c, const DeckLinkSourceAddress* address, int how)
{
    // Device and channel are stored first, because recordOf finds the record by them.
    c->device = address->device;
    c->channel = address->channel;
    c->outputRunning = true;
    std::lock_guard lock(g_mutex);
    FakeDeckLinkOutputRecord& r = recordOf(c);
    // Starting again clears the record but keeps when the output before it stopped, so a test can
    // compare that with startedAt.
    const std::int64_t stoppedAt = r.stoppedAt;
    r = FakeDeckLinkOutputRecord{};
    r.stoppedAt = stoppedAt;
    r.startedAt = steadyNs();
    r.started = how;
    r.running = 1;
    r.mode = std::int32_t(address->mode);
    r.connection = std::int32_t(address->connection);
    r.startTime = address->startTime;
    return 0;
}

std::int32_t startOutput(void* context, const DeckLinkSourceAddress* address, char* error, std::uint32_t capacity)
{
    FAIL_IF_INJECTED("startOutput");
    return beginOutput(static_cast<Context*>(context), address, 1);
}

std::int32_t sendVideo(void* context, const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height,
                       std::int64_t, char* error, std::uint32_t capacity)
{
    FAIL_IF_INJECTED("sendVideo");
    auto* c = static_cast<Context*>(context);
    std::lock_guard lock(g_mutex);
    FakeDeckLinkOutputRecord& r = recordOf(c);
    ++r.frames;
    r.width = std::int32_t(width);
    r.height = std::int32_t(height);
    std::memcpy(r.firstPixel, bgra, 4);
    // The rows are taken to be packed, four bytes a pixel. For 1920x1080 the centre lies at (540 *
    // 1920 + 960) * 4 = 4151040.
    std::memcpy(r.centrePixel, bgra + (std::uint64_t(height / 2) * width + width / 2) * 4, 4);
    return 0;
}

std::int32_t sendAudio(void* context, const float*, std::uint32_t frames, std::int64_t, char* error,
                       std::uint32_t capacity)
{
    FAIL_IF_INJECTED("sendAudio");
    auto* c = static_cast<Context*>(context);
    std::lock_guard lock(g_mutex);
    FakeDeckLinkOutputRecord& r = recordOf(c);
    // Adds up sample frames while audioCalls counts the deliveries, so a test can see both the
    // amount and its division.
    r.audioFrames += frames;
    ++r.audioCalls;
    return 0;
}

std::int32_t checkOutput(void* context, char* error, std::uint32_t capacity)
{
    // No lock is held in this function: the channel list below reads a control, which takes the
    // mutex itself.
    FAIL_IF_INJECTED("checkOutput");
    auto* c = static_cast<Context*>(context);
    // A channel gone from the hardware list is a disconnected output.
    for (const Channel& channel : scriptedChannels())
        if (channel.device == c->device && channel.channel == c->channel)
            return 0;
    std::strncpy(error, "output channel gone", capacity - 1);
    return 4;
}

std::int32_t stopOutput(void* context, char*, std::uint32_t)
{
    auto* c = static_cast<Context*>(context);
    // Without this check, stopping an output that never started would create a record, and a
    // second stop would move stoppedAt.
    if (c->outputRunning) {
        std::lock_guard lock(g_mutex);
        recordOf(c).running = 0;
        recordOf(c).stoppedAt = steadyNs();
    }
    c->outputRunning = false;
    return 0;
}

std::int32_t startScheduledOutput(void* context, const DeckLinkSourceAddress* address, std::int64_t start, char* error,
                                  std::uint32_t capacity)
{
    FAIL_IF_INJECTED("startScheduledOutput");
    // The address is const, so the start time goes into a copy; from there beginOutput puts it
    // into the record.
    DeckLinkSourceAddress scheduled = *address;
    scheduled.startTime = start;
    return beginOutput(static_cast<Context*>(context), &scheduled, 2);
}

std::int32_t startSynchronizedPlayback(void* const* contexts, std::uint32_t count, char* error, std::uint32_t capacity)
{
    FAIL_IF_INJECTED("startSynchronizedPlayback");
    // Has to follow the start of each output, since beginOutput clears the record and this mark
    // with it.
    std::lock_guard lock(g_mutex);
    for (std::uint32_t i = 0; i < count; ++i)
        recordOf(static_cast<Context*>(contexts[i])).synchronized = 1;
    return 0;
}

// The table variant: "" the test add-on; "regular" the regular id without the test bit;
// "media-test-bit" the regular id with the test bit only in the media table; "refused" bit 0 set;
// "media-id" a media id one byte off; "short-media" a media table too small; "null-slot" a media
// slot missing; "no-output", "output-flags", "output-id" an output table absent or not matching.
std::string variant()
{
    return env("KELMAR_FAKE_DECKLINK_TABLE");
}

// The entry points return pointers to these, so the tables live as long as the library. A later
// call rewrites them in place, which also changes what an earlier caller sees.
DeckLinkAddonApi g_api;
DeckLinkMediaApi g_media;
DeckLinkOutputApi g_output;

} // namespace

extern "C" {

__attribute__((visibility("default"))) const DeckLinkAddonApi* kelmar_decklink_get_api(std::uint32_t version)
{
    if (version != 1)
        return nullptr;
    const std::string v = variant();
    // "media-test-bit" counts as regular here and leaves the flags at 0; its test bit appears only
    // in the media table.
    const bool regular = v == "regular" || v == "media-test-bit";
    g_api = DeckLinkAddonApi{1, 56, regular ? 0u : 2u, 0, regular ? kDeckLinkAddonId : kDeckLinkTestAddonId,
                             createContext, destroyContext, enumerateDevices, enumerateDisplayModes};
    // Turns the flags from 2 into 3.
    if (v == "refused")
        g_api.flags |= 1;
    return &g_api;
}

__attribute__((visibility("default"))) const DeckLinkMediaApi* kelmar_decklink_get_media_api(std::uint32_t version)
{
    if (version != 1)
        return nullptr;
    const std::string v = variant();
    const bool regular = v == "regular" || v == "media-test-bit";
    // Flags are 0 only for "regular"; "media-test-bit" keeps the regular id but gets 2.
    g_media = DeckLinkMediaApi{1, 96, regular && v != "media-test-bit" ? 0u : 2u, 0,
                               regular ? kDeckLinkAddonId : kDeckLinkTestAddonId, enumerateChannels, startInput,
                               readInputFrame, stopInput, startOutput, sendVideo, sendAudio, checkOutput, stopOutput};
    if (v == "media-id")
        g_media.addonId = "kelmar-decklink-test-addoN";
    // 8 bytes less than the 96 of the full table.
    if (v == "short-media")
        g_media.structSize = 88;
    if (v == "null-slot")
        g_media.checkOutput = nullptr;
    if (v == "refused")
        g_media.flags |= 1;
    return &g_media;
}

__attribute__((visibility("default"))) const DeckLinkOutputApi* kelmar_decklink_get_output_api(std::uint32_t version)
{
    const std::string v = variant();
    if (version != 1 || v == "no-output")
        return nullptr;
    // Takes flags and id from the media table, so that table has to be asked for first; before
    // that both are still zero. A "refused" bit set there carries over too.
    g_output = DeckLinkOutputApi{1, 40, g_media.flags, 0, g_media.addonId, startScheduledOutput,
                                 startSynchronizedPlayback};
    // Flips a bit the media table does not have, 2 becoming 6, so the two tables disagree.
    if (v == "output-flags")
        g_output.flags ^= 4;
    if (v == "output-id")
        g_output.addonId = "other";
    return &g_output;
}

__attribute__((visibility("default"))) void kelmar_fake_decklink_set(const char* key, const char* value)
{
    // The change applies to the next call that reads the control; an input already running keeps
    // the options it started with.
    std::lock_guard lock(g_mutex);
    if (value)
        g_controls[key] = value;
    else
        g_controls.erase(key);
}

// "contexts" alive, "inputs" running, "peakInputs" most at once, "startInput" calls, "discoveries",
// "frames" made.
__attribute__((visibility("default"))) int kelmar_fake_decklink_count(const char* what)
{
    // An unknown name gives -1, which no real count does.
    const std::string w = what;
    if (w == "contexts")
        return g_contexts;
    if (w == "inputs")
        return g_inputs;
    if (w == "startInput")
        return g_startInputs;
    if (w == "discoveries")
        return g_discoveries;
    if (w == "peakInputs")
        return g_peakInputs;
    if (w == "frames")
        return g_frames;
    return -1;
}

__attribute__((visibility("default"))) int kelmar_fake_decklink_output(std::int64_t device, std::uint32_t channel,
                                                                       FakeDeckLinkOutputRecord* out)
{
    std::lock_guard lock(g_mutex);
    // Returns 0 and leaves the caller's record untouched when the channel has none.
    const auto it = g_outputs.find({device, channel});
    if (it == g_outputs.end())
        return 0;
    *out = it->second;
    return 1;
}

__attribute__((visibility("default"))) void kelmar_fake_decklink_reset_outputs()
{
    std::lock_guard lock(g_mutex);
    g_outputs.clear();
    // The peak falls to the inputs running now and not to 0, as some may still be open. The totals
    // of starts, discoveries and frames go on, so a test has to compare them with an earlier
    // reading.
    g_peakInputs = g_inputs.load();
}

} // extern "C"
