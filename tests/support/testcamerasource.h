#pragma once

// "kelmartestcamerasrc": a stand-in camera for tests, a bin around a live videotestsrc with the
// "device" and "do-timestamp" properties a camera source has. The device value scripts it as
// ';'-separated settings: "size=640x480" (default 320x240), "colour=ff0000" (solid, 0xRRGGBB;
// default a moving test pattern).

namespace kelmar::test {

// Registers the element once for the process (GStreamer must be initialised).
void registerTestCameraSource();

inline constexpr char kTestCameraSourceFactory[] = "kelmartestcamerasrc";

} // namespace kelmar::test
