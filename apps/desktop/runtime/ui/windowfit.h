#pragma once

class QWidget;

namespace kelmar {

// Grows a top-level window to what its layout needs at its current width, wrapped texts included:
// the toolkit sizes a new window by its minimum size, which leaves out how tall wrapped words grow
// at a larger text size or in a longer language.
void growToContents(QWidget* window);

// Grows the window to its contents each time it is shown and whenever its layout asks for more.
void growToContentsWhenShown(QWidget* window);

} // namespace kelmar
