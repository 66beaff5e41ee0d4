#pragma once

// Shared by the capture session suites: a manager on the test camera, the compositor's GL device
// for the program branches, and waits on the manager's signals.

#include "gl/gldevice.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "support/generatedmedia.h"
#include "support/messagecapture.h"
#include "support/testcamerasource.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelmar::test {

// The manager on the test camera, with the GL device's context handed over as the compositor does.
struct SessionRig {
    std::unique_ptr<kelmar::gl::Device> device;
    std::unique_ptr<UvcSourceSessionManager> manager;
    QString error;

    bool start(bool uhd = false)
    {
        initTestGStreamer();
        registerTestCameraSource();
        device = kelmar::gl::Device::create(&error);
        if (!device)
            return false;
        manager = std::make_unique<UvcSourceSessionManager>(uhd);
        manager->setCameraSource(kTestCameraSourceFactory, "device");
        GstContext* context = device->newAppContext();
        manager->setD3D11Context(context);
        gst_context_unref(context);
        return true;
    }

    ~SessionRig()
    {
        if (manager) {
            manager->beginShutdown();
            waitFor([this] { return manager->isShutdownComplete(); }, 10000);
        }
    }

    // Connects the deck once the session has opened.
    bool connect(int deck, const QString& path, ProgramInput* input, QString* failure = nullptr)
    {
        QString text;
        const bool ok = waitFor([&] { return manager->connectToOnAir(deck, path, input, &text) || !text.isEmpty(); });
        if (failure)
            *failure = text;
        return ok && input->pipeline;
    }
};

// The named element of a session's pipeline, or null; the caller unreferences it.
inline GstElement* sessionElement(GstElement* pipeline, const QString& name)
{
    return gst_bin_get_by_name(GST_BIN(pipeline), name.toUtf8().constData());
}

inline bool valveOpen(GstElement* pipeline, const QString& name)
{
    GstElement* valve = sessionElement(pipeline, name);
    gboolean drop = TRUE;
    if (valve) {
        g_object_get(valve, "drop", &drop, nullptr);
        gst_object_unref(valve);
    }
    return valve && !drop;
}

inline int countFor(const QSignalSpy& spy, const QString& path)
{
    int count = 0;
    for (const QList<QVariant>& args : spy)
        count += args.at(0).toString() == path;
    return count;
}

// Stands in for an NDI or DeckLink receiver: pushes solid RGBA frames into the session's app
// source from a thread of its own, 30 a second, until destroyed or `frames` were sent.
inline std::shared_ptr<void> pushColourFrames(GstElement* source, quint32 rgb, int frames = -1)
{
    struct Pusher {
        std::atomic<bool> stop{false};
        std::thread thread;
    };
    auto pusher = std::make_shared<Pusher>();
    GstElement* appsrc = GST_ELEMENT(gst_object_ref(source));
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=RGBA,width=320,height=180,framerate=30/1");
    g_object_set(appsrc, "caps", caps, nullptr);
    gst_caps_unref(caps);
    pusher->thread = std::thread([pusher = pusher.get(), appsrc, rgb, frames] {
        for (int sent = 0; !pusher->stop.load() && (frames < 0 || sent < frames); ++sent) {
            GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 320 * 180 * 4, nullptr);
            GstMapInfo map;
            gst_buffer_map(buffer, &map, GST_MAP_WRITE);
            for (gsize i = 0; i < map.size; i += 4) {
                map.data[i] = guint8(rgb >> 16);
                map.data[i + 1] = guint8(rgb >> 8);
                map.data[i + 2] = guint8(rgb);
                map.data[i + 3] = 0xff;
            }
            gst_buffer_unmap(buffer, &map);
            gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    return std::shared_ptr<void>(pusher.get(), [pusher, appsrc](void*) {
        pusher->stop.store(true);
        pusher->thread.join();
        gst_object_unref(appsrc);
    });
}

} // namespace kelmar::test
