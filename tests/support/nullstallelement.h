#pragma once

typedef struct _GstElement GstElement;

// "kelmartestnullstall": a pass-through filter for any caps whose change from READY to NULL waits
// while its "hold" property is true (the default), the way a hung driver holds a pipeline's stop.
// "stalled" reads true while a change waits. Released only by setting "hold" to false. With
// "refuse" the change to NULL fails at once instead.

namespace kelmar::test {

bool registerNullStallElement();

// The stall filter made last (a new reference, or null once it is gone): the way to release one that
// a pipeline under test built from a description.
GstElement* newestNullStallElement();

} // namespace kelmar::test

namespace kelmar::test {

// A live audio source whose start always fails, so a pipeline with it refuses PLAYING at once; it
// takes a "device" and ignores it. Registered under the name given (e.g. in place of a capture
// source the code under test builds by name), before anything registers the real one.
bool registerRefusingSource(const char* factoryName);

} // namespace kelmar::test
