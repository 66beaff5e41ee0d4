// The binding that turns a panel's EQ button into its channel's VST button; the host's state and
// window come through VstButtonHost.
#include "panelkit/vstbutton.h"

#include "runtime/uilanguage.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVariant>

namespace kelmar {

namespace {

using kelmar::trId;
using kelmar::VstButtonHost;

// The slot property also marks a button as bound: updateVstButton leaves a button without it
// alone.
constexpr char kSlotProperty[] = "vstSlot";
constexpr char kBindingProperty[] = "vstBinding";
constexpr char kActiveSheet[] =
    "QPushButton { background: #1b743b; color: white; border: 1px solid #5dc582; } "
    "QPushButton:focus { border: 1px solid #fff1a6; }";
constexpr char kInactiveSheet[] =
    "QPushButton { background: #353939; color: #eeeeee; border: 1px solid #6c7474; } "
    "QPushButton:disabled { color: #888888; } QPushButton:focus { border: 1px solid #fff1a6; }";

// Keeps one button in step with the VST host; lives as the button's child.
class Binding : public QObject {
public:
    // The button owns the binding as its parent, so both end together and the raw m_button pointer
    // stays usable for the binding's working life.
    Binding(QPushButton* button, int channel) : QObject(button), m_button(button), m_channel(channel)
    {
        button->setProperty(kSlotProperty, channel);
    }
    ~Binding() override = default;

    // Becomes null by itself when the window is deleted elsewhere, and openVstWindow then builds a
    // new one.
    QPointer<QWidget> window;
    int channel() const { return m_channel; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The refresh runs synchronously, so style events it causes arrive here before it returns
        // and must not start another one.
        if (m_refreshing)
            return false;
        if (event->type() == QEvent::LanguageChange || event->type() == QEvent::StyleChange) {
            // Setting the style sheet sends the button a style change of its own.
            m_refreshing = true;
            updateVstButton(m_button);
            m_refreshing = false;
        }
        // The event is only observed; the button still handles it.
        return false;
    }

private:
    bool m_refreshing = false;
    QPushButton* m_button;
    int m_channel;
};

// A property never set counts as different, so the first refresh polishes the button even for
// false.
bool propertyDiffers(QObject* object, const char* name, bool value)
{
    const QVariant current = object->property(name);
    return !current.isValid() || current.toBool() != value;
}

} // namespace

VstButtonHost* VstButtonHost::instance()
{
    static VstButtonHost host;
    return &host;
}

void VstButtonHost::setHooks(VstButtonHooks hooks)
{
    m_hooks = std::move(hooks);
    emit changed();
}

bool VstButtonHost::hasHooks() const
{
    // pluginsEnabled alone decides this; the other hooks may be empty, and each accessor then
    // gives a neutral answer, since calling an empty std::function throws.
    return bool(m_hooks.pluginsEnabled);
}

bool VstButtonHost::pluginsEnabled() const
{
    return m_hooks.pluginsEnabled && m_hooks.pluginsEnabled();
}

bool VstButtonHost::isActive(int slot) const
{
    return m_hooks.isActive && m_hooks.isActive(slot);
}

QString VstButtonHost::slotName(int slot) const
{
    return m_hooks.slotName ? m_hooks.slotName(slot) : QString();
}

QString VstButtonHost::stateKey(int slot) const
{
    return m_hooks.stateKey ? m_hooks.stateKey(slot) : QString();
}

void VstButtonHost::activate(int slot) const
{
    if (m_hooks.activate)
        m_hooks.activate(slot);
}

QWidget* VstButtonHost::makeWindow(QWidget* parent, int slot) const
{
    return m_hooks.makeWindow ? m_hooks.makeWindow(parent, slot) : nullptr;
}

void bindVstButton(QPushButton* button, int slot)
{
    if (!button)
        return;
    auto* binding = new Binding(button, slot);
    button->setProperty(kBindingProperty, QVariant::fromValue<QObject*>(binding));
    // The binding is the connection's context, so the connection ends with it and the captured
    // pointers are not used afterwards.
    QObject::connect(VstButtonHost::instance(), &VstButtonHost::changed, binding, [button, binding] {
        updateVstButton(button);
        // The window is hidden, not deleted, so a later open shows the same one again.
        if (!VstButtonHost::instance()->pluginsEnabled() && binding->window)
            binding->window->hide();
    });
    button->installEventFilter(binding);
    // Needs the slot property, which the Binding constructor has already set.
    updateVstButton(button);
}

int updateVstButton(QAbstractButton* button)
{
    bool slotOk = false;
    // Slot 0 is valid, so the conversion flag, not the number, tells a bound button from others.
    const int channel = button ? button->property(kSlotProperty).toInt(&slotOk) : 0;
    if (!button || !slotOk)
        return 0;
    const bool enabled = VstButtonHost::instance()->pluginsEnabled();
    const QString text = QString::fromLatin1(enabled ? "VST" : "EQ");
    if (button->text() != text)
        button->setText(text);
    const bool active = enabled && VstButtonHost::instance()->isActive(channel);
    // Has to be compared before the two properties are overwritten below.
    const bool changed = propertyDiffers(button, "vstMode", enabled) || propertyDiffers(button, "vstActive", active);
    button->setProperty("vstMode", enabled);
    button->setProperty("vstActive", active);
    const bool hardwareSkin = qApp && qApp->property("controllerSkinUsesHardwareEffects").toBool();
    // An empty sheet hands the look back to the surrounding style, both for the plain EQ button
    // and under a hardware skin.
    const QString sheet =
        !enabled || hardwareSkin ? QString() : QString::fromLatin1(active ? kActiveSheet : kInactiveSheet);
    // Setting a new sheet makes the style look at the button again by itself; with the same sheet,
    // changed properties need the explicit polish.
    if (button->styleSheet() == sheet) {
        if (changed) {
            button->style()->unpolish(button);
            button->style()->polish(button);
            button->update();
        }
    } else {
        button->setStyleSheet(sheet);
    }
    // While plug-ins are off, the tooltip is left to the caller, such as updateEqButtonState,
    // which sets it before calling here.
    if (enabled) {
        const VstButtonHost* host = VstButtonHost::instance();
        const QString tip =
            host->slotName(channel) + QStringLiteral(" VST3 / ") + trId(host->stateKey(channel).toUtf8().constData());
        button->setToolTip(tip);
        button->setAccessibleName(tip);
    }
    return enabled ? 1 : 0;
}

bool openVstWindow(QAbstractButton* button, int slot)
{
    if (!VstButtonHost::instance()->pluginsEnabled() || !button)
        return false;
    // Binding has no Q_OBJECT macro, so dynamic_cast is used where qobject_cast would not work.
    auto* binding = dynamic_cast<Binding*>(button->property(kBindingProperty).value<QObject*>());
    if (!binding)
        return false;
    // Runs on every open, also when the window exists, and before makeWindow so the slot is
    // already current.
    VstButtonHost::instance()->activate(slot);
    if (!binding->window)
        binding->window = VstButtonHost::instance()->makeWindow(button->window(), slot);
    if (!binding->window)
        return false;
    // showNormal also brings back a minimised window, which raise alone would not.
    binding->window->showNormal();
    binding->window->raise();
    binding->window->activateWindow();
    return true;
}

} // namespace kelmar
