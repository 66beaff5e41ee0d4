// The MIDI callback's cost under the queue lock against an empty locked push. Not a test: prints
// nanoseconds per message and the ratio.
#include "operations/midicontrolinput.h"

#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

constexpr int kMessages = 1000;
constexpr int kRounds = 200;

// One call of perRound must handle exactly kMessages messages, since the elapsed time is divided
// by that number. The fastest round counts.
template <typename F>
double nanosecondsPerMessage(F&& perRound)
{
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        perRound();
        best = std::min(best, double(timer.nsecsElapsed()) / kMessages);
    }
    return best;
}

} // namespace

int main()
{
    using Queue = kelmar::MidiControlInput::InputQueue;
    auto queue = std::make_unique<Queue>();
    // Allocated once, before timing, and reused by each drain.
    auto snapshot = std::make_unique<Queue::Snapshot>();
    std::mutex mutex;
    volatile quint32 sink = 0;

    // An uncontended lock and one volatile store, the least a locked push could cost.
    const double baseline = nanosecondsPerMessage([&] {
        for (int i = 0; i < kMessages; ++i) {
            std::lock_guard lock(mutex);
            sink = quint32(i);
        }
    });
    // A fader on each of 16 channels, coalesced into slots.
    const double faders = nanosecondsPerMessage([&] {
        // For i = 17 the status byte is 0xB1, the controller 7 and the value 17, packed low byte
        // first as 0x1107B1.
        for (int i = 0; i < kMessages; ++i)
            queue->push(quint32(0xB0 | (i & 15)) | (7u << 8) | (quint32(i & 127) << 16));
        // Drained within the round, so messages don't pile up from round to round.
        queue->drain(*snapshot);
    });
    const double notes = nanosecondsPerMessage([&] {
        // Note-ons on the first channel at velocity 100; the note number runs through 0 to 127 and
        // repeats.
        for (int i = 0; i < kMessages; ++i)
            queue->push(0x90u | (quint32(i & 127) << 8) | (100u << 16));
        queue->drain(*snapshot);
    });
    std::printf("empty locked push:            %6.1f ns\n", baseline);
    std::printf("InputQueue::push, CC faders:  %6.1f ns  (%.1fx, drain included)\n", faders, faders / baseline);
    std::printf("InputQueue::push, notes:      %6.1f ns  (%.1fx, drain included)\n", notes, notes / baseline);
    return 0;
}
