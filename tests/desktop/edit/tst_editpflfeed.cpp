/*
 * Checks the feed that puts PFL audio into a shared memory ring, mostly by calling the writer and
 * then reading the indices and blocks back through the ring view. The first tests cover the
 * mapping and its name, the next ones the splitting, refusing, dropping and index arithmetic of
 * the block writer. The last two attach the pad probe to running GStreamer pipelines, where
 * buffers are written from a streaming thread while the test polls the ring's atomics. No reader
 * program runs here, so the read index stays where a test puts it.
 */
#include "edit/editpflfeed.h"
#include "support/audiotestkit.h"

#include <gst/app/gstappsrc.h>

#include <QtTest>

#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace kelmar;
using namespace kelmar::test;

namespace {

// Left holds the frame number and right its negative, so a sample read back from a block shows
// which frame it came from and whether the channels kept their order.
std::vector<float> numberedFrames(std::size_t count)
{
    std::vector<float> frames(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        frames[2 * i] = float(i);
        frames[2 * i + 1] = -float(i);
    }
    return frames;
}

} // namespace

// The ring on a real shared mapping, as the PFL output program sees it.
class EditPflFeedTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initGStreamer(); }

    void theRingIsPrivateAndInitialised()
    {
        EditPflFeed feed;
        QVERIFY(feed.isMapped());
        // Named for this process, so that a later start can tell a dead run's ring.
        const QString prefix = QStringLiteral("/KELMAR-EDIT-PFL-pid%1-").arg(QCoreApplication::applicationPid());
        QVERIFY(feed.mappingName().startsWith(prefix));
        QCOMPARE(feed.mappingName().size(), prefix.size() + 36);
        // Opened by name, as another process would do it, to check the permissions and size of the
        // object itself and not only the feed's own mapping.
        const int fd = shm_open(feed.mappingName().toUtf8().constData(), O_RDONLY, 0);
        QVERIFY(fd >= 0);
        struct stat info{};
        QCOMPARE(fstat(fd, &info), 0);
        close(fd);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QCOMPARE(info.st_size, off_t(pfl::kRingBytes));
        const pfl::PflRingView& ring = *feed.view();
        QCOMPARE(ring.u32(pfl::kVersionOffset).load(), 1u);
        // The generation starts at 1, not 0; later tests count their bumps from there.
        QCOMPARE(ring.generation().load(), 1u);
        QCOMPARE(ring.writeIndex().load(), 0u);
        QCOMPARE(ring.state().load(), 0u);

        // A name that is taken is refused: the second feed stays unmapped.
        EditPflFeed second(feed.mappingName());
        QVERIFY(!second.isMapped());
        QVERIFY(!second.view());
        second.bumpGeneration(); // harmless without a ring
        QCOMPARE(ring.generation().load(), 1u);
    }

    void theNameGoesWithTheFeed()
    {
        QString name;
        {
            EditPflFeed feed;
            name = feed.mappingName();
        }
        // The feed removes the name when it is destroyed, so opening it again has to fail.
        QVERIFY(shm_open(name.toUtf8().constData(), O_RDONLY, 0) < 0);
    }

    void blocksOfAThousandFrames()
    {
        EditPflFeed feed;
        const pfl::PflRingView& ring = *feed.view();
        const std::vector<float> frames = numberedFrames(1000);
        QVERIFY(writePflBuffer(ring, 7, 1000000, frames.data(), frames.size() * sizeof(float)));
        QCOMPARE(ring.writeIndex().load(), 3u);
        // 1000 frames fill two blocks of 480 and leave 40 for a third. A block of 480 frames lasts
        // 10 ms at 48 kHz, so the timestamps advance by 10,000,000 ns: 1,000,000, then 11,000,000,
        // then 21,000,000.
        const std::uint32_t counts[] = {480, 480, 40};
        for (std::uint32_t k = 0; k < 3; ++k) {
            const pfl::PflBlock* block = ring.block(k);
            QCOMPARE(block->generation, 7u);
            QCOMPARE(block->frames, counts[k]);
            QCOMPARE(block->timestamp, std::int64_t(1000000 + k * 10000000));
            QCOMPARE(block->samples[0], float(480 * k));
            QCOMPARE(block->samples[1], -float(480 * k));
        }
        QCOMPARE(ring.dropCount().load(), 0u);
    }

    void buffersThatAreNotWritten_data()
    {
        QTest::addColumn<int>("bytes");
        // A stereo float frame takes 8 bytes. This row is one frame more than a second at 48 kHz,
        // and the next has 804 bytes, which is 100 and a half frames.
        QTest::newRow("48,001 frames") << 48001 * 8;
        QTest::newRow("an odd size") << 8 * 100 + 4;
        QTest::newRow("nothing") << 0;
    }

    void buffersThatAreNotWritten()
    {
        QFETCH(int, bytes);
        EditPflFeed feed;
        const pfl::PflRingView& ring = *feed.view();
        // The 8 spare bytes keep data() pointing at real storage in the row with no bytes, so the
        // refusal there is due to the size and not to a null pointer.
        std::vector<char> data(std::size_t(bytes) + 8);
        QVERIFY(!writePflBuffer(ring, 1, 0, data.data(), std::size_t(bytes)));
        QCOMPARE(ring.writeIndex().load(), 0u);
        // A refused buffer is not counted as a drop; that count is for blocks that found the ring
        // full.
        QCOMPARE(ring.dropCount().load(), 0u);
    }

    void aFullRingDropsTheRestOnce()
    {
        EditPflFeed feed;
        const pfl::PflRingView& ring = *feed.view();
        // With the read index still at its start, 63 blocks count as unread and one slot of the 64
        // is free. The first 480 frames take it; the two blocks that no longer fit count as a
        // single drop.
        ring.writeIndex().store(63);
        const std::vector<float> frames = numberedFrames(1000);
        writePflBlocks(ring, 1, 0, frames.data(), 1000);
        QCOMPARE(ring.writeIndex().load(), 64u);
        QCOMPARE(ring.dropCount().load(), 1u);
        QCOMPARE(ring.block(63)->frames, 480u);
    }

    void indicesWrap()
    {
        EditPflFeed feed;
        const pfl::PflRingView& ring = *feed.view();
        // The fill level is the unsigned difference of the indices: 4294967295 - 4294967290 = 5
        // blocks unread. After the write the index is 0 and the difference 6, so the wrap must not
        // look like a full or an empty ring.
        ring.writeIndex().store(4294967295u);
        ring.readIndex().store(4294967290u);
        const std::vector<float> frames = numberedFrames(10);
        writePflBlocks(ring, 2, 5, frames.data(), 10);
        QCOMPARE(ring.writeIndex().load(), 0u);
        QCOMPARE(ring.block(63)->frames, 10u); // 4,294,967,295 mod 64
        QCOMPARE(ring.block(63)->generation, 2u);
        QCOMPARE(ring.dropCount().load(), 0u);
    }

    void sourceActiveBumpsOnChangeOnly()
    {
        EditPflFeed feed;
        const pfl::PflRingView& ring = *feed.view();
        feed.setSourceActive(true);
        feed.setSourceActive(true);
        // One bump for two calls: the first takes the generation from 1 to 2 and the second
        // changes nothing.
        QCOMPARE(ring.generation().load(), 2u);
        QCOMPARE(ring.sourceActive().load(), 1u);
        feed.setSourceActive(false);
        QCOMPARE(ring.generation().load(), 3u);
    }

    void theProbeOnAPipeline()
    {
        auto feed = std::make_shared<EditPflFeed>();
        const pfl::PflRingView& ring = *feed->view();
        Pipeline pipeline("audiotestsrc name=src samplesperbuffer=480 ! " KELMAR_PCM_CAPS
                          " ! identity name=tap ! fakesink name=sink sync=true async=false");
        QVERIFY(pipeline);
        PflProbeState state(feed, pipeline.get());
        GstPad* pad = gst_element_get_static_pad(pipeline.element("tap"), "src");
        // GStreamer leaves flush events out of the downstream event mask, so they have to be asked
        // for by their own flag; without it the seek below would show only its segment.
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                               GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          &EditPflFeed::pushSamples, &state, nullptr);
        gst_object_unref(pad);

        // Off: nothing written, but the segment bumps the generation.
        QVERIFY(pipeline.play());
        QVERIFY(waitUntil([&] { return ring.generation().load() >= 2; }));
        QCOMPARE(ring.writeIndex().load(), 0u);

        ring.pflOn().store(1);
        feed->setSourceActive(true);
        // Read after setSourceActive, which bumps the generation itself; the blocks checked below
        // must carry this later value.
        const std::uint32_t generation = ring.generation().load();
        QVERIFY(waitUntil([&] { return ring.writeIndex().load() >= 5; }));
        // An owner that may share the ring with another writer gates its probe.
        state.writing.store(false);
        const std::uint32_t gated = ring.writeIndex().load() + 1; // a buffer may be in the probe now
        // Buffers of 480 frames come every 10 ms, so about twenty would arrive in this time if the
        // gate let them through.
        QTest::qWait(200);
        QVERIFY(ring.writeIndex().load() <= gated);
        state.writing.store(true);
        QVERIFY(waitUntil([&] { return ring.writeIndex().load() >= gated + 5; }));
        const std::int64_t now = pfl::steadyClockNs();
        // The write index names the next free slot, so the newest block is the one before it.
        const pfl::PflBlock* block = ring.block(ring.writeIndex().load() - 1);
        QCOMPARE(block->generation, generation);
        QCOMPARE(block->frames, 480u);
        // Stamped when it sounds in the pipeline: close to now on the steady clock.
        QVERIFY2(std::llabs(block->timestamp - now) < 500000000, qPrintable(QString::number(block->timestamp - now)));

        // A flushing seek: flush and segment bump it.
        const std::uint32_t before = ring.generation().load();
        QVERIFY(gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0));
        QVERIFY(waitUntil([&] { return ring.generation().load() >= before + 2; }));

        // EOS bumps it too.
        const std::uint32_t beforeEos = ring.generation().load();
        gst_element_send_event(pipeline.get(), gst_event_new_eos());
        QVERIFY(waitUntil([&] { return ring.generation().load() > beforeEos; }));
        // Stopped before the scope ends: state, the probe's user data, was declared after the
        // pipeline and is destroyed before it.
        pipeline.stop();
    }

    void nothingAtAnotherRate()
    {
        auto feed = std::make_shared<EditPflFeed>();
        const pfl::PflRingView& ring = *feed->view();
        // PFL is on and the source active, so only the playback rate can keep the ring empty.
        ring.pflOn().store(1);
        feed->setSourceActive(true);
        Pipeline pipeline("appsrc name=src format=time handle-segment-change=true caps=" KELMAR_PCM_CAPS
                          " ! fakesink name=sink sync=false");
        PflProbeState state(feed, pipeline.get());
        GstPad* pad = gst_element_get_static_pad(pipeline.element("src"), "src");
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &EditPflFeed::pushSamples, &state, nullptr);
        gst_object_unref(pad);
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING); // prerolls on the buffer below
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        // The app source is set to handle segment changes, so it sends the segment of the sample
        // downstream ahead of the buffer, and the probe sees a rate of 2.0 before any audio.
        segment.rate = 2.0;
        GstSample* sample = nullptr;
        GstBuffer* buffer = pcmBuffer(sineFrames(1000, 0.5, 480), 0);
        GstCaps* caps = gst_caps_from_string(KELMAR_PCM_CAPS);
        sample = gst_sample_new(buffer, caps, &segment, nullptr);
        gst_buffer_unref(buffer);
        gst_caps_unref(caps);
        QCOMPARE(gst_app_src_push_sample(GST_APP_SRC(pipeline.element("src")), sample), GST_FLOW_OK);
        // Pushing a sample, unlike pushing a buffer, does not take over the caller's reference.
        gst_sample_unref(sample);
        QVERIFY(waitUntil([&] { return state.segment.rate == 2.0; }));
        // Without this wait the write index could be 0 merely because the buffer had not arrived
        // yet.
        QVERIFY(waitUntil([&] { // the buffer passed the probe and reached the sink
            GstSample* last = nullptr;
            g_object_get(pipeline.element("sink"), "last-sample", &last, nullptr);
            if (last)
                gst_sample_unref(last);
            return last != nullptr;
        }));
        QCOMPARE(ring.writeIndex().load(), 0u);
    }
};

// The test needs an application object but no display.
QTEST_GUILESS_MAIN(EditPflFeedTest)
#include "tst_editpflfeed.moc"
