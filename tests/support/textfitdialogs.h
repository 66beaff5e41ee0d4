#pragma once

// Checks a window's words beyond its labels and buttons: the text a plain or rich text view or a
// line edit shows stands out from the view behind it, and a line the operator must read lies in
// view of the scroll area that holds it.
#include <QStringList>

class QWidget;

namespace kelmar::test {

// One line per text view or line edit (by object name path) whose text lacks WCAG's 4.5:1 against
// what the view paints behind it; empty when all can be read. The window must be shown.
QStringList textViewProblems(QWidget* window);

// The legibility checks of textFitProblems and of textViewProblems together.
QStringList windowTextProblems(QWidget* window);

// Empty when the widget is shown whole within every scroll area around it and within its window;
// otherwise a line that says where it lies.
QString outOfViewProblem(const QWidget* widget);

} // namespace kelmar::test
