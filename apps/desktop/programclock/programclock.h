#pragma once

#include <cstdint>

namespace kelmar {

// The program output clock in 100-ns units: the UTC wall-clock time read at the first call in the
// process, advanced by the steady clock since, so stamps never jump with clock adjustments. There
// is one per process: the PROGRAM sound, the compositor's frames and every output stamp with it.
std::uint64_t networkVideoTimestampNow();

} // namespace kelmar
