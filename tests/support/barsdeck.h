#pragma once

// A live SMPTE colour-bar source ending in a program layer sink, for the suites that put a picture on
// the compositor's deck. Header only: its users link the video output library.
#include "videooutput/programlayersink.h"

#include <QSize>
#include <QString>

#include <gst/gst.h>

namespace kelmar::test {

struct BarsDeck {
    explicit BarsDeck(QSize size)
    {
        const QString description = QStringLiteral("videotestsrc is-live=true pattern=smpte ! "
                                                   "video/x-raw,format=RGBA,width=%1,height=%2,framerate=30/1 ! ")
                                        .arg(size.width())
                                        .arg(size.height())
            + programLayerSinkDescription(QStringLiteral("sink"), false);
        pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
        sink = pipeline ? gst_bin_get_by_name(GST_BIN(pipeline), "sink") : nullptr;
    }
    ~BarsDeck()
    {
        if (pipeline)
            gst_element_set_state(pipeline, GST_STATE_NULL);
        if (sink)
            gst_object_unref(sink);
        if (pipeline)
            gst_object_unref(pipeline);
    }
    BarsDeck(const BarsDeck&) = delete;
    BarsDeck& operator=(const BarsDeck&) = delete;
    bool play() { return pipeline && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }

    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
};

} // namespace kelmar::test
