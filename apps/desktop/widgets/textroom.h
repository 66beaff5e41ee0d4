#pragma once

#include <QSize>
#include <QSizePolicy>

class QWidget;

namespace kelmar {

// The design size becomes the least a control takes: its layout grows it to its size hint, which
// follows the text, font, style sheet and language in force (design lengths at scale 1.0).
void growFromDesignSize(QWidget* widget, QSize designSize);
void growFromDesignSize(QWidget* widget, int designWidth, int designHeight);
// The same for the height alone: the width follows the layout under the given policy, never below
// what the words need.
void growFromDesignHeight(QWidget* widget, int designHeight, QSizePolicy::Policy horizontal = QSizePolicy::Preferred);

} // namespace kelmar
