#pragma once

// What the player suites share: host widgets, a player that is shut down the way the ON AIR control
// does it, loads polled to their end, and the program picture read back.

#include "audio/audiobridge.h"
#include "inputs/uvcsourcesessionmanager.h"
#include "playout/decksourcesession.h"
#include "playout/dualdeckplayer.h"
#include "playout/widgethost/widgetoutputhost.h"
#include "support/audiotestkit.h"
#include "support/generatedmedia.h"
#include "support/nullstallelement.h"

#include <QWidget>
#include <QtTest>

#include <X11/Xlib.h>

#include <mutex>

#include <algorithm>
#include <vector>

namespace kelmar::test {

// Takes an element out of this process's registry for good (a test of what happens without it
// comes last in its suite); false when there was none.
inline bool removeFromRegistry(const char* factory)
{
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), factory);
    if (!feature)
        return false;
    gst_registry_remove_feature(gst_registry_get(), feature);
    gst_object_unref(feature);
    return true;
}

// The two native windows a bare compositor renders into.
struct OutputWindows {
    explicit OutputWindows(QSize size)
    {
        for (QWidget* w : {&product, &monitor}) {
            w->setAttribute(Qt::WA_NativeWindow);
            w->resize(size);
            w->show();
        }
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&product) && QTest::qWaitForWindowExposed(&monitor); }
    QWidget product;
    QWidget monitor;
};

// GStreamer with the program's bridge elements and the stall filter; Xlib's own handler, which ends
// the process on any X error, left out (the compositor counts them instead).
inline bool initPlayerTestProcess()
{
    initTestGStreamer();
    XSetErrorHandler(nullptr);
    return registerProgramAudioBridgeElements() && registerNullStallElement();
}

// The value below which the share p of the values lies (p in 0..1); 0 for none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

// A window the player draws into, as the program window and the ON AIR monitor are.
struct PlayerHostWidget : QWidget, WidgetOutputHost {
    PlayerHostWidget() : WidgetOutputHost(this) {}
};

struct PlayerHosts {
    PlayerHosts()
    {
        program.setObjectName(QStringLiteral("programVideoWindow"));
        program.setWindowFlag(Qt::FramelessWindowHint);
        program.setGeometry(0, 0, 320, 180);
        monitor.setGeometry(340, 0, 192, 108);
        program.show();
        monitor.show();
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&program) && QTest::qWaitForWindowExposed(&monitor); }
    PlayerHostWidget program;
    PlayerHostWidget monitor;
};

// Shuts the player down step by step before it goes, so its implementation is freed when it can be.
struct ShutDownPlayer {
    void operator()(DualDeckPlayer* player) const
    {
        player->shutdown();
        waitUntil([&] { return player->isShutdownComplete(); }, 30000);
        delete player;
    }
};
using Player = std::unique_ptr<DualDeckPlayer, ShutDownPlayer>;

inline DeckSource fileSource(const QString& path, qint64 inMs = 0, qint64 outMs = -1)
{
    DeckSource source;
    source.path = path;
    source.inMs = inMs;
    source.outMs = outMs;
    return source;
}

// Loads the standby and polls until it leaves preparing; the standby state it ends in.
inline DeckStatus loadStandby(DualDeckPlayer& player, const DeckSource& source)
{
    if (!player.loadStandby(source))
        return player.state();
    waitUntil([&] {
        player.poll();
        return player.state() != DeckSourceSession::Preparing;
    }, 20000);
    return player.state();
}

inline bool near(QRgb pixel, QRgb expected, int tolerance = 24)
{
    return qAbs(qRed(pixel) - qRed(expected)) <= tolerance && qAbs(qGreen(pixel) - qGreen(expected)) <= tolerance
           && qAbs(qBlue(pixel) - qBlue(expected)) <= tolerance;
}

// Waits until the program picture shows the colour at a point given in fractions of the frame.
inline bool programShows(DualDeckPlayer& player, QPointF at, QRgb expected, QRgb* seen, int timeoutMs = 20000)
{
    return waitUntil([&] {
        const auto capture = player.programFrameCapture();
        const QImage frame = capture ? capture() : QImage();
        if (frame.isNull())
            return false;
        *seen = frame.pixel(int(at.x() * (frame.width() - 1)), int(at.y() * (frame.height() - 1)));
        return near(*seen, expected);
    }, timeoutMs);
}

inline QString describe(QRgb pixel)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

// A filter that holds the next stop of the deck's current playbin (kept, to release later).
inline GstElement* stallNextStop(DeckSourceSession& deck)
{
    GstElement* stall = GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("kelmartestnullstall", nullptr)));
    g_object_set(deck.playbin(), "video-filter", stall, nullptr);
    return stall;
}

// Lets the held stops go on and waits until each stall filter is in NULL, so the GL elements
// downstream of it (which a bin stops first) have let the test's X server go before it ends.
inline void releaseStalls(QList<GstElement*>& stalls)
{
    for (GstElement* stall : stalls)
        g_object_set(stall, "hold", FALSE, nullptr);
    waitUntil([&] {
        return std::all_of(stalls.begin(), stalls.end(), [](GstElement* stall) {
            GST_OBJECT_LOCK(stall);
            const bool down = GST_STATE(stall) == GST_STATE_NULL;
            GST_OBJECT_UNLOCK(stall);
            return down;
        });
    }, 10000);
    for (GstElement* stall : stalls)
        gst_object_unref(stall);
    stalls.clear();
}

inline double elementVolume(GstElement* pipeline, const char* name)
{
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (!element)
        return -1;
    gdouble volume = -1;
    g_object_get(element, "volume", &volume, nullptr);
    gst_object_unref(element);
    return volume;
}

// The seeks a pipeline sends, as one of its sinks (or a sink bin's ghost pad) sees them.
class SeekRecorder {
public:
    struct Seek {
        double rate = 0;
        qint64 startMs = -1;
        qint64 stopMs = -1;
    };
    explicit SeekRecorder(GstElement* sink)
    {
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        if (!pad)
            return;
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, record, this, nullptr);
        gst_object_unref(pad);
    }
    Seek last() const
    {
        std::lock_guard lock(m_lock);
        return m_last;
    }
    int count() const
    {
        std::lock_guard lock(m_lock);
        return m_count;
    }

private:
    static GstPadProbeReturn record(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_SEEK)
            return GST_PAD_PROBE_OK;
        auto* recorder = static_cast<SeekRecorder*>(self);
        gdouble rate = 0;
        gint64 start = 0, stop = 0;
        GstSeekType startType, stopType;
        gst_event_parse_seek(event, &rate, nullptr, nullptr, &startType, &start, &stopType, &stop);
        std::lock_guard lock(recorder->m_lock);
        recorder->m_last = {rate, start / qint64(GST_MSECOND),
                            stopType == GST_SEEK_TYPE_SET ? stop / qint64(GST_MSECOND) : -1};
        ++recorder->m_count;
        return GST_PAD_PROBE_OK;
    }
    mutable std::mutex m_lock;
    Seek m_last;
    int m_count = 0;
};

// The "volume" of a named element inside the playbin's audio sink bin; -1 when there is none.
inline double audioSinkVolume(GstElement* playbin, const char* name)
{
    GstElement* sink = nullptr;
    g_object_get(playbin, "audio-sink", &sink, nullptr);
    const double volume = sink ? elementVolume(sink, name) : -1;
    if (sink)
        gst_object_unref(sink);
    return volume;
}

} // namespace kelmar::test
