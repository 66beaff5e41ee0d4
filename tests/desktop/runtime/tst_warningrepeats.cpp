// A warning that comes again and again is written once per window with the count of its repeats; a
// different text is counted apart, and a text that stopped coming is written at once when it is back.
#include "runtime/warningrepeats.h"
#include "support/messagecapture.h"

#include <QtTest>

using kelmar::WarningRepeats;

class WarningRepeatsTest : public QObject {
    Q_OBJECT
private slots:
    void repeatsAreCountedPerText()
    {
        kelmar::test::MessageCapture log;
        WarningRepeats repeats(QStringLiteral("Device:"));
        repeats.setWindowMs(100);
        for (int i = 0; i < 5; ++i)
            repeats.warn(QStringLiteral("port gone"));
        repeats.warn(QStringLiteral("cable loose"));
        QCOMPARE(log.startingWith(QStringLiteral("Device:")),
                 (QStringList{QStringLiteral("Device: port gone"), QStringLiteral("Device: cable loose")}));
        QTRY_COMPARE(log.startingWith(QStringLiteral("Device:")).size(), 3);
        QCOMPARE(log.startingWith(QStringLiteral("Device:")).last(),
                 QStringLiteral("Device: port gone (repeated 4 more times in the last 0.1 s)"));
    }

    void aTextThatStoppedIsWrittenAtOnceWhenItComesBack()
    {
        kelmar::test::MessageCapture log;
        WarningRepeats repeats(QStringLiteral("Device:"));
        repeats.setWindowMs(50);
        repeats.warn(QStringLiteral("port gone"));
        repeats.warn(QStringLiteral("port gone"));
        QTRY_COMPARE(log.startingWith(QStringLiteral("Device:")).size(), 2);
        // A window with no repeat: the text is forgotten.
        QTest::qWait(120);
        QCOMPARE(log.startingWith(QStringLiteral("Device:")).size(), 2);
        repeats.warn(QStringLiteral("port gone"));
        QCOMPARE(log.startingWith(QStringLiteral("Device:")).last(), QStringLiteral("Device: port gone"));
    }

    void repeatsLeftAtTheEndAreNotLost()
    {
        kelmar::test::MessageCapture log;
        {
            WarningRepeats repeats(QStringLiteral("Device:"));
            repeats.warn(QStringLiteral("port gone"));
            repeats.warn(QStringLiteral("port gone"));
        }
        QCOMPARE(log.startingWith(QStringLiteral("Device:")),
                 (QStringList{QStringLiteral("Device: port gone"), QStringLiteral("Device: port gone (repeated once more)")}));
    }
};

QTEST_MAIN(WarningRepeatsTest)
#include "tst_warningrepeats.moc"
