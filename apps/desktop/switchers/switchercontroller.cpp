#include "switchers/switchercontroller.h"

#include <QWidget>

namespace kelmar {

SwitcherController::SwitcherController(QObject* parent)
    : QObject(parent)
{
}

SwitcherController::~SwitcherController() = default;

void SwitcherController::applySettings(const SwitcherControlSettings& settings)
{
    m_settings = settings;
    if (!settings.rolandEnabled && !settings.atemEnabled)
        reportConnectionState(false, QStringLiteral("Disabled"));
}

void SwitcherController::reportConnectionState(bool ready, const QString& detail)
{
    if (ready == m_ready && detail == m_detail)
        return;
    m_ready = ready;
    m_detail = detail;
    emit connectionStateChanged(ready, detail);
}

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
