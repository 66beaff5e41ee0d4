#pragma once

class QAbstractButton;
class QPushButton;

// An equaliser button that stands for a VST effects slot (0 EDIT nominal, 1 item, 2 master) while
// VST plug-ins are in use. Without plug-ins the button stays the built-in equaliser's "EQ".
void bindVstButton(QPushButton* button, int slot);
// Refreshes a bound button from the VST service; non-zero while it acts for its VST slot. A button
// without a binding is left alone (0).
int updateVstButton(QAbstractButton* button);
// Opens the VST window of a bound button's slot; false, doing nothing, while plug-ins are not in use.
bool openVstWindow(QAbstractButton* button, int slot);
