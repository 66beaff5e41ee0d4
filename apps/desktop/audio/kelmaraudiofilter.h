#pragma once

#include <gst/base/gstbasetransform.h>

// What the program's in-place stereo PCM filters (delay, equaliser, effects) have in common.
namespace kelmar::audiofilter {

// Stereo float PCM pads on both sides and the element's description, classed as an audio effect.
void initClass(GstElementClass* klass, const char* longName, const char* description);
// The filter works in place and is handed gap buffers too.
void initInstance(GstBaseTransform* filter);
// Flushes, a new stream or segment and EOS: the filter's running state starts afresh.
bool resetsState(GstEvent* event);
// "band0".."band2", gains in dB from -15 to +15, as the property ids firstId..firstId + 2.
void installBandGainProperties(GObjectClass* klass, guint firstId, const char* blurb);
// A processed buffer is a gap exactly when all it carries is silence.
void markGap(GstBuffer* buffer, bool silent);

} // namespace kelmar::audiofilter
