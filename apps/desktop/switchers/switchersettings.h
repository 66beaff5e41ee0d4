#pragma once

#include "switchers/switcherprofile.h"

#include <QMap>
#include <QMetaType>
#include <QString>

#include <memory>

class QSettings;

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

// The INI file of the switcher settings: KELMAR_SWITCHER_SETTINGS_FILE (trimmed) when it is not
// blank, else the application's settings file.
std::unique_ptr<QSettings> openSwitcherSettings();

// Reads the settings file; values out of range are limited, profiles normalised for their model,
// and Roland is off while ATEM is on. A stored password that does not open reads as empty.
SwitcherControlSettings readSwitcherControlSettings();
// Writes every key and syncs; false when the file could not be written. A network password is
// stored protected for the user and never in clear: one that cannot be protected is left out of
// its profile, and the write reports false.
bool writeSwitcherControlSettings(const SwitcherControlSettings& settings);

// The normalised profile of the selected model, and storing one back under that model.
SwitcherConnectionProfile selectedSwitcherProfile(const SwitcherControlSettings& settings);
void setSelectedSwitcherProfile(SwitcherControlSettings& settings, const SwitcherConnectionProfile& profile);

// The stored form of a profile password: protected for the current user. False (and *stored
// untouched) when it cannot be protected. An empty password is stored as it is.
bool protectSwitcherPassword(const QString& plain, QString* stored);
// The password a stored value holds: a plain value from an older file as it is, a protected one
// opened, and an empty text when it does not open.
QString unprotectSwitcherPassword(const QString& stored);

} // namespace kelmar

Q_DECLARE_METATYPE(kelmar::SwitcherControlSettings)
