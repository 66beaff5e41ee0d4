#pragma once

#include "switchers/switcherdevice.h"

#include <QLibrary>
#include <QTimer>

namespace kelmar {
struct SwitcherAddonApi;

// An ATEM switcher through the add-on library kelmar-atem-addon.so: checks its table, connects one
// device by USB, selects program inputs, fades to black and polls the program input every 250 ms.
// Ready when open returns true. Reports only changes made on the switcher itself: neither its own
// selections nor the input found at connection. Lives on the switcher worker thread.
class AtemAddonSwitcher : public SwitcherDevice {
    Q_OBJECT

public:
    explicit AtemAddonSwitcher(bool followProgram, QObject* parent = nullptr);
    ~AtemAddonSwitcher() override;

    bool open(QString* error) override;
    void close() override;
    bool setProgramInput(qint32 sourceNumber, QString* error) override;
    bool setFadeToBlack(bool active, QString* error) override;
    QString statusText() const override;

private:
    bool loadAddon(QString* error);
    void pollProgramInput();

    bool m_followProgram;
    QLibrary m_library;
    bool m_loaded = false;
    const SwitcherAddonApi* m_api = nullptr;
    void* m_device = nullptr;
    QTimer m_pollTimer;
    qint64 m_lastInput = -1;
    bool m_inputSeen = false;
    QString m_deviceName;
};

} // namespace kelmar
