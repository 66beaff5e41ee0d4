#pragma once

#include <QSize>

class QWidget;

namespace kelmar {

// The design size becomes the least a control takes: its layout grows it to its size hint, which
// follows the text, font, style sheet and language in force (design lengths at scale 1.0).
void growFromDesignSize(QWidget* widget, QSize designSize);
void growFromDesignSize(QWidget* widget, int designWidth, int designHeight);

} // namespace kelmar
