#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define KELMAR_TYPE_WASAPI_RAW_SOURCE (kelmar_wasapi_raw_source_get_type())
G_DECLARE_FINAL_TYPE(KelmarWasapiRawSource, kelmar_wasapi_raw_source, KELMAR, WASAPI_RAW_SOURCE, GstBin)

GST_ELEMENT_REGISTER_DECLARE(kelmarwasapirawsrc)

G_END_DECLS

namespace kelmar::platform {
struct CaptureFormat;
}

namespace kelmar {

// The id that always means the current default capture device (braces included, any case).
inline constexpr char kDefaultCaptureAlias[] = "{2EEF81BE-33FA-4800-9670-1CD474972C3F}";

// Makes "kelmarwasapirawsrc" available; false when GStreamer is not initialised or the element
// could not be registered. Safe from any thread, any number of times.
bool ensureWasapiRawSourceRegistered();

// The raw caps of a capture format, or null when the element does not take the format.
GstCaps* rawCaptureCaps(const platform::CaptureFormat& format);

} // namespace kelmar
