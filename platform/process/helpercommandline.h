#pragma once

#include <QCommandLineOption>
#include <QList>

#include <optional>

namespace kelmar::platform {

// The front of every helper program's command line, run before anything needs a display, a peer
// or a file. The parser knows the program's options besides -h/--help and -v/--version:
// --help writes the usage and --version the program's name and version on the standard output
// (exit 0); an option it does not know writes the parser's error and the usage on the standard
// error (exit 2). Returns the exit code when the run ends here; nothing when the program goes on,
// still checking the arguments (an option without its value among them) against its own forms.
struct HelperCommandLine {
    // "Usage: <program> <form>..." lines and a line on what the program does.
    const char* usage = "";
    QList<QCommandLineOption> options;
    // For programs whose forms start with a positional argument: what follows the first one is
    // positional too, so a value such as "-5" reaches the program's own checks.
    bool positionalAfterFirst = false;
};

std::optional<int> answerHelperCommandLine(const HelperCommandLine& commandLine, int argc, char** argv);

} // namespace kelmar::platform
