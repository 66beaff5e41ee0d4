#include "kelmarversion.h"
#include "support/kelmarprocess.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QtTest>

using kelmar::test::KelmarProcess;

namespace {

const QDir::Filters kAllEntries = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

// Runs a program without any display, with a home of its own as its working folder.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QStringList written; // what appeared in the home
};
Run runWithoutDisplay(const QString& program, const QStringList& arguments)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(home.path());
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.written = QDir(home.path()).entryList(kAllEntries);
    return run;
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void helpListsTheOptions()
    {
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        QVERIFY(kelmar.run({"--help"}));
        QCOMPARE(kelmar.exitCode(), 0);
        const QByteArray help = kelmar.standardOutput();
        QVERIFY2(help.contains("--portable"), help.constData());
        QVERIFY(help.contains("--program-output-4k"));
        QVERIFY(help.contains("Switch ON AIR GPU output to 3840x2160."));
        QVERIFY(!help.contains("addon-restart"));
        QVERIFY(help.contains("--version"));
        QVERIFY2(help.contains("Linux") && !help.contains("Windows"), help.constData());
    }

    // Asked without any display: answered on the standard output, and not a file is written.
    void helpAndVersionNeedNoDisplayAndWriteNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("help") << QStringList{"--help"} << QByteArray("--program-output-4k");
        QTest::newRow("short help") << QStringList{"-h"} << QByteArray("--portable");
        QTest::newRow("version") << QStringList{"--version"} << QByteArray("KELMAR " KELMAR_VERSION "\n");
        QTest::newRow("version among options") << QStringList{"--portable", "--version"}
                                               << QByteArray("KELMAR " KELMAR_VERSION "\n");
        // Qt's and GStreamer's own options are theirs, not unknown ones.
        QTest::newRow("toolkit and GStreamer options")
            << QStringList{"-platform", "offscreen", "--style=Fusion", "--gst-debug-level", "2", "--gst-disable-segtrap",
                           "--version"}
            << QByteArray("KELMAR " KELMAR_VERSION "\n");
    }
    void helpAndVersionNeedNoDisplayAndWriteNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, expected);
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            kelmar.environment().remove(QString::fromLatin1(name));
        QVERIFY(kelmar.run(arguments));
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), 0);
        QVERIFY2(kelmar.standardOutput().contains(expected), kelmar.standardOutput().constData());
        QCOMPARE(kelmar.standardError(), QByteArray());
        const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        QCOMPARE(QDir(kelmar.home()).entryList(all), QStringList());
        // The copy's folder holds the controller and the PDF worker linked beside it, nothing more.
        QCOMPARE(QDir(kelmar.executableFolder()).entryList(all), (QStringList{"kelmar", "kelmar-pdf-worker"}));
    }

    // Each helper says what it is and which version, also where its usual start would need a
    // display or a peer, and writes no file for it; an option it does not know is a usage error.
    void helperProgramsAnswerTheirCommandLine_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        for (const QString& program : QStringLiteral(KELMAR_HELPER_PROGRAMS).split(u'|')) {
            const QByteArray name = QFileInfo(program).fileName().toUtf8();
            QTest::newRow(name + " --help") << program << QStringList{"--help"} << 0 << "Usage: " + name + ' ' << QByteArray();
            QTest::newRow(name + " -h") << program << QStringList{"-h"} << 0 << "Usage: " + name + ' ' << QByteArray();
            QTest::newRow(name + " --version") << program << QStringList{"--version"} << 0
                                               << name + " " KELMAR_VERSION "\n" << QByteArray();
            QTest::newRow(name + " unknown option") << program << QStringList{"--no-such-option"} << 2 << QByteArray()
                                                    << name + ": Unknown option 'no-such-option'.\n\nUsage: " + name + ' ';
            QTest::newRow(name + " help and an unknown option") << program << QStringList{"--help", "--bogus"} << 2
                                                                << QByteArray() << name + ": Unknown option 'bogus'.";
        }
    }
    void helperProgramsAnswerTheirCommandLine()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const Run run = runWithoutDisplay(program, arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(out.isEmpty() ? run.out.isEmpty() : run.out.startsWith(out), run.out.constData());
        QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.startsWith(err), run.err.constData());
        QCOMPARE(run.written, QStringList());
    }

    // Reported on the standard error with the usage before anything starts: no display is needed
    // and no log is written.
    void usageErrorsEndAtOnce_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("unknown") << QStringList{"--no-such-option"} << QByteArray("Unknown option 'no-such-option'.");
        QTest::newRow("help and unknown") << QStringList{"--help", "--bogus"} << QByteArray("Unknown option 'bogus'.");
        QTest::newRow("unknown short") << QStringList{"-x"} << QByteArray("Unknown option 'x'.");
        // Qt's help option is -h and --help on Linux.
        QTest::newRow("question mark") << QStringList{"-?"} << QByteArray("Unknown option '?'.");
        QTest::newRow("value for a flag") << QStringList{"--program-output-4k=yes"}
                                          << QByteArray("Unexpected value after '--program-output-4k'.");
        QTest::newRow("no value") << QStringList{"--addon-restart-error"}
                                  << QByteArray("Missing value after '--addon-restart-error'.");
    }
    void usageErrorsEndAtOnce()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, error);
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            kelmar.environment().remove(QString::fromLatin1(name));
        QVERIFY(kelmar.run(arguments));
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), 2);
        QVERIFY2(kelmar.standardError().startsWith("kelmar: " + error + "\n\n"), kelmar.standardError().constData());
        QVERIFY(kelmar.standardError().contains("--program-output-4k"));
        QCOMPARE(kelmar.standardOutput(), QByteArray());
        QCOMPARE(QDir(kelmar.home()).entryList(kAllEntries), QStringList());
    }

    // An installed controller's folder is the system's: portable mode there is refused before
    // anything starts, and the version is still answered.
    void portableModeIsRefusedForAnInstalledProgram()
    {
        QTemporaryDir prefix;
        QVERIFY(QDir(prefix.path()).mkpath("bin") && QDir(prefix.path()).mkpath("libexec/kelmar"));
        const QString installed = prefix.filePath("bin/kelmar");
        QVERIFY(QFile::copy(kelmar::test::programFolder() + "/kelmar", installed));
        const Run refused = runWithoutDisplay(installed, {"--portable"});
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.startsWith("kelmar: --portable keeps the settings beside the program"), refused.err.constData());
        QCOMPARE(refused.out, QByteArray());
        QCOMPARE(refused.written, QStringList());
        QVERIFY(!QFileInfo::exists(prefix.filePath("bin/config")));
        const Run version = runWithoutDisplay(installed, {"--version"});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out, QByteArray("KELMAR " KELMAR_VERSION "\n"));
    }

    void hiddenOptionsAreAccepted()
    {
        KelmarProcess kelmar;
        QVERIFY(kelmar.run({"--portable", "--addon-restart-complete", "--addon-restart-error=", "--help"}));
        QCOMPARE(kelmar.exitCode(), 0);
    }

    // A Wayland session with nothing chosen: Qt alone would ask for its Wayland platform, which the
    // output windows cannot use; the controller comes up on the X server (XWayland) instead.
    void aWaylandSessionRunsThroughTheXServer()
    {
        kelmar::test::XvfbServer xvfb;
        if (!xvfb.isRunning())
            QSKIP(qPrintable(xvfb.errorText()));
        KelmarProcess kelmar;
        QVERIFY(kelmar.isValid());
        QProcessEnvironment& env = kelmar.environment();
        for (const char* name : {"QT_QPA_PLATFORM", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP"})
            env.remove(QString::fromLatin1(name));
        env.insert("DISPLAY", xvfb.display());
        env.insert("WAYLAND_DISPLAY", "kelmar-test-no-compositor");
        env.insert("XDG_SESSION_TYPE", "wayland");
        QVERIFY2(kelmar.runUntilLogged({}, "controller-ready"), kelmar.standardError().constData());
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), 0);
        QVERIFY(kelmar.logContent().contains("libqxcb.so"));
    }

    void startsAndEndsOnRequest()
    {
        KelmarProcess kelmar;
        // Asked to end only once it is up, so a slow start is never cut short by the request.
        QVERIFY(kelmar.runUntilLogged({}, "controller-ready"));
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
