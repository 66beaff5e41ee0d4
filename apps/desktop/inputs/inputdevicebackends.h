#pragma once

// Where live inputs come from on this system, in one place: cameras are V4L2 devices and audio
// inputs PulseAudio sources (PipeWire serves the same protocol), both found through GStreamer's
// device providers and opened through GStreamer's sources.

namespace kelmar {

inline constexpr char kCameraProviderFactory[] = "v4l2deviceprovider";
inline constexpr char kCameraApiProperty[] = "device.api";
inline constexpr char kCameraApi[] = "v4l2";
inline constexpr char kCameraPathProperty[] = "device.path";
inline constexpr char kCameraDeviceClass[] = "Video/Source";
// Links named after the camera itself, so items and mappings survive replugs and reboots.
inline constexpr char kCameraStableLinkFolder[] = "/dev/v4l/by-id";
inline constexpr char kCameraSourceFactory[] = "v4l2src";
inline constexpr char kCameraSourceDeviceProperty[] = "device";

inline constexpr char kAudioInputProviderFactory[] = "pulsedeviceprovider";
// An object property of the device, not one of its properties structure: what pulsesrc device= takes.
inline constexpr char kAudioInputIdProperty[] = "internal-name";
inline constexpr char kAudioInputDefaultProperty[] = "is-default";
inline constexpr char kAudioInputDeviceClass[] = "Audio/Source";
inline constexpr char kAudioInputKindProperty[] = "device.class";
inline constexpr char kAudioInputLoopbackKind[] = "monitor";   // a sink's monitor: the loopback capture
inline constexpr char kAudioInputActualNameProperty[] = "device.actual-name";

} // namespace kelmar
