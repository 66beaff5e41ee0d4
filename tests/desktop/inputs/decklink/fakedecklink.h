#pragma once

// What the tests and the stand-in DeckLink add-on share: its controls and what it records.
#include <cstdint>

extern "C" {

// The last output started on one device channel.
struct FakeDeckLinkOutputRecord {
    std::int32_t started;      // 0 never, 1 plain start, 2 scheduled start
    std::int32_t running;
    std::int32_t synchronized; // part of a synchronized pair
    std::int32_t frames;
    std::int32_t width;        // of the last frame
    std::int32_t height;
    std::uint8_t firstPixel[4];
    std::uint8_t centrePixel[4];
    std::int64_t audioFrames;
    std::int32_t audioCalls;
    std::int32_t mode;
    std::int32_t connection;
    std::int32_t reserved;
    std::int64_t startTime;    // as the program gave it
    std::int64_t startedAt;    // steady clock, ns
    std::int64_t stoppedAt;    // of the output before, steady clock, ns; 0 none
};

typedef void (*FakeDeckLinkSet)(const char* key, const char* value);
typedef int (*FakeDeckLinkCount)(const char* what);
typedef int (*FakeDeckLinkOutput)(std::int64_t device, std::uint32_t channel, FakeDeckLinkOutputRecord* out);

} // extern "C"
