#pragma once

typedef struct _GstMessage GstMessage;

namespace kelmar {

// One stereo meter reading in dB (-60..+6) with the over flag (a raw peak at or above 0 dB).
struct LevelReading {
    double left = -60.0;
    double right = -60.0;
    bool over = false;

    bool operator==(const LevelReading& other) const = default;
};

// A "level" element message read as one reading: the first peak is left, the second right (a single
// peak stands for both); a non-finite peak counts as -60 dB. False for anything else.
bool readLevelMessage(GstMessage* message, LevelReading* reading);

} // namespace kelmar
