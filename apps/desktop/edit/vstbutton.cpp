#include "edit/vstbutton.h"

#include "audio/vstservice.h"

#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVariant>

namespace {

constexpr char kSlotProperty[] = "vstSlot";
constexpr char kBindingProperty[] = "vstBinding";

// Keeps one button in step with the VST service; lives as the button's child.
class VstButtonBinding : public QObject {
public:
    VstButtonBinding(QPushButton* button, int slot) : QObject(button), m_button(button), m_slot(slot)
    {
        connect(kelmar::VstService::instance(), &kelmar::VstService::changed, this, [this] { refresh(); });
        button->installEventFilter(this);
    }

    int slot() const { return m_slot; }
    void refresh()
    {
        if (m_button)
            updateVstButton(m_button);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_button && (event->type() == QEvent::LanguageChange || event->type() == QEvent::StyleChange))
            refresh();
        return false;
    }

private:
    QPointer<QPushButton> m_button;
    int m_slot;
};

bool setBoolProperty(QAbstractButton* button, const char* name, bool value)
{
    const QVariant current = button->property(name);
    if (current.isValid() && current.toBool() == value)
        return false;
    button->setProperty(name, value);
    return true;
}

} // namespace

void bindVstButton(QPushButton* button, int slot)
{
    if (!button)
        return;
    auto* binding = new VstButtonBinding(button, slot);
    button->setProperty(kSlotProperty, slot);
    button->setProperty(kBindingProperty, QVariant::fromValue<QObject*>(binding));
    binding->refresh();
}

int updateVstButton(QAbstractButton* button)
{
    if (!button || !button->property(kSlotProperty).isValid())
        return 0;
    const bool inUse = kelmar::VstService::pluginsEnabled();
    // Without a VST host the button is the built-in equaliser's; its tooltip stays its owner's.
    if (button->text() != QLatin1String("EQ"))
        button->setText(QStringLiteral("EQ"));
    const bool changed = setBoolProperty(button, "vstMode", inUse) | setBoolProperty(button, "vstActive", false);
    if (changed) {
        button->style()->unpolish(button);
        button->style()->polish(button);
        button->update();
    }
    return inUse ? 1 : 0;
}

bool openVstWindow(QAbstractButton*, int)
{
    // No VST host in this build: plug-ins are never in use, so there is no window to open.
    return false;
}
