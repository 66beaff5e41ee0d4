#include "runtime/controllercommandline.h"

#include <QtTest>

// What the controller's own parser sees of its command line: the toolkit's and GStreamer's
// options, with their values, are theirs; everything else is the controller's to judge.
class ControllerCommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void theToolkitsAndGStreamersOptionsAreLeftToThem_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("parsed");
        QTest::newRow("own options") << QStringList{"kelmar", "--portable", "--program-output-4k"}
                                     << QStringList{"kelmar", "--portable", "--program-output-4k"};
        QTest::newRow("toolkit values") << QStringList{"kelmar", "-platform", "xcb", "--display", ":3", "-style", "Fusion", "--bogus"}
                                        << QStringList{"kelmar", "--bogus"};
        QTest::newRow("toolkit joined and flags") << QStringList{"kelmar", "-style=Fusion", "-reverse", "-qmljsdebugger=port:1", "-x"}
                                                  << QStringList{"kelmar", "-x"};
        QTest::newRow("GStreamer") << QStringList{"kelmar", "--gst-debug-level", "4", "--gst-debug=*:2", "--gst-disable-segtrap", "--version"}
                                   << QStringList{"kelmar", "--version"};
        // A single dash is not GStreamer's, and a joined value of a flag is no flag.
        QTest::newRow("not theirs") << QStringList{"kelmar", "-gst-debug", "--reverse=1"}
                                    << QStringList{"kelmar", "-gst-debug", "--reverse=1"};
        QTest::newRow("after the separator") << QStringList{"kelmar", "--", "-platform", "x"}
                                             << QStringList{"kelmar", "--", "-platform", "x"};
        QTest::newRow("a value at the end") << QStringList{"kelmar", "--gst-plugin-path"} << QStringList{"kelmar"};
    }
    void theToolkitsAndGStreamersOptionsAreLeftToThem()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, parsed);
        QCOMPARE(kelmar::controllerParserArguments(arguments), parsed);
    }
};

QTEST_GUILESS_MAIN(ControllerCommandLineTest)
#include "tst_controllercommandline.moc"
