#pragma once

#include <QString>

typedef struct _GstElement GstElement;

namespace kelmar {

// What a program layer's frames may arrive as. A deck's picture may stay in the decoder's planes,
// which the composite converts while it draws; keys keep RGBA for their alpha.
enum class ProgramLayerFormats { Rgba, RgbaOrYuv };

// The end of a decode pipeline's video branch that feeds a program layer: frames already in GL
// memory pass on, others are uploaded once; the app sink keeps only the newest frame. With
// RgbaOrYuv, I420 and NV12 pass as their planes and every other format is converted to RGBA.
QString programLayerSinkDescription(const QString& sinkName, bool sync = true,
                                    ProgramLayerFormats formats = ProgramLayerFormats::Rgba);

// For a file's layer branch (the bin holding the description above): a frame later than a video
// sink would show is dropped at the sink, and the sink's QoS tells the converter and the decoder
// upstream to skip frames that would come too late, so the picture keeps to the clock.
void keepProgramLayerOnTime(GstElement* bin, GstElement* sink);

// For a layer branch's bin: an element upstream of the upload that writes its frames in system
// memory does so into buffers of its own, not into the upload's GL pool. A decoder keeps each frame
// it outputs as a reference picture, so a frame of that pool would be copied whole (a new GL memory
// and texture) on its way out. Before the upload each such frame is copied into a GL buffer of a
// pool kept for the stream, so the textures stay from frame to frame instead of being made anew.
void keepUpstreamFramesOutOfGlPool(GstElement* bin);

} // namespace kelmar
