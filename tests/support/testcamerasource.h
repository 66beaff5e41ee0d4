#pragma once

// "kelmartestcamerasrc": a stand-in camera for tests, a bin around a live videotestsrc with the
// "device" and "do-timestamp" properties a camera source has. The device value scripts it as
// ';'-separated settings:
//   size=640x480      frame size (default 320x240)
//   rate=60           frames a second (default 30)
//   format=YUY2       the raw format a camera delivers (default whatever downstream prefers)
//   colour=ff0000     a solid picture, 0xRRGGBB (default a test pattern)
//   refuse-open=1     the change out of NULL fails
//   open-after=12     the change out of NULL takes this many seconds
//   frames=30         no frames after the first 30 (the stream neither ends nor fails)
//   error-after=30    an error message after 30 frames
//   refuse-null=1     the change back to NULL fails

namespace kelmar::test {

// Registers the element once for the process (GStreamer must be initialised).
void registerTestCameraSource();

inline constexpr char kTestCameraSourceFactory[] = "kelmartestcamerasrc";

} // namespace kelmar::test
