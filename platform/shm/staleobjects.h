#pragma once

#include <string>
#include <vector>

namespace kelmar::platform {

// Names of shared objects that say which process made them, so that a later start can tell the
// objects of a controller that died (nobody unlinks them) from those of one still running.

// stem + "-pid<this process>-" + unique, e.g. "/KELMAR-EDIT-PFL-pid4242-<uuid>".
std::string processTaggedName(const std::string& stem, const std::string& unique);
// The creating process in a tagged name ("sem." and the leading slash allowed); 0 when untagged.
long long taggedNameProcess(const std::string& name);

// Removes this user's tagged objects under folder (the shared memory folder by default) whose
// name starts with one of the prefixes and whose process no longer runs; returns their names.
std::vector<std::string> removeStaleTaggedObjects(const std::vector<std::string>& prefixes,
                                                  const std::string& folder = "/dev/shm");

} // namespace kelmar::platform
