#pragma once

#include "switchers/switcherprofile.h"

#include <QMap>
#include <QMetaType>
#include <QString>

namespace kelmar {

// How the switcher follows ON AIR: the Roland integration with its selected model and a profile
// per model, the VR-50HD MK II and V-8HD fields, and the ATEM integration.
struct SwitcherControlSettings {
    bool rolandEnabled = false;
    qint32 rolandModelId = 0;
    // Model key -> profile, for every model but the V-8HD and the VR-50HD MK II.
    QMap<QString, SwitcherConnectionProfile> rolandProfiles;
    QString vr50HdHost;
    qint32 vr50HdPort = 8023;
    qint32 vr50HdSourceNumber = 1;
    bool vr50HdTakeProgramWhenOnAir = false;
    bool vr50HdTakeOnAirWhenProgramSelected = false;
    bool vr50HdFtbFollowsProgram = false;
    qint32 v8HdSourceNumber = 1;
    bool v8HdTakeProgramWhenOnAir = false;
    bool v8HdTakeOnAirWhenProgramSelected = false;
    bool v8HdFtbFollowsProgram = false;
    bool atemEnabled = false;
    qint32 atemSourceNumber = 1;
    bool atemTakeProgramWhenOnAir = false;
    bool atemTakeOnAirWhenProgramSelected = false;
    bool atemFtbFollowsProgram = false;

    bool operator==(const SwitcherControlSettings& other) const = default;
};

// Reads the settings file; values out of range are limited, and Roland is off while ATEM is on.
SwitcherControlSettings readSwitcherControlSettings();
// Writes every key and syncs; false when the file could not be written. A network password is
// never written in clear: this build cannot protect one, so a profile is stored without its
// password and a non-empty password makes the write report false.
bool writeSwitcherControlSettings(const SwitcherControlSettings& settings);

// The normalised profile of the selected model, and storing one back under that model.
SwitcherConnectionProfile selectedSwitcherProfile(const SwitcherControlSettings& settings);
void setSelectedSwitcherProfile(SwitcherControlSettings& settings, const SwitcherConnectionProfile& profile);

} // namespace kelmar

Q_DECLARE_METATYPE(kelmar::SwitcherControlSettings)
