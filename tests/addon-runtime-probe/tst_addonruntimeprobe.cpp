// kelmar-addon-runtime-probe as a process against stand-in add-ons built by the tests: every
// verdict, the command line, the output's form and loading exactly the checked file.
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every interface fault gives this same detail. A row that expects it shows that the add-on was
// refused, not which check refused it, so each row changes a single thing from a working table.
const QString kIncompatible = QStringLiteral("Incompatible add-on interface.");

// The default exit code of -1 marks a run that gave no usable result. It matches none of the codes
// 0, 1 and 2 that the tests expect.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The probe with these arguments; `env` adds to the test's own environment.
Run runProbe(const QStringList& arguments, const QMap<QString, QString>& env = {}, const QString& folder = {})
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test's own environment is the base and these entries override it, so the fixture's
    // variables reach the probe without changing the test process.
    for (auto it = env.begin(); it != env.end(); ++it)
        environment.insert(it.key(), it.value());
    probe.setProcessEnvironment(environment);
    if (!folder.isEmpty())
        probe.setWorkingDirectory(folder);
    probe.start(kelmar::test::programFolder() + QStringLiteral("/kelmar-addon-runtime-probe"), arguments);
    // A probe that hangs for 30 seconds or crashes yields the default Run. The caller's comparison
    // of exit code or output then fails instead of the whole test program stopping.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit)
        return {};
    return {probe.exitCode(), probe.readAllStandardOutput(), probe.readAllStandardError()};
}

// QJsonObject keeps its keys sorted, so the text has "detail" first whatever the order written
// here. That lets the tests compare the probe's output byte for byte.
QByteArray verdict(const QString& status, const QString& detail)
{
    return QJsonDocument(QJsonObject{{"status", status}, {"detail", detail}}).toJson(QJsonDocument::Compact);
}

using Env = QMap<QString, QString>;

} // namespace

class AddonRuntimeProbeTest : public QObject {
    Q_OBJECT
private slots:
    // Each row names the kind, the library to load, the variables that shape the fixture's
    // answers, and the expected verdict. Rows with an empty Env use the fixture's defaults, which
    // form a valid add-on.
    void verdicts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<Env>("env");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        const QString full = QStringLiteral(FIXTURE_FULL);
        // The three helpers each set one side of the fixture: the table's fields, the id it
        // carries, or the status export's answer. What a row does not set stays at its default.
        const auto table = [](const QString& list) { return Env{{"KELMAR_PROBE_FIXTURE_TABLE", list}}; };
        const auto id = [](const QString& text) { return Env{{"KELMAR_PROBE_FIXTURE_ID", text}}; };
        const auto says = [](int status, const QString& text) {
            return Env{{"KELMAR_PROBE_FIXTURE_STATUS", QString::number(status)}, {"KELMAR_PROBE_FIXTURE_TEXT", text}};
        };

        // The tables: ABI, size, flags, the functions and the id.
        QTest::newRow("ATEM size 87") << "atem" << full << table("size=87") << "addon_error" << kIncompatible;
        // 88 is the size the fixture reports by default. Together with the row above it pins the
        // limit: 88 is accepted and 87, one byte less, is refused.
        QTest::newRow("ATEM size 88") << "atem" << full << table("size=88") << "ready" << "";
        QTest::newRow("ATEM ABI 2") << "atem" << full << table("abi=2") << "addon_error" << kIncompatible;
        QTest::newRow("ATEM no table") << "atem" << full << table("no_table") << "addon_error" << kIncompatible;
        // The id must match exactly. These rows try one character too many, another letter case
        // and one character too few, which would slip past a prefix or case-insensitive
        // comparison.
        QTest::newRow("ATEM id with a trailing space") << "atem" << full << id("kelmar-atem-addon ") << "addon_error"
                                                       << kIncompatible;
        QTest::newRow("ATEM id in capitals") << "atem" << full << id("KELMAR-ATEM-ADDON") << "addon_error" << kIncompatible;
        QTest::newRow("ATEM id one short") << "atem" << full << id("kelmar-atem-addo") << "addon_error" << kIncompatible;
        QTest::newRow("DeckLink") << "decklink" << full << Env{} << "ready" << "";
        QTest::newRow("DeckLink size 55") << "decklink" << full << table("size=55") << "addon_error" << kIncompatible;
        QTest::newRow("DeckLink ABI 2") << "decklink" << full << table("abi=2") << "addon_error" << kIncompatible;
        QTest::newRow("DeckLink flags 1") << "decklink" << full << table("flags=1") << "addon_error" << kIncompatible;
        // The media_ keys change only the second DeckLink table. The main table stays valid, so a
        // refusal here proves that the probe checks the media table too.
        QTest::newRow("DeckLink media size 95") << "decklink" << full << table("media_size=95") << "addon_error"
                                                << kIncompatible;
        QTest::newRow("DeckLink media ABI 0") << "decklink" << full << table("media_abi=0") << "addon_error"
                                              << kIncompatible;
        QTest::newRow("DeckLink media flags 1") << "decklink" << full << table("media_flags=1") << "addon_error"
                                                << kIncompatible;
        // The entry point is still exported but returns null, which differs from a library that
        // lacks the export.
        QTest::newRow("DeckLink without media table") << "decklink" << full << table("no_media") << "addon_error"
                                                      << kIncompatible;
        // One row for each function pointer of the main table. Slots start at byte 24 and take 8
        // bytes each, so slot 3 covers bytes 48 to 55 and ends exactly at the table size of 56.
        for (int slot = 0; slot < 4; ++slot)
            QTest::addRow("DeckLink main function %d null", slot)
                << "decklink" << full << table(QString("null=%1").arg(slot)) << "addon_error" << kIncompatible;
        // The media table has nine slots in the same layout; slot 8 covers bytes 88 to 95, up to
        // the size of 96. Stopping one slot early in the probe would make only the last row fail.
        for (int slot = 0; slot < 9; ++slot)
            QTest::addRow("DeckLink media function %d null", slot)
                << "decklink" << full << table(QString("media_null=%1").arg(slot)) << "addon_error" << kIncompatible;
        // A well-formed id is not enough; it has to be the id of the kind asked for.
        QTest::newRow("DeckLink with the ATEM id") << "decklink" << full << id("kelmar-atem-addon") << "addon_error"
                                                   << kIncompatible;
        // This kind uses interface version 2 and a table of 104 bytes. The fixture returns null
        // for another version, so the row also shows that the probe asks for 2.
        QTest::newRow("network video") << "network-video" << full << Env{} << "ready" << "";
        QTest::newRow("network video ABI 1") << "network-video" << full << table("abi=1") << "addon_error"
                                             << kIncompatible;
        QTest::newRow("network video size 103") << "network-video" << full << table("size=103") << "addon_error"
                                                << kIncompatible;
        QTest::newRow("no entry points") << "network-video" << QStringLiteral(FIXTURE_BARE) << Env{} << "addon_error"
                                         << kIncompatible;
        // The table is valid here, so the add-on itself is accepted. Lacking the status export is
        // no interface error; it only means that the runtime cannot be checked.
        QTest::newRow("no status export") << "atem" << QStringLiteral(FIXTURE_NO_STATUS) << Env{}
                                          << "check_unavailable" << "Update this add-on to enable runtime diagnostics.";

        // The add-on's own verdicts.
        QTest::newRow("0 drops the text") << "atem" << full << says(0, "Runtime 12 found") << "ready" << "";
        // Status 1 becomes missing and 2 becomes incompatible, with the add-on's text passed on as
        // the detail.
        QTest::newRow("1 missing") << "atem" << full << says(1, "Install the switcher runtime.") << "missing"
                                   << "Install the switcher runtime.";
        QTest::newRow("2 incompatible") << "decklink" << full << says(2, "Driver 10.1 is too old.") << "incompatible"
                                        << "Driver 10.1 is too old.";
        // A negative status and an unassigned positive one both fall into error, so an add-on that
        // returns an unknown number is not taken for ready.
        QTest::newRow("-1 error") << "network-video" << full << says(-1, "No route.") << "error" << "No route.";
        QTest::newRow("7 error") << "atem" << full << says(7, "Seven.") << "error" << "Seven.";
        // Non-ASCII characters, quotation marks and a newline must survive the way from the
        // add-on's buffer into the JSON string.
        QTest::newRow("UTF-8 text") << "atem" << full << says(1, QString::fromUtf8("\xe3\x83\xa9\xe3\x83\xb3\xe3\x82\xbf\xe3\x82\xa4\xe3\x83\xa0 \"x\"\n"))
                                    << "missing" << QString::fromUtf8("\xe3\x83\xa9\xe3\x83\xb3\xe3\x82\xbf\xe3\x82\xa4\xe3\x83\xa0 \"x\"\n");
        // The text is left empty because the fill mode ignores it: the fixture writes 'x' over the
        // whole buffer and leaves no terminator.
        Env fill = says(1, {});
        fill.insert("KELMAR_PROBE_FIXTURE_FILL", "1");
        // The buffer has 2048 bytes, and the probe must not read past it when no NUL is found. The
        // last byte is given up for the terminator, which leaves 2047 characters.
        QTest::newRow("2,048 bytes without NUL") << "atem" << full << fill << "missing" << QString(2047, u'x');
    }
    // The exit code is 0 for a bad add-on as well; the judgement is carried by the output alone.
    // The rows also cover the buffer's state: the fixture answers 9 if it is not zero-filled,
    // which would turn an expected ready into error.
    void verdicts()
    {
        QFETCH(QString, kind);
        QFETCH(QString, fixture);
        QFETCH(Env, env);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        const Run run = runProbe({"--kind", kind, "--addon-file", fixture}, env);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, verdict(status, detail));
    }

    void missingAndUnloadable()
    {
        QTemporaryDir folder;
        const Run gone = runProbe({"--kind", "atem", "--addon-file", folder.filePath("none.so")});
        QCOMPARE(gone.exitCode, 0);
        QCOMPARE(gone.out, verdict("addon_missing", ""));
        // A folder exists but is not a file, so it is reported as missing rather than as a library
        // that failed to load.
        const Run directory = runProbe({"--kind", "decklink", "--addon-file", folder.path()});
        QCOMPARE(directory.out, verdict("addon_missing", ""));

        const QString text = folder.filePath("kelmar-atem-addon.so");
        QVERIFY(kelmar::test::writeFile(text, "not a library"));
        // The loader's message differs between systems, so the expected text is taken from loading
        // the same path in this process. The path has to be identical, because the message
        // contains it.
        QLibrary loader(text);
        QVERIFY(!loader.load());
        const Run unloadable = runProbe({"--kind", "atem", "--addon-file", text});
        QCOMPARE(unloadable.exitCode, 0);
        QCOMPARE(unloadable.out, verdict("addon_error", loader.errorString()));
        QVERIFY(unloadable.out.contains("kelmar-atem-addon.so"));
    }

    // These are wrong uses without an unknown option. The swapped, miscased and joined rows all
    // have four arguments, the right number, so counting them is not enough; order, spelling and
    // form are checked too.
    void rejectedCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QString file = QStringLiteral(FIXTURE_FULL);
        QTest::newRow("none") << QStringList{};
        QTest::newRow("path left out") << QStringList{"--kind", "atem", "--addon-file"};
        QTest::newRow("one more") << QStringList{"--kind", "atem", "--addon-file", file, "x"};
        QTest::newRow("options swapped") << QStringList{"--addon-file", file, "--kind", "atem"};
        QTest::newRow("unknown kind") << QStringList{"--kind", "ndi", "--addon-file", file};
        QTest::newRow("kind in capitals") << QStringList{"--kind", "ATEM", "--addon-file", file};
        QTest::newRow("joined option") << QStringList{"--kind=atem", "--addon-file", file, "x"};
    }
    void rejectedCommandLines()
    {
        QFETCH(QStringList, arguments);
        // Exit code 1 with both streams empty sets this apart from a verdict, which comes with 0
        // and output, and from an unknown option, which comes with 2 and a message.
        const Run run = runProbe(arguments);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray());
    }

    // An option the probe does not know is a usage error, told with the usage; no verdict.
    void unknownOptionsAreUsageErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("option");
        const QString file = QStringLiteral(FIXTURE_FULL);
        // Compare the plain "x" in the rejected rows: also a fifth argument, but it ends with 1.
        // The leading dashes make this one an option, and that gives 2.
        QTest::newRow("one more") << QStringList{"--kind", "atem", "--addon-file", file, "--verbose"} << QByteArray("verbose");
        // Option names are case-sensitive, so "--Kind" is unknown. The message names an option
        // without its dashes.
        QTest::newRow("capital K") << QStringList{"--Kind", "atem", "--addon-file", file} << QByteArray("Kind");
    }
    void unknownOptionsAreUsageErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, option);
        const Run run = runProbe(arguments);
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.startsWith("kelmar-addon-runtime-probe: Unknown option '" + option + "'.\n\nUsage: "),
                 run.err.constData());
    }

    // Compact, "detail" before "status", no newline at the end.
    void outputForm()
    {
        const Run run = runProbe({"--kind", "atem", "--addon-file", FIXTURE_FULL},
                                 {{"KELMAR_PROBE_FIXTURE_STATUS", "1"}, {"KELMAR_PROBE_FIXTURE_TEXT", "a \"b\"\tc"}});
        // Written out by hand instead of through verdict(), so the test does not rely on the same
        // JSON code for both sides. The quotes and the tab in the text must appear as escapes.
        QCOMPARE(run.out, QByteArray("{\"detail\":\"a \\\"b\\\"\\tc\",\"status\":\"missing\"}"));
    }

    // A bare name is the file in the working folder, not a same-named library on the search path.
    void relativePathLoadsTheCheckedFile()
    {
        QTemporaryDir here;
        QTemporaryDir decoys;
        QVERIFY(QFile::copy(FIXTURE_FULL, here.filePath("kelmar-atem-addon.so")));
        // The decoy is the build without the status export. Loading it by mistake would give
        // check_unavailable, so the wrong file cannot pass unnoticed.
        QVERIFY(QFile::copy(FIXTURE_NO_STATUS, decoys.filePath("kelmar-atem-addon.so")));
        // The dynamic loader searches LD_LIBRARY_PATH for a name without a slash. Passing the bare
        // name straight on would therefore find the decoy, although the file checked was the one
        // in the working folder.
        const Env env{{"LD_LIBRARY_PATH", decoys.path()},
                      {"KELMAR_PROBE_FIXTURE_STATUS", "1"},
                      {"KELMAR_PROBE_FIXTURE_TEXT", "the checked file"}};
        const Run run = runProbe({"--kind", "atem", "--addon-file", "kelmar-atem-addon.so"}, env, here.path());
        QCOMPARE(run.out, verdict("missing", "the checked file"));
        // A path with a slash is not searched for, so this form must give the same result as the
        // bare name.
        const Run below = runProbe({"--kind", "atem", "--addon-file", "./kelmar-atem-addon.so"}, env, here.path());
        QCOMPARE(below.out, verdict("missing", "the checked file"));
    }
};

// The add-ons are loaded in the probe's process, apart from one failed load of a text file, so the
// test needs no more than a core application.
QTEST_GUILESS_MAIN(AddonRuntimeProbeTest)
#include "tst_addonruntimeprobe.moc"
