#pragma once

// The screens the legibility suites lay the windows out on, and the check that a top-level window
// keeps inside the one it is on.
#include <QSize>
#include <QStringList>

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

} // namespace kelmar::test
