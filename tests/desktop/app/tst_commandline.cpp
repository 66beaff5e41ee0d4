#include "support/kelmarprocess.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QtTest>

using kelmar::test::KelmarProcess;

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
        QTest::newRow("version") << QStringList{"--version"} << QByteArray("KELMAR 3.0.0-beta.2\n");
        QTest::newRow("version among options") << QStringList{"--portable", "--version"}
                                               << QByteArray("KELMAR 3.0.0-beta.2\n");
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

    // Each helper says what it is, also where its usual start would need a display or a peer.
    void helperProgramsAnswerHelp_data()
    {
        QTest::addColumn<QString>("program");
        for (const QString& program : QStringLiteral(KELMAR_HELPER_PROGRAMS).split(u'|'))
            QTest::newRow(qPrintable(QFileInfo(program).fileName())) << program;
    }
    void helperProgramsAnswerHelp()
    {
        QFETCH(QString, program);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        QProcess helper;
        helper.setProcessEnvironment(env);
        helper.start(program, {"--help"});
        QVERIFY2(helper.waitForFinished(20000), qPrintable(helper.errorString()));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        const QByteArray text = helper.readAllStandardOutput();
        QVERIFY2(text.startsWith("Usage: " + QFileInfo(program).fileName().toUtf8() + ' '), text.constData());
    }

    void unknownOptionIsAUsageError()
    {
        KelmarProcess kelmar;
        QVERIFY(kelmar.run({"--no-such-option"}));
        QCOMPARE(kelmar.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelmar.exitCode(), 1);
        QVERIFY(kelmar.standardError().contains("no-such-option"));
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
