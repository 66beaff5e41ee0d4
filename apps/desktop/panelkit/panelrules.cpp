/*
 * Keeps panel widgets' looks in step with their dynamic properties and sets how buttons take the
 * focus. The property setters compare with the value already held and call repolish only on a
 * difference, because that makes the style work the widget out again. updateEqButtonState ends in
 * updateVstButton, which may replace the texts set just before.
 */
#include "panelkit/panelrules.h"

#include "panelkit/vstbutton.h"
#include "runtime/uilanguage.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVariant>

namespace kelmar {

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void setActiveProperty(QWidget* widget, bool active)
{
    if (!widget || widget->property("active").toBool() == active)
        return;
    widget->setProperty("active", active);
    repolish(widget);
}

void useTabFocusForButtons(QWidget* root)
{
    if (!root)
        return;
    QWidget* window = root->window();
    const auto apply = [window](QWidget* button) {
        // findChildren also reaches buttons in child dialogs; comparing windows leaves those out.
        // NoFocus buttons stay as they are.
        if (button->window() == window && button->focusPolicy() != Qt::NoFocus)
            button->setFocusPolicy(Qt::TabFocus);
    };
    for (auto* button : root->findChildren<QPushButton*>())
        apply(button);
    for (auto* button : root->findChildren<QToolButton*>())
        apply(button);
}

int updateEqButtonState(QWidget* button, const int bands[3], const char* titleKey)
{
    if (!button)
        return 0;
    const bool adjusted = bands[0] != 0 || bands[1] != 0 || bands[2] != 0;
    // The style is worked out again only when its property changed: each TAKE sets the bands.
    const QVariant shown = button->property("eqAdjusted");
    button->setProperty("eqAdjusted", adjusted);
    const QString text = kelmar::trId(titleKey) + QStringLiteral(" / ") +
                         kelmar::trId(adjusted ? "item.eq.adjusted" : "item.eq.flat");
    button->setToolTip(text);
    button->setAccessibleName(text);
    // An unset property also reads as false, so a flat button needs the validity test to be
    // polished the first time.
    if (!shown.isValid() || shown.toBool() != adjusted)
        repolish(button);
    return updateVstButton(qobject_cast<QAbstractButton*>(button));
}

} // namespace kelmar
