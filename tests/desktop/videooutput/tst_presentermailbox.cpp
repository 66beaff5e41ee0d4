/*
 * Checks how frames pass through a ring of slots from a publishing side to a consuming side. Most
 * cases run both sides on one thread, through a wrapper that notes which frame number was last
 * written to which slot, so that a consume can be traced back to its publish. Where the two sides
 * must overlap, a case publishes from inside the consume callback, while the slots are still held.
 * The last case uses a real second thread and looks for both sides being in one slot at once.
 */
#include "videooutput/presentermailbox.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace kelmar;

namespace {

BaseTimestamps stamps(std::int64_t a, std::int64_t b)
{
    BaseTimestamps base;
    base.deck[0] = a;
    base.deck[1] = b;
    return base;
}

// Publishes a frame tagged with its number; the slot's tag tells later which frame it holds.
struct TaggedMailbox {
    PresenterMailbox box;
    int tags[PresenterMailbox::kSlotCount] = {};
    // The mailbox's answer is returned as an int, which is why the expected enumerators are cast
    // in the comparisons. slotOut is written only inside the copy callback, so it keeps its old
    // value when that callback is not run.
    int publish(int tag, int* slotOut = nullptr)
    {
        return box.publish(stamps(tag, -1), [&](int index, PresenterMailbox::Slot&) {
            tags[index] = tag;
            if (slotOut)
                *slotOut = index;
            return true;
        });
    }
};

} // namespace

class PresenterMailboxTest : public QObject {
    Q_OBJECT
private slots:
    void freeSlotsAreTakenInTurn()
    {
        TaggedMailbox m;
        for (int i = 0; i < PresenterMailbox::kSlotCount; ++i) {
            int slot = -1;
            QCOMPARE(m.publish(i + 1, &slot), int(PresenterMailbox::Published));
            QCOMPARE(slot, i);
        }
        QCOMPARE(m.box.publishedFrames(), quint64(8));
        // Eight publishes moved the cursor from 0 through 7 and round to 0 again.
        QCOMPARE(m.box.writeCursor(), 0);
    }

    void withEverySlotUnconsumedTheFirstFromTheCursorIsOverwritten()
    {
        TaggedMailbox m;
        for (int i = 0; i < 8; ++i)
            m.publish(i + 1);
        int slot = -1;
        QCOMPARE(m.publish(9, &slot), int(PresenterMailbox::Published));
        // Frames 1 to 8 fill slots 0 to 7, so frame 9 replaces frame 1 in slot 0 and frame 10
        // replaces frame 2 in slot 1.
        QCOMPARE(slot, 0);
        QCOMPARE(m.publish(10, &slot), int(PresenterMailbox::Published));
        QCOMPARE(slot, 1);
    }

    void consumeTakesOnlyTheNewestAndFreesTheRest()
    {
        TaggedMailbox m;
        for (int i = 0; i < 5; ++i)
            m.publish(i + 1);
        int taken = -1;
        BaseTimestamps base;
        QVERIFY(m.box.consume([&](int index, PresenterMailbox::Slot&) { taken = m.tags[index]; }, &base));
        QCOMPARE(taken, 5);
        // stamps() put the tag into deck 0, so this shows that the timestamps came out of the same
        // slot as the picture.
        QCOMPARE(base.deck[0], std::int64_t(5));
        QCOMPARE(m.box.lastConsumedSequence(), quint64(5));
        // Freed slots come before unconsumed ones, starting at the cursor.
        int slot = -1;
        m.publish(6, &slot);
        // Frames 1 to 5 took slots 0 to 4 and left the cursor at 5. The consume freed those slots
        // but did not move the cursor back.
        QCOMPARE(slot, 5);
        m.publish(7, &slot);
        QCOMPARE(slot, 6);
    }

    void aPublishRetiresTheOlderUnconsumedFrames()
    {
        TaggedMailbox m;
        for (int i = 0; i < 3; ++i)
            m.publish(i + 1);
        // The publish is done in its two halves here because retireOlder() needs the claim of the
        // newest frame.
        PresenterMailbox::Claim newest = m.box.claimForPublish();
        QCOMPARE(newest.index, 3);
        // Claiming by hand bypasses the wrapper's callback, so the tag has to be written
        // separately.
        m.tags[newest.index] = 4;
        m.box.completePublish(newest, stamps(4, -1));
        QList<int> dropped;
        QCOMPARE(m.box.retireOlder(newest, [&](int index, PresenterMailbox::Slot&) { dropped.append(m.tags[index]); }), 3);
        QCOMPARE(dropped, QList<int>({1, 2, 3}));
        // Only the newest is left to consume, and the retired slots are free again.
        int taken = -1;
        QVERIFY(m.box.consume([&](int index, PresenterMailbox::Slot&) { taken = m.tags[index]; }));
        QCOMPARE(taken, 4);
        int slot = -1;
        m.publish(5, &slot);
        // Frame 4 was in slot 3, so the cursor stands at 4, although slots 0 to 2 are free as
        // well.
        QCOMPARE(slot, 4);
        // A slot the presenter holds at that instant is left to it.
        m.publish(6);
        QVERIFY(m.box.consume([&](int, PresenterMailbox::Slot&) {
            const PresenterMailbox::Claim claim = m.box.claimForPublish();
            m.box.completePublish(claim, stamps(7, -1));
            // Frames 5 and 6 are both held while this callback runs, so neither can be retired. A
            // failing QCOMPARE leaves only the lambda, but the test is still marked as failed.
            QCOMPARE(m.box.retireOlder(claim, [](int, PresenterMailbox::Slot&) {}), 0);
        }));
    }

    void aWakeWithoutANewerFrameIsAMiss()
    {
        TaggedMailbox m;
        m.publish(1);
        QVERIFY(m.box.consume([](int, PresenterMailbox::Slot&) {}));
        int copies = 0;
        QVERIFY(!m.box.consume([&](int, PresenterMailbox::Slot&) { ++copies; }));
        QCOMPARE(copies, 0);
        QVERIFY(!PresenterMailbox().consume([&](int, PresenterMailbox::Slot&) { ++copies; }));
    }

    void whileThePresenterHoldsEverySlotPublishFindsAllBusy()
    {
        TaggedMailbox m;
        for (int i = 0; i < 8; ++i)
            m.publish(i + 1);
        int during = -1;
        // The presenter holds every published slot while it copies the newest one.
        QVERIFY(m.box.consume([&](int, PresenterMailbox::Slot&) { during = m.publish(99); }));
        QCOMPARE(during, int(PresenterMailbox::AllSlotsBusy));
        QCOMPARE(m.box.publishedFrames(), quint64(8)); // nothing was handed over
        QCOMPARE(m.publish(100), int(PresenterMailbox::Published));
    }

    void aFailedCopyFailsThePublishAndKeepsTheSlot()
    {
        TaggedMailbox m;
        QCOMPARE(m.box.publish(stamps(1, 1), [](int, PresenterMailbox::Slot&) { return false; }),
                 PresenterMailbox::Failed);
        QCOMPARE(m.box.publishedFrames(), quint64(0));
        int slot = -1;
        QCOMPARE(m.publish(2, &slot), int(PresenterMailbox::Published));
        // The failed attempt did not use up its turn, so the next publish gets slot 0 and not slot
        // 1.
        QCOMPARE(slot, 0);
    }

    void baseTimestampsTravelWithTheirFrame()
    {
        PresenterMailbox box;
        box.publish(stamps(-1, 4200), [](int, PresenterMailbox::Slot&) { return true; });
        BaseTimestamps base;
        QVERIFY(box.consume([](int, PresenterMailbox::Slot&) {}, &base));
        QCOMPARE(base.deck[0], std::int64_t(-1));
        QCOMPARE(base.deck[1], std::int64_t(4200));
        // One deck with a time is enough to make none() false.
        QVERIFY(!base.none());
        QVERIFY(BaseTimestamps().none());
    }

    void producerAndPresenterNeverMeetInASlot()
    {
        // Each slot's copy runs while the slot is held; two sides in one slot at once would show here.
        PresenterMailbox box;
        std::atomic<int> inside[PresenterMailbox::kSlotCount] = {};
        std::atomic<bool> clash{false}, done{false};
        auto enter = [&](int index) {
            // fetch_add returns the count before the addition, so anything but 0 means the other
            // side is already in this slot.
            if (inside[index].fetch_add(1) != 0)
                clash = true;
            std::this_thread::yield();
            inside[index].fetch_sub(1);
        };
        std::thread presenter([&] {
            while (!done)
                box.consume([&](int index, PresenterMailbox::Slot&) { enter(index); });
        });
        // Each side yields inside a slot; on a crowded machine a yield can cost a whole time slice,
        // so the run is kept short.
        for (int i = 0; i < 2000; ++i)
            box.publish(BaseTimestamps(), [&](int index, PresenterMailbox::Slot&) {
                enter(index);
                return true;
            });
        done = true;
        // The join comes before the checks: a failing QVERIFY returns from the method, and
        // destroying a thread that is still joinable ends the process.
        presenter.join();
        QVERIFY(!clash);
        // A publish may find the slots busy, so the count is not expected to reach 2000.
        QVERIFY(box.publishedFrames() > 0);
    }
};

QTEST_GUILESS_MAIN(PresenterMailboxTest)
#include "tst_presentermailbox.moc"
