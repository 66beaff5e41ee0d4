// The holder of an implementation that may have to outlive its owner: freed like a unique_ptr,
// never freed once abandoned.

#include "runtime/leakonstuckstop.h"

#include <QtTest>

namespace {

struct Counted {
    explicit Counted(int* destroyed) : destroyed(destroyed) {}
    ~Counted() { ++*destroyed; }
    int* destroyed;
};

} // namespace

class LeakOnStuckStopTest : public QObject {
    Q_OBJECT

private slots:
    void freesWhatItHoldsUnlessAbandoned_data()
    {
        QTest::addColumn<bool>("abandon");
        QTest::addColumn<int>("destroyed");
        QTest::newRow("confirmed stop") << false << 1;
        QTest::newRow("stuck stop") << true << 0;
    }

    void freesWhatItHoldsUnlessAbandoned()
    {
        QFETCH(bool, abandon);
        QFETCH(int, destroyed);
        int count = 0;
        Counted* raw = nullptr;
        {
            kelmar::LeakOnStuckStop<Counted> holder(std::make_unique<Counted>(&count));
            raw = holder.get();
            QVERIFY(holder);
            QCOMPARE(holder->destroyed, &count);
            if (abandon) {
                holder.abandon();
                QVERIFY(!holder);
            }
        }
        QCOMPARE(count, destroyed);
        if (abandon) {
            // Still alive and whole: a thread that never returned could go on using it.
            QCOMPARE(raw->destroyed, &count);
            delete raw;
            QCOMPARE(count, 1);
        }
    }
};

QTEST_GUILESS_MAIN(LeakOnStuckStopTest)
#include "tst_leakonstuckstop.moc"
