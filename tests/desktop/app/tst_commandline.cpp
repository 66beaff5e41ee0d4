#include "support/kelmarprocess.h"
#include "support/testenv.h"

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
