/*
 * Answers the help, version and unknown-option cases of a command line before the program does its
 * own work. The arguments are parsed against the two built-in options plus the caller's, and the
 * result is either an exit code or nothing, which tells the caller to carry on.
 */
#include "process/helpercommandline.h"

#include "kelmarversion.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace kelmar::platform {

namespace {

// Flushes even after a short write and reports both results, since buffered output may fail only
// when it reaches a full disk or closed pipe.
bool writeAll(std::FILE* stream, const QByteArray& text)
{
    const bool written = std::fwrite(text.constData(), 1, size_t(text.size()), stream) == size_t(text.size());
    return std::fflush(stream) == 0 && written;
}

} // namespace

std::optional<int> answerHelperCommandLine(const HelperCommandLine& commandLine, int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QString program = arguments.isEmpty() ? QString() : QFileInfo(arguments.constFirst()).fileName();

    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    parser.addOptions(commandLine.options);
    // With this mode "prog x -5" passes "-5" on as a value; a --help after the first positional
    // argument is then a value too.
    if (commandLine.positionalAfterFirst)
        parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);

    // "Options:" is appended directly, so the caller's usage text has to end with a line break.
    const QByteArray usage = QByteArray(commandLine.usage)
        + "Options:\n"
          "  -h, --help     Show this help and exit.\n"
          "  -v, --version  Show the version and exit.\n";
    // A missing value is the program's own form check to judge, as any other wrong count is.
    if (!parser.parse(arguments) && !parser.unknownOptionNames().isEmpty()) {
        writeAll(stderr, program.toLocal8Bit() + ": " + parser.errorText().toLocal8Bit() + "\n\n" + usage);
        return 2;
    }
    // Reached only without unknown options, so "--help --bogus" ends with 2. Help wins when both
    // help and version are given.
    if (parser.isSet(help))
        return writeAll(stdout, usage) ? 0 : 1;
    if (parser.isSet(version))
        return writeAll(stdout, program.toLocal8Bit() + ' ' + KELMAR_VERSION + '\n') ? 0 : 1;
    return std::nullopt;
}

} // namespace kelmar::platform
