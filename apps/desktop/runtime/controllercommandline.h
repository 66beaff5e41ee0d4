#pragma once

#include <QStringList>

#include <optional>

class QCommandLineParser;

namespace kelmar {

// The controller's options, with their help texts in the current language.
void addControllerOptions(QCommandLineParser& parser);

// The arguments without those the toolkit (-platform, -display, -style ...) and GStreamer
// (--gst-...) take for themselves before the controller's parser sees the rest.
QStringList controllerParserArguments(const QStringList& arguments);

// The controller's command line, checked before anything needs a display or writes a file:
// --help and --version are answered on the standard output (exit 0); an option the parser does
// not know, one without its value, or --portable for an installed program is reported with the
// usage on the standard error (exit 2). Nothing when the run goes on.
std::optional<int> answerControllerCommandLine(int argc, char** argv);

} // namespace kelmar
