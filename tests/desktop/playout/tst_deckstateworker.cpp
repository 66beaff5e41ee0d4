#include "playout/deckstateworker.h"

#include "support/audiotestkit.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace kelmar;
using namespace kelmar::test;

namespace {

GstElement* shortPipeline()
{
    return gst_parse_launch("fakesrc num-buffers=1 ! fakesink", nullptr);
}

// Polls without waking the worker: a wait for a request wakes it and would hide a lost wake.
bool allDone(const std::vector<std::shared_ptr<DeckStateWorker::Request>>& requests)
{
    for (const auto& request : requests)
        if (!request->isDone())
            return false;
    return true;
}

} // namespace

class DeckStateWorkerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initGStreamer(); }

    void whatIsPostedWhileHeldRunsOnceTheLastHoldGoes()
    {
        DeckStateWorker worker;
        GstElement* pipeline = shortPipeline();
        QVERIFY(pipeline);
        // The thread is up and waiting before the holds.
        auto first = worker.post(pipeline, DeckStateWorker::Change::Playing);
        QVERIFY(first);
        QTRY_VERIFY_WITH_TIMEOUT(first->isDone(), 5000);

        worker.holdWakes(true);
        worker.holdWakes(true);
        std::vector<std::shared_ptr<DeckStateWorker::Request>> held;
        for (int i = 0; i < 3; ++i)
            held.push_back(worker.post(pipeline, DeckStateWorker::Change::Playing));
        worker.holdWakes(false);
        worker.holdWakes(false);
        QTRY_VERIFY_WITH_TIMEOUT(allDone(held), 5000);

        // A release without a hold neither wakes nor goes below none.
        worker.holdWakes(false);
        worker.holdWakes(true);
        auto last = worker.post(pipeline, DeckStateWorker::Change::Playing);
        worker.holdWakes(false);
        QTRY_VERIFY_WITH_TIMEOUT(last->isDone(), 5000);

        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // Posts from one thread while another takes and lets go of holds: every change runs, none is
    // left waiting for a wake that both sides thought the other would give.
    void noChangeIsLeftBehindWhenHoldsAndPostsCross()
    {
        DeckStateWorker worker;
        GstElement* pipeline = shortPipeline();
        QVERIFY(pipeline);
        constexpr int kPosts = 2000;
        std::atomic<bool> posting{true};
        std::thread holder([&] {
            while (posting.load()) {
                worker.holdWakes(true);
                std::this_thread::yield();
                worker.holdWakes(false);
            }
        });
        std::vector<std::shared_ptr<DeckStateWorker::Request>> requests;
        requests.reserve(kPosts);
        for (int i = 0; i < kPosts; ++i) {
            requests.push_back(worker.post(pipeline, DeckStateWorker::Change::Playing));
            if (i % 16 == 0)
                std::this_thread::yield();
        }
        posting.store(false);
        holder.join();
        QVERIFY(requests.back());
        QTRY_VERIFY_WITH_TIMEOUT(allDone(requests), 10000);

        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};

QTEST_GUILESS_MAIN(DeckStateWorkerTest)
#include "tst_deckstateworker.moc"
