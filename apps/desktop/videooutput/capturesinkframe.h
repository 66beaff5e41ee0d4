#pragma once

#include <QImage>

#include <functional>

typedef struct _GstElement GstElement;

// Holds the sink's "last-sample" of this moment; the returned function converts it when called.
// Empty when the sink has no such property or no sample yet.
std::function<QImage()> captureSinkFrame(GstElement* sink);
