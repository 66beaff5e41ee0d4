#pragma once

typedef struct _GstElement GstElement;
typedef struct _GstGLContext GstGLContext;

namespace kelmar {

// The GL elements before a layer's app sink upload on `context` (one of the program device's,
// with a thread of its own) instead of the compositor's. Only offered while the app sink's
// pipeline is stopped: its elements take a context once, as they start, and a converter that took
// another context than the upload before it cannot convert the frames it is given. A pipeline
// offered another output's context before is let go of it, so it takes the shared one next time.
void offerLayerUploadContext(GstElement* appSink, GstGLContext* context);

} // namespace kelmar
