#pragma once

// Checks that the words a window shows can be read: every visible text fits the rect the style
// gives it, no widget lies outside its window, no two laid-out siblings overlap, and text stands
// out from what is painted behind it by at least WCAG's 4.5:1.
#include <QColor>
#include <QStringList>

class QWidget;

namespace kelmar::test {

// WCAG 2 contrast ratio of two colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// One line per fault, each naming the widget by its object name path; empty when all is legible.
// The window must be shown and laid out.
QStringList textFitProblems(QWidget* window);

} // namespace kelmar::test
