#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAbstractButton;
class QPushButton;
class QWidget;

namespace kelmar {

// What the VST buttons ask of the plug-in host. The kit never reaches the audio engine: the
// panels' owner fills these in and reports the host's changes through VstButtonHost::changed.
struct VstButtonHooks {
    std::function<bool()> pluginsEnabled;
    std::function<bool(int slot)> isActive;
    std::function<QString(int slot)> slotName;
    // The text id of the slot's state ("vst.active", ...).
    std::function<QString(int slot)> stateKey;
    // Makes the slot the current one; asked on every open.
    std::function<void(int slot)> activate;
    // Builds the slot's window; the binding keeps and reuses it.
    std::function<QWidget*(QWidget* parent, int slot)> makeWindow;
};

// The one place the buttons and the panels read the host from; without hooks, plug-ins are not
// in use.
class VstButtonHost : public QObject {
    Q_OBJECT
public:
    static VstButtonHost* instance();
    void setHooks(VstButtonHooks hooks);
    bool hasHooks() const;

    bool pluginsEnabled() const;
    bool isActive(int slot) const;
    QString slotName(int slot) const;
    QString stateKey(int slot) const;
    void activate(int slot) const;
    QWidget* makeWindow(QWidget* parent, int slot) const;

signals:
    // The owner emits it whenever the host's state changes.
    void changed();

private:
    VstButtonHooks m_hooks;
};

// An equaliser button that stands for a VST effects slot (0 EDIT nominal, 1 item, 2 master) while
// VST plug-ins are in use. Without plug-ins the button stays the built-in equaliser's "EQ".
void bindVstButton(QPushButton* button, int slot);
// Refreshes a bound button from the VST host; non-zero while it acts for its VST slot. A button
// without a binding is left alone (0).
int updateVstButton(QAbstractButton* button);
// Opens the VST window of a bound button's slot; false, doing nothing, while plug-ins are not in use.
bool openVstWindow(QAbstractButton* button, int slot);

} // namespace kelmar
