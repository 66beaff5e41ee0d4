/*
 * Settles the command lines that end the run at once, before any application object exists.
 * answerControllerCommandLine turns argv into strings, has controllerParserArguments take out what
 * the toolkit and GStreamer consume, and parses the rest against the options addControllerOptions
 * declares. If the run is to go on, it returns nothing and has created no application object.
 * Otherwise it builds a short-lived QCoreApplication, parses again with texts loaded, writes the
 * answer and returns the exit code.
 */
#include "runtime/controllercommandline.h"

#include "runtime/installlayout.h"
#include "runtime/productprofile.h"
#include "runtime/startup.h"
#include "runtime/uilanguage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include <cstdio>

namespace kelmar {

namespace {

// What QGuiApplication, QApplication and the X11 platform take from the command line, with one
// dash or two.
const QStringList& toolkitOptionsWithValue()
{
    static const QStringList options{"platformpluginpath", "platform", "platformtheme", "qwindowgeometry", "geometry",
                                     "qwindowtitle", "title", "qwindowicon", "icon", "session", "plugin", "style",
                                     "stylesheet", "display", "name", "visual"};
    return options;
}
const QStringList& toolkitFlags()
{
    static const QStringList flags{"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};
    return flags;
}
// GStreamer's options that take a value (the others are flags).
const QStringList& gstreamerOptionsWithValue()
{
    // The list matters only for the spaced form: "--gst-debug 3" is two arguments to drop,
    // "--gst-debug=3" is one.
    static const QStringList options{"gst-debug-level", "gst-debug", "gst-debug-color-mode", "gst-plugin-path",
                                     "gst-plugin-load"};
    return options;
}

bool writeAll(std::FILE* stream, const QByteArray& text)
{
    // The flush runs even after a short write, and its result counts because buffered text may
    // fail only when it reaches the stream.
    const bool written = std::fwrite(text.constData(), 1, size_t(text.size()), stream) == size_t(text.size());
    return std::fflush(stream) == 0 && written;
}

} // namespace

void addControllerOptions(QCommandLineParser& parser)
{
    // trId looks the text up at this moment, so a parser that will show its help must be filled
    // after the translator is installed.
    parser.setApplicationDescription(trId("application.description"));
    parser.addHelpOption();
    parser.addVersionOption();
    // Hidden options must still be declared, or parse() would reject a command line that carries
    // them.
    QCommandLineOption restartComplete(QStringLiteral("addon-restart-complete"));
    restartComplete.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption restartError(QStringLiteral("addon-restart-error"), QString(), QStringLiteral("detail"));
    restartError.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption portable(QStringLiteral("portable"),
                                      QStringLiteral("Use config/<product profile>/user.ini beside the executable."));
    const QCommandLineOption output4k(QStringLiteral("program-output-4k"), trId("application.option.program_output_4k"));
    parser.addOptions({restartComplete, restartError, portable, output4k});
}

QStringList controllerParserArguments(const QStringList& arguments)
{
    QStringList kept = arguments.mid(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // Whatever follows "--" is positional, so even a "-style" there is kept.
        if (argument == QLatin1String("--")) {
            kept.append(arguments.mid(i));
            break;
        }
        if (!argument.startsWith(u'-')) {
            kept.append(argument);
            continue;
        }
        // Both "-platform" and "--platform" give the name "platform"; "--style=x" gives the name
        // "style=x" and the bare name "style".
        const bool twoDashes = argument.startsWith(QLatin1String("--"));
        const QString name = argument.mid(twoDashes ? 2 : 1);
        const bool joined = name.contains(u'=');
        const QString bare = name.section(u'=', 0, 0);
        if (twoDashes && bare.startsWith(QLatin1String("gst-"))) {
            // Steps over the separate value; if the option comes last, the loop simply ends.
            if (!joined && gstreamerOptionsWithValue().contains(bare))
                ++i;
            continue;
        }
        // Of the toolkit options with a value, only these two are also dropped when joined by "=";
        // "-platform=xcb" stays and reaches the parser.
        if (bare == QLatin1String("qmljsdebugger")
            || (joined && (bare == QLatin1String("style") || bare == QLatin1String("stylesheet"))))
            continue;
        if (!joined && toolkitFlags().contains(name))
            continue;
        if (!joined && toolkitOptionsWithValue().contains(name)) {
            ++i;
            continue;
        }
        kept.append(argument);
    }
    return kept;
}

std::optional<int> answerControllerCommandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const QStringList parsed = controllerParserArguments(arguments);

    // A first pass decides; the texts need the application object and its English catalogue,
    // made only when something is to be written.
    QCommandLineParser check;
    addControllerOptions(check);
    const bool understood = check.parse(parsed);
    const bool portableRefused = understood && check.isSet(QStringLiteral("portable"))
        && isInstalledLayout(executableFolder());
    if (understood && !portableRefused && !check.isSet(QStringLiteral("help"))
        && !check.isSet(QStringLiteral("help-all")) && !check.isSet(QStringLiteral("version")))
        return std::nullopt;

    // QCoreApplication keeps a reference to the count and may change it, so it gets a copy that
    // outlives it; the parsing uses the list made beforehand.
    int count = argc;
    QCoreApplication core(count, argv);
    QCoreApplication::setApplicationName(QLatin1String(kApplicationDisplayName));
    QCoreApplication::setApplicationVersion(QLatin1String(kApplicationVersion));
    QTranslator english;
    // Without the catalogue the run still answers, but the trId texts appear as their bare ids.
    if (english.load(QStringLiteral(":/i18n/kelmar_en.qm")))
        QCoreApplication::installTranslator(&english);
    // A second parser is needed because the first took its descriptions before the catalogue was
    // installed.
    QCommandLineParser parser;
    addControllerOptions(parser);
    parser.parse(parsed);
    // value(0) yields an empty name when argc is 0, where at(0) would be out of range.
    const QByteArray program = QFileInfo(arguments.value(0)).fileName().toLocal8Bit();
    if (!understood || portableRefused) {
        // portableRefused is set only when parsing succeeded, so understood alone tells which of
        // the two errors applies.
        const QString error = understood
            ? QStringLiteral("--portable keeps the settings beside the program, but %1 belongs to the system's "
                             "installation; run a copy unpacked into a folder of its own for portable mode.")
                  .arg(QDir::toNativeSeparators(executableFolder()))
            : parser.errorText();
        writeAll(stderr, program + ": " + error.toLocal8Bit() + "\n\n" + parser.helpText().toLocal8Bit());
        return 2;
    }
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(parsed); // writes the help with Qt's own options and ends the process (exit 0)
    // With both --version and --help given, the version wins; output that cannot be written gives
    // exit code 1.
    if (parser.isSet(QStringLiteral("version")))
        return writeAll(stdout, QByteArray(kApplicationDisplayName) + ' ' + kApplicationVersion + '\n') ? 0 : 1;
    return writeAll(stdout, parser.helpText().toLocal8Bit()) ? 0 : 1;
}

} // namespace kelmar
