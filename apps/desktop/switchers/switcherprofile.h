#pragma once

#include <QJsonObject>
#include <QString>

namespace kelmar {

// What the operator chooses per Roland model.
struct SwitcherConnectionProfile {
    QString host;
    qint32 port = 8023;
    QString password;
    QString serialPort;
    qint32 baudRate = 38400;
    qint32 midiDeviceId = 16;
    qint32 sourceNumber = 1;
    bool takeProgramWhenOnAir = false;
    bool takeOnAirWhenProgramSelected = false;
    bool ftbFollowsProgram = false;

    bool operator==(const SwitcherConnectionProfile& other) const = default;
};

SwitcherConnectionProfile normalizeSwitcherProfile(qint32 modelId, SwitcherConnectionProfile profile);
// What a profile may hold: an empty host or an IPv4 address, and an empty serial port or a port
// name as the system gives it ("ttyUSB0", a pty "pts/3"; at most 12, case kept, no "..").
bool isValidSwitcherHost(const QString& host);
bool isValidSwitcherSerialPort(const QString& port);
SwitcherConnectionProfile switcherProfileFromJson(const QJsonObject& object);
QJsonObject switcherProfileToJson(const SwitcherConnectionProfile& profile, bool includePassword);

// True when an imported profiles object (model key -> profile object) may be stored unchanged.
bool isValidSwitcherProfilesJson(const QJsonObject& profiles);
// The profiles with the "password" member taken out of every profile.
QJsonObject removeSwitcherProfilePasswords(QJsonObject profiles);

} // namespace kelmar
