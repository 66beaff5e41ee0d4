// The PROGRAM tap's receiver list: the outputs above the audio library add themselves, the tap
// calls each once per buffer.
#include "audio/programaudiooutput.h"
#include "audio/programoutputreceivers.h"
#include "support/audiotestkit.h"
#include "support/testenv.h"

#include <QtTest>

#include <array>
#include <atomic>

using namespace kelmar;
using namespace kelmar::test;

namespace {

constexpr int kCounters = kMaxProgramAudioReceivers + 1;
std::array<std::atomic<int>, kCounters> g_calls{};
std::array<std::atomic<std::uint64_t>, kCounters> g_bytes{};

template <int N>
void counting(GstBuffer* buffer, std::uint64_t)
{
    g_calls[N].fetch_add(1);
    g_bytes[N].fetch_add(gst_buffer_get_size(buffer));
}

template <int... N>
constexpr std::array<ProgramAudioReceiver, sizeof...(N)> receiversOf(std::integer_sequence<int, N...>)
{
    return {&counting<N>...};
}

const std::array<ProgramAudioReceiver, kCounters> kReceivers = receiversOf(std::make_integer_sequence<int, kCounters>());

void resetCounts()
{
    for (int i = 0; i < kCounters; ++i) {
        g_calls[i] = 0;
        g_bytes[i] = 0;
    }
}

// What the tap hands over: a buffer of stereo F32 silence.
void pushOne()
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 960 * 8, nullptr);
    gst_buffer_memset(buffer, 0, 0, 960 * 8);
    pushProgramAudioToReceivers(buffer, 1);
    gst_buffer_unref(buffer);
}

} // namespace

class ProgramAudioReceiversTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initGStreamer();
    }

    void cleanup()
    {
        setNetworkVideoProgramAudioReceiver(nullptr);
        for (ProgramAudioReceiver receiver : kReceivers)
            removeProgramAudioReceiver(receiver);
        resetCounts();
    }

    // Every receiver on the list takes each buffer once, an added twice one too; a removed one none.
    void eachReceiverTakesEachBufferOnce()
    {
        QVERIFY(addProgramAudioReceiver(kReceivers[0]));
        QVERIFY(addProgramAudioReceiver(kReceivers[1]));
        QVERIFY(addProgramAudioReceiver(kReceivers[1]));
        QVERIFY(!addProgramAudioReceiver(nullptr));
        pushOne();
        pushOne();
        QCOMPARE(g_calls[0].load(), 2);
        QCOMPARE(g_calls[1].load(), 2);
        QCOMPARE(g_bytes[1].load(), std::uint64_t(2 * 960 * 8));
        QCOMPARE(g_calls[2].load(), 0);

        removeProgramAudioReceiver(kReceivers[0]);
        pushOne();
        QCOMPARE(g_calls[0].load(), 2);
        QCOMPARE(g_calls[1].load(), 3);
        // The freed place takes the next receiver.
        QVERIFY(addProgramAudioReceiver(kReceivers[2]));
        pushOne();
        QCOMPARE(g_calls[2].load(), 1);
    }

    // A full list refuses one more and keeps those it has; a freed place is taken again.
    void fullListRefusesOneMore()
    {
        for (int i = 0; i < kMaxProgramAudioReceivers; ++i)
            QVERIFY(addProgramAudioReceiver(kReceivers[i]));
        QVERIFY(!addProgramAudioReceiver(kReceivers[kMaxProgramAudioReceivers]));
        QVERIFY(addProgramAudioReceiver(kReceivers[0])); // already there
        pushOne();
        for (int i = 0; i < kMaxProgramAudioReceivers; ++i)
            QCOMPARE(g_calls[i].load(), 1);
        QCOMPARE(g_calls[kMaxProgramAudioReceivers].load(), 0);
        removeProgramAudioReceiver(kReceivers[3]);
        QVERIFY(addProgramAudioReceiver(kReceivers[kMaxProgramAudioReceivers]));
        pushOne();
        QCOMPARE(g_calls[3].load(), 1);
        QCOMPARE(g_calls[kMaxProgramAudioReceivers].load(), 1);
    }

    // The network video entry replaces only what it set before; null takes it off the list.
    void networkVideoEntryReplacesItsOwnReceiver()
    {
        QVERIFY(addProgramAudioReceiver(kReceivers[0]));
        setNetworkVideoProgramAudioReceiver(kReceivers[1]);
        pushOne();
        setNetworkVideoProgramAudioReceiver(kReceivers[2]);
        pushOne();
        QCOMPARE(g_calls[0].load(), 2);
        QCOMPARE(g_calls[1].load(), 1);
        QCOMPARE(g_calls[2].load(), 1);
        setNetworkVideoProgramAudioReceiver(nullptr);
        pushOne();
        QCOMPARE(g_calls[0].load(), 3);
        QCOMPARE(g_calls[2].load(), 1);
    }

    // The playing PROGRAM pipeline feeds every receiver on the list through its tap, and stops
    // feeding one taken off while it plays.
    void playingProgramFeedsTheList()
    {
        QVERIFY(addProgramAudioReceiver(kReceivers[0]));
        QVERIFY(addProgramAudioReceiver(kReceivers[1]));
        ProgramAudioOutput output;
        QVERIFY(output.start(nullptr, nullptr, QString(), "appsink sync=false async=false"));
        QVERIFY(waitFor([&] {
            output.applyOutputDevice(true);
            return !output.hasPendingDeviceChange() && output.isRunning();
        }, 10000));
        // 4800 frames of F32 stereo: a tenth of a second.
        QVERIFY(waitFor([] { return g_bytes[0].load() >= 4800 * 8 && g_bytes[1].load() >= 4800 * 8; }, 10000));
        removeProgramAudioReceiver(kReceivers[0]);
        const int removedAt = g_calls[0].load();
        const int keptAt = g_calls[1].load();
        QVERIFY(waitFor([&] { return g_calls[1].load() >= keptAt + 3; }, 10000));
        output.stop();
        // One call may have been under way when it was taken off.
        QVERIFY(g_calls[0].load() <= removedAt + 1);
    }
};

QTEST_GUILESS_MAIN(ProgramAudioReceiversTest)
#include "tst_programaudioreceivers.moc"
