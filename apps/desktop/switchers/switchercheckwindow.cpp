/*
 * Brings an existing window, found under the parent by its object name, to the front; a null
 * controller or parent does nothing.
 */
#include "switchers/switchercontroller.h"

#include <QWidget>

namespace kelmar {

void showSwitcherCheckWindow(SwitcherController* controller, UiLanguageManager*, QWidget* parent)
{
    if (!controller || !parent)
        return;
    if (auto* window = parent->findChild<QWidget*>(QStringLiteral("switcherCheckWindow"))) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

} // namespace kelmar
