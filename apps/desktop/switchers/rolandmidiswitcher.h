#pragma once

#include "switchers/switcherdevice.h"
#include "switchers/switcherprofile.h"

#include <memory>

namespace kelmar {

// The Roland switchers reached over USB MIDI (V-8HD, V-1SDI, V-1HD, V-02HD MK II, VR-4HD), through
// the MIDI switcher backend. The V-8HD is ready once its output is open, reports Program Change and
// fades with a Control Change ramp; the others are ready only after a status reply, and every
// selection must be confirmed by a later one. Lives on the switcher worker thread.
class RolandV8HdMidiSwitcher : public SwitcherDevice {
    Q_OBJECT

public:
    RolandV8HdMidiSwitcher(qint32 modelId, const SwitcherConnectionProfile& profile, bool followProgram,
                           QObject* parent = nullptr);
    ~RolandV8HdMidiSwitcher() override;

    bool open(QString* error) override;
    bool opensAsynchronously() const override;
    void close() override;
    bool setProgramInput(qint32 sourceNumber, QString* error) override;
    bool setFadeToBlack(bool active, QString* error) override;

    // Whether a MIDI port of that name belongs to the model (a V-1HD+ port never to the V-1HD).
    static bool matchesPortName(const QString& portName, qint32 modelId);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelmar
