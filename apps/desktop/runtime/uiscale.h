#pragma once

#include <QSize>
#include <QSizeF>
#include <QString>

// Process-wide UI scale and text size. Design lengths are written for scale 1.0 and text size
// level 0 and pass through these functions when a widget is built or a style sheet is applied.
namespace kelmar {

double uiScale();
void setUiScale(double scale);
int textSizeLevel();
void setTextSizeLevel(int level);
double textScaleFactor();

// Rounds half away from zero.
int roundHalfAway(double value);

int scaledPixels(int length);
QSize scaledSize(int width, int height);
int scaledFontPixels(int pixelSize);
double uiScaleForScreen(const QSizeF& screen, const QSizeF& available);

// Every px and pt length multiplied by factor; text inside url(...) and quotes is left alone.
QString scaleStyleSheetLengths(const QString& styleSheet, double factor);
// The text size level applied to font sizes, then every length scaled by the UI scale.
QString scaleStyleSheet(const QString& styleSheet);

} // namespace kelmar
