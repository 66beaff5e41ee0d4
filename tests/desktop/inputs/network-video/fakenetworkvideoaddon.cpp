// A stand-in network video add-on for the tests: an in-process loopback. A sender publishes under
// "HOST (name)"; receivers of that name get copies of what it sends. Environment variables, read
// at every call of the entry point, choose table variants, failures and scripted sources.
#include "inputs/network-video/networkvideoaddon.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

using namespace kelmar;

namespace {

// Implements the add-on's function table in memory. The entry point reads the environment into
// g_options and hands out a table, and each context keeps its own copy of those options. Sending
// copies a frame into the queue of each receiver with the matching full name and media type, then
// wakes waiting captures; captureFrames takes the queues and passes the copies to the callbacks.
// One mutex guards the sender and receiver lists and the receivers' queues, while the counters the
// tests read are atomics. The lists are global, so separate contexts in one process see each
// other's senders.
struct Options {
    std::string host;
    std::string sources;      // '|' separated
    std::string context;      // "", "fail-empty", "fail-full", "fail:<text>"
    bool findFails = false;
    std::string senderFails;  // a sender name that cannot be created
};

// An unset variable and an empty one give the same result, because a std::string must not be built
// from a null pointer.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The copied frame still carries the sender's pixel pointer, which may be stale by the time it is
// captured. captureFrames points it at the pixels held here before handing it out.
struct VideoCopy {
    NetworkVideoVideoFrame frame{};
    std::vector<unsigned char> pixels;
};
struct AudioCopy {
    NetworkVideoAudioFrame frame{};
    std::vector<float> samples;
};

// A copy, not a reference: a later call of the entry point changes g_options but not the contexts
// that already exist.
struct Context {
    Options options;
};
struct Sender {
    std::string fullName;
};
// The audio flag decides which of the two queues gets filled. Once set, lost stays set, but frames
// still queued are delivered before the loss is reported.
struct Receiver {
    std::string source;
    bool audio = false;
    bool lost = false;
    std::deque<VideoCopy> video;
    std::deque<AudioCopy> sound;
};

std::mutex g_mutex;
// Shared by all receivers, so a wake-up may be meant for another one; each capture checks its own
// state again.
std::condition_variable g_wake;
// The lists do not own their entries; the destroy functions unlink and then delete them.
std::list<Sender*> g_senders;
std::list<Receiver*> g_receivers;
std::atomic<int> g_contexts{0};
std::atomic<int> g_liveSenders{0};
std::atomic<int> g_createdSenders{0};
std::atomic<int> g_findCalls{0};
std::atomic<int> g_loads{0};
Options g_options;

void* createContext(char* buffer, std::uint32_t size)
{
    const std::string mode = g_options.context;
    // The buffer is left as the caller prepared it, so the caller's own initial contents are what
    // it reads back.
    if (mode == "fail-empty")
        return nullptr;
    if (mode == "fail-full") {
        // Fills the buffer to its last byte, so there is no terminating NUL for the caller to
        // find.
        std::memset(buffer, 'x', size);
        return nullptr;
    }
    if (mode.rfind("fail:", 0) == 0) {
        // Skips the five characters of "fail:" and copies the rest. strncpy pads a shorter text
        // with zeros.
        std::strncpy(buffer, mode.c_str() + 5, size - 1);
        return nullptr;
    }
    ++g_contexts;
    return new Context{g_options};
}

void destroyContext(void* context)
{
    --g_contexts;
    delete static_cast<Context*>(context);
}

std::int32_t findSources(void* context, NetworkVideoSourceCallback callback, void* user)
{
    ++g_findCalls;
    const Options& options = static_cast<Context*>(context)->options;
    if (options.findFails)
        return 0;
    std::vector<std::string> names;
    {
        // Names are copied under the lock and reported after it is released, so a callback may
        // call back into the add-on without deadlocking.
        std::lock_guard lock(g_mutex);
        for (const Sender* sender : g_senders)
            names.push_back(sender->fullName);
    }
    std::string rest = options.sources;
    // Splits at the bars: "A|B" gives A, then B. A trailing bar adds nothing, while "A||B" also
    // reports an empty name between the two.
    while (!rest.empty()) {
        const size_t bar = rest.find('|');
        names.push_back(rest.substr(0, bar));
        rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
    }
    for (const std::string& name : names)
        callback(user, name.c_str());
    return 1;
}

void* createSender(void* context, const char* name)
{
    const Options& options = static_cast<Context*>(context)->options;
    // The null check comes first because comparing a std::string with a null pointer is undefined.
    // A refused sender leaves the counters unchanged.
    if (!name || options.senderFails == name)
        return nullptr;
    auto* sender = new Sender{options.host + " (" + name + ")"};
    std::lock_guard lock(g_mutex);
    g_senders.push_back(sender);
    ++g_liveSenders;
    ++g_createdSenders;
    return sender;
}

void destroySender(void*, void* handle)
{
    auto* sender = static_cast<Sender*>(handle);
    {
        // The sender is unlinked under the lock before it is deleted, since findSources reads the
        // names of listed senders under the same lock.
        std::lock_guard lock(g_mutex);
        g_senders.remove(sender);
        for (Receiver* receiver : g_receivers)
            if (receiver->source == sender->fullName)
                receiver->lost = true;
        --g_liveSenders;
    }
    // Captures blocked on this source wake at once and can report the loss instead of waiting out
    // their timeout.
    g_wake.notify_all();
    delete sender;
}

const char* senderSourceName(void*, void* sender)
{
    // The text belongs to the sender and is gone after destroySender.
    return static_cast<Sender*>(sender)->fullName.c_str();
}

void sendVideo(void*, void* handle, const NetworkVideoVideoFrame* frame)
{
    auto* sender = static_cast<Sender*>(handle);
    {
        std::lock_guard lock(g_mutex);
        for (Receiver* receiver : g_receivers) {
            if (receiver->audio || receiver->source != sender->fullName)
                continue;
            VideoCopy copy;
            copy.frame = *frame;
            // A frame without pixels is still queued, and its receiver is handed a null pointer.
            // Otherwise stride times height bytes are copied, 7680 * 1080 = 8294400 for 1080p
            // BGRA, so the sender may reuse its memory on return.
            if (frame->pixels && frame->height > 0 && frame->lineStride > 0)
                copy.pixels.assign(frame->pixels, frame->pixels + size_t(frame->lineStride) * size_t(frame->height));
            receiver->video.push_back(std::move(copy));
        }
    }
    g_wake.notify_all();
}

void sendAudio(void*, void* handle, const NetworkVideoAudioFrame* frame)
{
    auto* sender = static_cast<Sender*>(handle);
    {
        std::lock_guard lock(g_mutex);
        for (Receiver* receiver : g_receivers) {
            if (!receiver->audio || receiver->source != sender->fullName)
                continue;
            AudioCopy copy;
            copy.frame = *frame;
            // The size is counted in floats over all channels: 2 channels of 480 samples give 960.
            if (frame->samples && frame->channels > 0 && frame->samplesPerChannel > 0)
                copy.samples.assign(frame->samples,
                                    frame->samples + size_t(frame->channels) * size_t(frame->samplesPerChannel));
            receiver->sound.push_back(std::move(copy));
        }
    }
    g_wake.notify_all();
}

void* createReceiver(void*, const char* sourceName, int audio)
{
    // A sender of this name need not exist yet. The receiver gets what is sent after it is listed.
    if (!sourceName || !*sourceName)
        return nullptr;
    auto* receiver = new Receiver;
    receiver->source = sourceName;
    receiver->audio = audio != 0;
    std::lock_guard lock(g_mutex);
    g_receivers.push_back(receiver);
    return receiver;
}

void destroyReceiver(void*, void* handle)
{
    auto* receiver = static_cast<Receiver*>(handle);
    {
        // Frames not yet captured are dropped with the receiver. No capture may still be running
        // on this handle, as it would go on using the deleted object.
        std::lock_guard lock(g_mutex);
        g_receivers.remove(receiver);
    }
    delete receiver;
}

std::int32_t captureFrames(void*, void* handle, int, NetworkVideoVideoCallback onVideo,
                           NetworkVideoAudioCallback onAudio, void* user, std::int32_t timeoutMs)
{
    auto* receiver = static_cast<Receiver*>(handle);
    std::deque<VideoCopy> video;
    std::deque<AudioCopy> sound;
    {
        std::unique_lock lock(g_mutex);
        // Returns at once when frames are queued or the source is lost, otherwise after timeoutMs.
        // The condition also absorbs spurious wake-ups.
        g_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return receiver->lost || !receiver->video.empty() || !receiver->sound.empty();
        });
        // Swapping empties the queues in one step, so the callbacks below run without the lock and
        // do not hold up senders.
        video.swap(receiver->video);
        sound.swap(receiver->sound);
        // Loss is reported only when nothing is left to deliver: with two frames queued this call
        // returns 2 and the next one -1. A plain timeout returns 0.
        if (receiver->lost && video.empty() && sound.empty())
            return -1;
    }
    for (VideoCopy& copy : video) {
        // The pixels live in a local copy, so the callback must take what it needs before it
        // returns.
        copy.frame.pixels = copy.pixels.empty() ? nullptr : copy.pixels.data();
        onVideo(user, &copy.frame);
    }
    for (AudioCopy& copy : sound) {
        copy.frame.samples = copy.samples.empty() ? nullptr : copy.samples.data();
        onAudio(user, &copy.frame);
    }
    return int(video.size() + sound.size());
}

// Room for a table larger than the interface's.
alignas(8) unsigned char g_table[256];

std::string localHost()
{
    char name[256] = {};
    // One byte less than the zeroed buffer is offered, so a truncated name still ends in NUL.
    gethostname(name, sizeof name - 1);
    return name;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const NetworkVideoAddonApi* kelmar_network_video_get_api(
    std::uint32_t version)
{
    // Counts refused calls too, as the version check comes after it.
    ++g_loads;
    if (version != 2)
        return nullptr;
    g_options.host = env("KELMAR_FAKE_NDI_HOST").empty() ? localHost() : env("KELMAR_FAKE_NDI_HOST");
    g_options.sources = env("KELMAR_FAKE_NDI_SOURCES");
    g_options.context = env("KELMAR_FAKE_NDI_CONTEXT");
    g_options.findFails = env("KELMAR_FAKE_NDI_FIND") == "fail";
    g_options.senderFails = env("KELMAR_FAKE_NDI_SENDER_FAIL");

    // Static because the table keeps a pointer to the id after this function has returned.
    static const char exactId[] = "kelmar-network-video-addon";
    static const char otherCaseId[] = "kelmar-network-Video-addon";
    // The size of 104 is 8 bytes for the two leading numbers plus 12 pointers of 8 bytes, the id
    // and eleven functions.
    NetworkVideoAddonApi api{2, 104, exactId, createContext, destroyContext, findSources, createSender,
                             destroySender, senderSourceName, sendVideo, sendAudio, createReceiver,
                             destroyReceiver, captureFrames};
    const std::string table = env("KELMAR_FAKE_NDI_TABLE");
    if (table == "null")
        return nullptr;
    if (table == "abi1")
        api.abiVersion = 1;
    else if (table == "abi3")
        api.abiVersion = 3;
    else if (table == "size103")
        api.structSize = 103;
    else if (table == "size200")
        api.structSize = 200;
    else if (table == "idcase")
        api.addonId = otherCaseId;
    else if (table == "nullid")
        api.addonId = nullptr;
    else if (table == "nocapture")
        api.captureFrames = nullptr;
    // Bytes past the copied table hold 0xEE rather than zero, so a caller reading beyond the known
    // fields would not see harmless nulls. Each call rewrites the same storage, which tables
    // handed out earlier share.
    std::memset(g_table, 0xEE, sizeof g_table);
    std::memcpy(g_table, &api, sizeof api);
    return reinterpret_cast<const NetworkVideoAddonApi*>(g_table);
}

// What the tests read back.
extern "C" __attribute__((visibility("default"))) int kelmar_fake_network_video_count(const char* what)
{
    const std::string name = what;
    if (name == "contexts")
        return g_contexts;
    if (name == "senders")
        return g_liveSenders;
    if (name == "created-senders")
        return g_createdSenders;
    if (name == "find")
        return g_findCalls;
    if (name == "loads")
        return g_loads;
    if (name == "receivers") {
        // The list size needs the lock; the other counts are atomics and do not.
        std::lock_guard lock(g_mutex);
        return int(g_receivers.size());
    }
    return -1;
}
