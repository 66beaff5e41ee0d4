// A stand-in for the plug-in host program that follows the controller's protocol and misbehaves
// on request. Run mode: the "--class" value lists behaviours joined by '+' ("gain" halves the
// audio and is what any class does unless told otherwise; "noack", "nan-short", "hosterror",
// "neverready", "silent", "late", "slow", "editor-none", "latency64", "exit<N>"). Scan mode:
// the bundle folder's "result.json" becomes the result, a file "exit" holds the exit code, a
// file "hang" keeps the scan running. With KELMAR_FAKE_VST_LOG set, every request and scan is
// appended to that file.

#include "rt/threadpriority.h"
#include "shm/namedevent.h"
#include "shm/sharedmemory.h"
#include "shm/vstblock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace kelmar;

namespace {

void logLine(const std::string& line)
{
    if (const char* path = std::getenv("KELMAR_FAKE_VST_LOG")) {
        std::ofstream out(path, std::ios::app);
        out << line << '\n';
    }
}

bool exists(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

int scan(const std::string& bundle, const std::string& result)
{
    logLine("scan " + bundle);
    if (exists(bundle + "/hang"))
        std::this_thread::sleep_for(std::chrono::seconds(60));
    if (exists(bundle + "/result.json")) {
        std::ifstream in(bundle + "/result.json", std::ios::binary);
        std::ofstream out(result, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
    int code = 0;
    std::ifstream exitFile(bundle + "/exit");
    if (exitFile)
        exitFile >> code;
    return code;
}

std::set<std::string> behaviours(const std::string& classId)
{
    std::set<std::string> words;
    std::stringstream in(classId);
    std::string word;
    while (std::getline(in, word, '+'))
        words.insert(word);
    return words;
}

int run(const std::string& blockName, const std::string& classId, pid_t parent)
{
    const std::set<std::string> does = behaviours(classId);
    std::unique_ptr<platform::SharedMemory> memory;
    if (platform::SharedMemory::open(blockName, vstblock::kBlockSize, &memory) != platform::SharedMemory::OpenResult::Opened)
        return 3;
    std::string error;
    auto request = platform::NamedEvent::open(blockName + vstblock::kRequestSuffix, &error);
    auto response = platform::NamedEvent::open(blockName + vstblock::kResponseSuffix, &error);
    if (!request || !response)
        return 3;
    for (const std::string& word : does)
        if (word.rfind("exit", 0) == 0)
            return std::atoi(word.c_str() + 4);
    auto* block = static_cast<vstblock::Block*>(memory->data());
    if (does.count("latency64"))
        block->latencySamples.store(64);
    const bool silent = does.count("silent") != 0;
    if (!does.count("neverready")) {
        block->timing.hostActive.store(1);
        block->ready.store(1);
    }
    // Raised as the real host raises the thread that serves the blocks: the controller's audio
    // thread waits on each one, and a busy machine would keep a normal thread past the deadline.
    platform::raiseCurrentThreadPriority("plug-in host");
    auto lastBeat = std::chrono::steady_clock::now();
    for (;;) {
        if (parent > 0 && getppid() != parent)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        if (!silent && now - lastBeat > std::chrono::milliseconds(100)) {
            block->heartbeat.fetch_add(1);
            lastBeat = now;
        }
        if (block->editorRequest.exchange(0) != 0)
            block->editorStatus.store(does.count("editor-none") ? -1 : 1);
        if (request->wait(20) != platform::NamedEvent::Wait::Signalled)
            continue;
        const std::int64_t start = platform::monotonicNanoseconds();
        const std::uint64_t sequence = block->timing.sequence;
        const std::uint32_t frames = block->frames;
        logLine("request " + std::to_string(sequence) + " " + std::to_string(frames));
        if (does.count("late"))
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        if (does.count("slow"))
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        for (std::uint32_t i = 0; i < frames * 2; ++i)
            block->output[i] = block->input[i] * 0.5f;
        if (does.count("nan-short") && frames < vstblock::kMaxChunkFrames)
            block->output[frames * 2 - 1] = std::nanf("");
        if (does.count("hosterror"))
            block->hostError.store(1);
        block->timing.hostStart = start;
        block->timing.hostComplete = platform::monotonicNanoseconds();
        if (!does.count("noack"))
            block->timing.ackSequence.store(sequence);
        block->processedBlocks.fetch_add(1);
        response->signal();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--scan") == 0)
        return scan(argv[2], argv[4]);
    if (argc == 9 && std::strcmp(argv[1], "--run") == 0)
        return run(argv[2], argv[6], pid_t(std::atoll(argv[8])));
    std::fprintf(stderr, "usage\n");
    return 2;
}
