#pragma once

#include <QString>

typedef struct _GstElement GstElement;

// The end of a decode pipeline's video branch that feeds a program layer: frames already in GL
// memory pass on, others are uploaded once; the app sink keeps only the newest frame.
QString programLayerSinkDescription(const QString& sinkName, bool sync = true);

// For a file's layer branch (the bin holding the description above): a frame later than a video
// sink would show is dropped at the sink, and the sink's QoS tells the converter and the decoder
// upstream to skip frames that would come too late, so the picture keeps to the clock.
void keepProgramLayerOnTime(GstElement* bin, GstElement* sink);
