#pragma once

class QWidget;

namespace kelmar {

// Marks a widget for the settings style sheet, which styles by the "settingsRole" property.
// Pages and cards also get a styled background; an already polished widget is re-styled at once.
void setSettingsRole(QWidget* widget, const char* role);

} // namespace kelmar
