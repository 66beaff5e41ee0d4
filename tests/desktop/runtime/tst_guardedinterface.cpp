/*
 * Checks that a guarded interface pointer reads as null once the object behind it is gone, though
 * the interface itself is no QObject. One implementation also derives from QObject and is deleted
 * while the guard and a copy still exist; the other is plain and is simply held.
 */
#include "runtime/guardedinterface.h"

#include <QtTest>

using namespace kelmar;

namespace {

class Counter {
public:
    virtual ~Counter() = default;
    virtual int count() const = 0;
};

// The interface before the QObject base: the pointer given is not the QObject's address.
class CounterObject : public Counter, public QObject {
public:
    int count() const override { return 7; }
};

class PlainCounter : public Counter {
public:
    int count() const override { return 3; }
};

} // namespace

class GuardedInterfaceTest : public QObject {
    Q_OBJECT
private slots:
    void readsAsNullOnceTheObjectIsDestroyed()
    {
        auto* object = new CounterObject;
        const GuardedInterface<Counter> guarded(object);
        // Copied while the object lives, so the check at the end shows that a copy follows the
        // deletion as well.
        const GuardedInterface<Counter> copy = guarded;
        QCOMPARE(guarded.get(), static_cast<Counter*>(object));
        QCOMPARE(guarded->count(), 7);
        delete object;
        QVERIFY(!guarded);
        QCOMPARE(guarded.get(), nullptr);
        QCOMPARE(copy.get(), nullptr);
    }

    void holdsAnImplementationThatIsNoObjectAsGiven()
    {
        PlainCounter plain;
        // Nothing tells the guard when a plain object goes, so the object has to outlive it:
        // declared first, it is destroyed last.
        const GuardedInterface<Counter> guarded(&plain);
        QVERIFY(guarded);
        QCOMPARE(guarded->count(), 3);
    }

    void nullStaysNull()
    {
        const GuardedInterface<Counter> guarded;
        QVERIFY(!guarded);
        const GuardedInterface<Counter> fromNull(static_cast<Counter*>(nullptr));
        QCOMPARE(fromNull.get(), nullptr);
    }
};

QTEST_GUILESS_MAIN(GuardedInterfaceTest)
#include "tst_guardedinterface.moc"
