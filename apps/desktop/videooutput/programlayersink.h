#pragma once

#include <QString>

// The end of a decode pipeline's video branch that feeds a program layer: frames already in GL
// memory pass on, others are uploaded once; the app sink keeps only the newest frame.
QString programLayerSinkDescription(const QString& sinkName, bool sync = true);
