#pragma once

#include <cstdint>

// Wall-clock time in 100-ns units: the UTC time at the first call, advanced by the steady clock,
// so frame times never jump with clock adjustments.
std::uint64_t networkVideoTimestampNow();
