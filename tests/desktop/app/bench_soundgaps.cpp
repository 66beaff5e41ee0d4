// Benchmark helper, not a test: reads 48 kHz interleaved stereo float32 from stdin (a sink's monitor,
// from parec) as it comes and writes one line per gap, a run of near silence of at least the given
// ms between two sounds, then a summary line when the input ends. The show soak uses it to hear its
// whole run without keeping the recording.
//   bench_soundgaps [minimum gap in ms, 2]

#include "support/sinkmonitor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    constexpr std::int64_t kRate = 48000;
    const int minMs = argc > 1 ? std::atoi(argv[1]) : 2;
    if (minMs <= 0) {
        std::fprintf(stderr, "usage: %s [minimum gap in ms, above 0]\n", argv[0]);
        return 2;
    }
    std::vector<float> block(2 * 4800);
    std::int64_t frame = 0, firstSound = -1, silentSince = -1;
    std::int64_t gaps = 0, silentMs = 0, longestMs = 0;
    std::size_t got = 0;
    while ((got = std::fread(block.data(), sizeof(float) * 2, block.size() / 2, stdin)) > 0) {
        for (std::size_t i = 0; i < got; ++i, ++frame) {
            // What counts as sound is what the suites' recordings count.
            if (!kelmar::test::soundAt(block.data(), qsizetype(i))) {
                if (silentSince < 0)
                    silentSince = frame;
                continue;
            }
            if (firstSound < 0) {
                firstSound = frame;
            } else if (silentSince >= 0 && (frame - silentSince) * 1000 >= minMs * kRate) {
                const std::int64_t ms = (frame - silentSince) * 1000 / kRate;
                std::printf("gap at %.3f s: %lld ms\n", double(silentSince - firstSound) / kRate, (long long)ms);
                std::fflush(stdout);
                ++gaps;
                silentMs += ms;
                longestMs = ms > longestMs ? ms : longestMs;
            }
            silentSince = -1;
        }
    }
    const double heardS = firstSound < 0 ? 0.0 : double(frame - firstSound) / kRate;
    std::printf("sound: %.1f s heard, %lld gaps of %d ms or more, %lld ms in all, the longest %lld ms\n", heardS,
                (long long)gaps, minMs, (long long)silentMs, (long long)longestMs);
    return 0;
}
