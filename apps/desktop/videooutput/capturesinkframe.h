#pragma once

#include <QImage>

#include <functional>

typedef struct _GstElement GstElement;

namespace kelmar {

inline constexpr QSize kCapturedFrameSize(1920, 1080);

// Holds the sink's "last-sample" of this moment; the returned function converts it when called, to
// 32-bit RGB at 1920x1080 (scaled smoothly, the aspect ratio not kept); a null image when the
// sample cannot be read. Empty when the sink has no such property or no sample yet.
std::function<QImage()> captureSinkFrame(GstElement* sink);

} // namespace kelmar
