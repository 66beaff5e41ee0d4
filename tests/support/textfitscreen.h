#pragma once

// The screens the legibility suites lay the windows out on, and the check that a top-level window
// keeps inside the one it is on.
#include <QSize>
#include <QStringList>

class QScrollArea;
class QWidget;

namespace kelmar::test {

// Before the application object exists: KELMAR_TEXTFIT_SCREEN ("1366x768") makes the offscreen
// platform's one screen that size; without it the platform keeps its own.
void useTextFitScreen();

// The size KELMAR_TEXTFIT_SCREEN names; empty when it names none.
QSize textFitScreenSize();

// One line per fault of a top-level window's place: its frame lies outside the available geometry of
// its screen, or its layout asks for more than that geometry holds.
QStringList windowPlacementProblems(QWidget* window);

// One line when a scroll area that holds a whole window's content scrolls it up and down though the
// content's least height at the view's width fits in the view: what it cannot show then is lost
// for nothing (the bottom row of buttons under the status bar).
QStringList contentScrollProblems(QScrollArea* area);

} // namespace kelmar::test
