#include "settingsdialog/settingspagekit.h"

#include <QStyle>
#include <QWidget>

#include <cstring>

void kelmar::setSettingsRole(QWidget* widget, const char* role)
{
    if (!widget || !role)
        return;
    widget->setProperty("settingsRole", QString::fromLatin1(role));
    if (std::strcmp(role, "page") == 0 || std::strcmp(role, "card") == 0)
        widget->setAttribute(Qt::WA_StyledBackground, true);
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
        widget->update();
    }
}
