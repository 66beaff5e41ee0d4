#pragma once

#include <cstdint>
#include <functional>

namespace kelmar::platform {

// What a helper program runs under, set in the child between fork and exec: it dies with this
// process, it does not start at all when this process is already gone, and its data segment is
// capped. Any step that fails ends the child with code 126 before the program runs.
struct ChildProcessLimits {
    std::uint64_t dataBytes = 256ull * 1024 * 1024;
};

inline constexpr int kChildLimitsFailedExitCode = 126;

// A modifier for QProcess::setChildProcessModifier, made in the parent (it notes the parent's id).
std::function<void()> childProcessLimitsModifier(const ChildProcessLimits& limits = {});

} // namespace kelmar::platform
