#pragma once

namespace kelmar::test {

// On SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT the faulting thread's own frames go to stderr first,
// then the test framework's handler (which lists every thread) runs as before. A CI log that is cut
// short still names where the fault was. Call it once the test framework has started the tests.
void traceCrashingThread();

} // namespace kelmar::test
