#pragma once

typedef struct _GstElement GstElement;

namespace kelmar {

// Software video decoders pick one thread per core (and on a 16-core machine hold about 17
// decoded 1080p frames each in flight for it); a playout pipeline needs a few. The cap is the
// machine's cores, at most this many.
inline constexpr int kMaxDecoderThreads = 4;

int decoderThreadCap();

// Caps the threads of every software video decoder a playbin (or any bin emitting
// "element-setup" or "deep-element-added") creates from now on.
void capDecoderThreads(GstElement* pipeline);

// Caps one element's threads if it is a decoder with a "max-threads" property; true if it was.
bool capDecoderThreadsOf(GstElement* element);

} // namespace kelmar
