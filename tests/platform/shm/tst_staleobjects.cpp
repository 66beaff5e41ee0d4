// Shared objects named for the process that made them: a later start removes those whose process
// has ended and leaves a running one's, an untagged one and another program's alone.
#include "shm/staleobjects.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace kelmar::platform;
using kelmar::test::endedProcessId;

class StaleObjectsTest : public QObject {
    Q_OBJECT
private slots:
    // A tag is "-pid", digits and then a dash. The result 0 means that the name is tied to no
    // process.
    void tagsNameTheProcess_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qlonglong>("pid");
        QTest::newRow("memory") << "/KELMAR-EDIT-PFL-pid4242-abc" << 4242LL;
        // A named semaphore appears in the folder as a file with "sem." before its name, so the
        // tag must be found there too.
        QTest::newRow("semaphore file") << "sem.KelmarVst-pid17-abc-request" << 17LL;
        QTest::newRow("untagged") << "/KELMAR-EDIT-PFL-abc" << 0LL;
        QTest::newRow("no digits") << "/KELMAR-EDIT-PFL-pid-abc" << 0LL;
        // Without this rule the name would be put down to process 12, and could be removed once
        // that process ended.
        QTest::newRow("digits run into the id") << "/KELMAR-EDIT-PFL-pid12ab-x" << 0LL;
        QTest::newRow("zero") << "/KELMAR-EDIT-PFL-pid0-x" << 0LL;
    }
    void tagsNameTheProcess()
    {
        QFETCH(QString, name);
        QFETCH(qlonglong, pid);
        QCOMPARE(taggedNameProcess(name.toStdString()), pid);
    }

    void ownNameCarriesThisProcess()
    {
        const std::string name = processTaggedName("/KELMAR-EDIT-PFL", "x");
        // Reads back what processTaggedName() wrote; if the two ever disagreed on the form, a
        // later start could not tell whose object it is.
        QCOMPARE(taggedNameProcess(name), QCoreApplication::applicationPid());
    }

    void onlyTheDeadOnesGo()
    {
        // The removal is pointed at this folder, so the test leaves the machine's real shared
        // objects alone.
        QTemporaryDir folder;
        const QString dead = QString::number(endedProcessId());
        const QString live = QString::number(QCoreApplication::applicationPid());
        // The first two must go. The others stay for one reason each: a running process, no tag,
        // and a prefix that is not asked for although its process has ended.
        const QStringList names{"KELMAR-EDIT-PFL-pid" + dead + "-a",  "sem.KelmarVst-pid" + dead + "-a-request",
                                "KELMAR-EDIT-PFL-pid" + live + "-b",  "KELMAR-EDIT-PFL-c",
                                "OtherProgram-pid" + dead + "-d"};
        for (const QString& name : names) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // The prefixes are given without "sem.", yet the semaphore file must match "KelmarVst-".
        std::vector<std::string> removed =
            removeStaleTaggedObjects({"KELMAR-EDIT-PFL-", "KelmarVst-"}, folder.path().toStdString());
        // The order in which a folder lists its files is not fixed, so both sides are compared
        // sorted.
        std::sort(removed.begin(), removed.end());
        QCOMPARE(removed, (std::vector<std::string>{names.at(0).toStdString(), names.at(1).toStdString()}));
        // Looks at the folder as well as the returned list, so a name reported but not removed, or
        // removed but not reported, fails.
        QStringList left = QDir(folder.path()).entryList(QDir::Files);
        left.sort();
        QStringList expected{names.at(2), names.at(3), names.at(4)};
        expected.sort();
        QCOMPARE(left, expected);
    }
};

QTEST_GUILESS_MAIN(StaleObjectsTest)
#include "tst_staleobjects.moc"
