#pragma once

// Checks that a window's controls show their state: a checkable control looks different checked and
// unchecked by at least 3:1, its unchecked indicator stands out 3:1 from what is behind it, a disabled
// control's words read at 4.5:1 as its enabled ones do and look different from them by 1.5:1, a
// button without words shows a picture that stands out 3:1, and a tool button without words keeps at
// least half its icon's size for its icon (or a tab bar's scroll arrow).
#include <QStringList>

class QImage;
class QWidget;

namespace kelmar::test {

// Contrast of the pixel pair that differs most between two pictures of one area, leaving out the
// two most different pixels (edge smoothing); 1 when they are alike.
double stateContrast(const QImage& a, const QImage& b);

// The pixel sizes of the fonts of every text the widget draws when it paints (a list's delegate
// included), smallest first.
QList<int> paintedTextSizes(QWidget* widget);

// One line per item view (by object name path) that draws a text smaller than 7 pixels; empty when
// none does.
QStringList smallTextProblems(QWidget* window);

// One line per control (by object name path) that hides its state; empty when every state shows.
// The window must be shown; each control is switched for a moment and switched back, its signals held.
QStringList controlStateProblems(QWidget* window);

// One line per tool button without words under root (by object name path) that is too small for
// its picture; empty when each has room.
QStringList pictureRoomProblems(QWidget* root);

} // namespace kelmar::test
