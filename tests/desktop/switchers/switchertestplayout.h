#pragma once

#include "playoutcontrol/programplayoutcontrol.h"
#include "switchers/switchersettings.h"

namespace kelmar::test {

// The ON AIR playout as the switcher controller sees it: the test emits onAirChanged and
// ftbChanged itself.
class SwitcherTestPlayout : public ProgramPlayoutControl {
public:
    QString programAudioDeviceId() const override { return {}; }
    void setProgramAudioDeviceId(const QString&) override {}
    bool isProgramAudioOutputRunning() const override { return false; }
    QString programAudioOutputStatusKey() const override { return {}; }
};

// Roland control of a VR-50HD MK II on 127.0.0.1 at port, with the given source.
inline SwitcherControlSettings vr50HdSettings(quint16 port, qint32 source = 3)
{
    SwitcherControlSettings settings;
    settings.rolandEnabled = true;
    settings.rolandModelId = 1;
    settings.vr50HdHost = QStringLiteral("127.0.0.1");
    settings.vr50HdPort = port;
    settings.vr50HdSourceNumber = source;
    return settings;
}

} // namespace kelmar::test
