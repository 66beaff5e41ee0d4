#pragma once

class QWidget;

namespace kelmar {

// Look rules the EDIT and ON AIR panels share.

// Has the style sheet look at a widget's dynamic properties again.
void repolish(QWidget* widget);
// Sets the "active" highlight; a widget already showing the value is left alone.
void setActiveProperty(QWidget* widget, bool active);
// Buttons below root take the keyboard focus by Tab only, never by a click.
void useTabFocusForButtons(QWidget* root);
// An equaliser button's "eqAdjusted" look and texts for three band gains in tenths of a decibel;
// answers updateVstButton's result for the button.
int updateEqButtonState(QWidget* button, const int bands[3], const char* titleKey);

} // namespace kelmar
