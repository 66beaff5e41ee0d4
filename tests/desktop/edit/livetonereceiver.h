/*
 * Feeds an app source from a thread of its own and hands the caller a type-erased handle whose
 * destruction ends it. The control block is shared both ways: the test pauses the tone through it
 * and reads from it how many receivers are still running.
 */
#pragma once

// A stand-in for the NDI and DeckLink audio receivers: pushes a stereo float tone into the live tap's
// app source in 10 ms buffers, in real time, until it is destroyed, paused or has sent its buffers.

#include "support/audiotestkit.h"

#include <atomic>
#include <memory>
#include <thread>

namespace kelmar::test {

// The thread reads the three plain fields without a lock, so set them before the start; only the
// atomics may change while it runs.
struct LiveToneControl {
    std::atomic<int> alive{0};
    std::atomic<bool> paused{false};
    double frequency = 1000.0;
    double amplitude = 0.5;
    int buffersBeforeEos = -1; // -1: never
};

inline std::shared_ptr<void> startLiveTone(const std::shared_ptr<LiveToneControl>& control, GstElement* source)
{
    struct Receiver {
        std::shared_ptr<LiveToneControl> control;
        GstElement* source;
        std::atomic<bool> quit{false};
        std::thread thread;
        // The count drops last, so once alive is back at 0 the thread has been joined and the
        // source reference given up.
        ~Receiver()
        {
            quit = true;
            thread.join();
            gst_object_unref(source);
            control->alive.fetch_sub(1);
        }
    };
    auto receiver = std::make_shared<Receiver>();
    receiver->control = control;
    receiver->source = GST_ELEMENT(gst_object_ref(source));
    control->alive.fetch_add(1);
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved");
    gst_app_src_set_caps(GST_APP_SRC(source), caps);
    gst_caps_unref(caps);
    receiver->thread = std::thread([r = receiver.get()] {
        std::size_t frame = 0;
        int sent = 0;
        while (!r->quit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (r->control->paused)
                continue;
            // End of stream goes out once: sent then moves past the limit and later rounds only
            // sleep. With a limit of 0 it replaces the first buffer.
            if (r->control->buffersBeforeEos >= 0 && sent == r->control->buffersBeforeEos) {
                gst_app_src_end_of_stream(GST_APP_SRC(r->source));
                ++sent;
                continue;
            }
            if (r->control->buffersBeforeEos >= 0 && sent > r->control->buffersBeforeEos)
                continue;
            const std::vector<float> samples = sineFrames(r->control->frequency, r->control->amplitude, 480, frame);
            frame += 480;
            ++sent;
            GstBuffer* buffer = gst_buffer_new_memdup(samples.data(), samples.size() * sizeof(float));
            gst_app_src_push_buffer(GST_APP_SRC(r->source), buffer);
        }
    });
    return receiver;
}

} // namespace kelmar::test
