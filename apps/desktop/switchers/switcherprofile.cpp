/*
 * Converts a switcher's connection profile to and from JSON and decides which values it may hold.
 * Reading is lenient: a missing or wrongly typed member takes a default, and ranges are left to
 * normalizeSwitcherProfile, which fits the values to one model. Checking an import is strict and
 * builds on both: each member must have the known name and type, and the profile read from it must
 * come through normalizing unchanged. A new member has to be added to reading, writing and, if it
 * has a range, normalizing.
 */
#include "switchers/switcherprofile.h"

#include "serial/seriallink.h"
#include "switchers/switchermodels.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace kelmar {
namespace {

constexpr qsizetype kMaxProfileStringLength = 32;

// Gives a value only for a JSON number that is whole and fits 32 bits: 8023.0 is taken, while 2.5,
// 3000000000 and the string "8023" are not. The range is tested before the cast because converting
// a double that does not fit is undefined.
std::optional<qint32> wholeInt32(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::trunc(number) || number < std::numeric_limits<qint32>::min()
        || number > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(number);
}

qint32 readInt(const QJsonObject& object, const char* key, qint32 fallback)
{
    return wholeInt32(object.value(QLatin1String(key))).value_or(fallback);
}

QString readString(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// Only a JSON true counts; a missing member, 1 or "true" reads as false.
bool readBool(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

} // namespace

// Forces every limited field into what the model allows, instead of reporting an error.
// Normalizing for another model can lose choices: source 12 becomes 4 on a model with 4 inputs,
// and the two follow options are cleared where the model cannot receive its input or fade.
SwitcherConnectionProfile normalizeSwitcherProfile(qint32 modelId, SwitcherConnectionProfile profile)
{
    const SwitcherModel& model = switcherModelById(modelId);
    // 15 characters is the longest dotted IPv4 address, as in 255.255.255.255. This only trims;
    // whether the text is an address is up to isValidSwitcherHost.
    profile.host = profile.host.trimmed().left(15);
    profile.port = std::clamp(profile.port, 1, 65535);
    profile.password = profile.password.left(32);
    // Written with or without "/dev/", kept as the device's name.
    profile.serialPort = serial::serialPortName(profile.serialPort).left(12);
    if (profile.baudRate != 38400 && profile.baudRate != 115200)
        profile.baudRate = 38400;
    // Only the V-1HD (id 8) has a selectable device id, 0 to 31; every other model is set to 16
    // whatever was stored.
    profile.midiDeviceId = model.id == 8 ? std::clamp(profile.midiDeviceId, 0, 31) : 16;
    profile.sourceNumber = std::clamp(profile.sourceNumber, 1, model.inputCount);
    profile.takeOnAirWhenProgramSelected = profile.takeOnAirWhenProgramSelected && model.inputReceive;
    profile.ftbFollowsProgram = profile.ftbFollowsProgram && model.fade;
    return profile;
}

// Starts from the struct's defaults, so a port that is missing or not a whole number stays 8023.
// The result is not normalized, which lets the import check see the values as they were written.
SwitcherConnectionProfile switcherProfileFromJson(const QJsonObject& object)
{
    SwitcherConnectionProfile profile;
    profile.host = readString(object, "host");
    profile.port = readInt(object, "port", profile.port);
    profile.password = readString(object, "password");
    profile.serialPort = readString(object, "serialPort");
    profile.baudRate = readInt(object, "baudRate", profile.baudRate);
    profile.midiDeviceId = readInt(object, "midiDeviceId", profile.midiDeviceId);
    profile.sourceNumber = readInt(object, "sourceNumber", profile.sourceNumber);
    profile.takeProgramWhenOnAir = readBool(object, "takeProgramWhenOnAir");
    profile.takeOnAirWhenProgramSelected = readBool(object, "takeOnAirWhenProgramSelected");
    profile.ftbFollowsProgram = readBool(object, "ftbFollowsProgram");
    return profile;
}

// Without the password the member is left out altogether, not written as an empty string.
QJsonObject switcherProfileToJson(const SwitcherConnectionProfile& profile, bool includePassword)
{
    QJsonObject object{
        {QStringLiteral("host"), profile.host},
        {QStringLiteral("port"), profile.port},
        {QStringLiteral("serialPort"), profile.serialPort},
        {QStringLiteral("baudRate"), profile.baudRate},
        {QStringLiteral("midiDeviceId"), profile.midiDeviceId},
        {QStringLiteral("sourceNumber"), profile.sourceNumber},
        {QStringLiteral("takeProgramWhenOnAir"), profile.takeProgramWhenOnAir},
        {QStringLiteral("takeOnAirWhenProgramSelected"), profile.takeOnAirWhenProgramSelected},
        {QStringLiteral("ftbFollowsProgram"), profile.ftbFollowsProgram},
    };
    if (includePassword)
        object.insert(QStringLiteral("password"), profile.password);
    return object;
}

bool isValidSwitcherHost(const QString& host)
{
    if (host.isEmpty())
        return true;
    QHostAddress address;
    // The address must print back exactly as it was typed, so a spelling that Qt parses but writes
    // differently is refused.
    return host.size() <= 15 && address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol
        && address.toString() == host;
}

bool isValidSwitcherSerialPort(const QString& port)
{
    return port.isEmpty() || serial::isValidSerialPortName(port);
}

bool isValidSwitcherProfilesJson(const QJsonObject& profiles)
{
    // Serves as the list of permitted members and their types, so it has to include the password;
    // without it every import carrying one would be refused.
    static const QJsonObject reference = switcherProfileToJson(SwitcherConnectionProfile(), true);
    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
        // The key must be checked here, since switcherModelIdForKey below answers 0 for an unknown
        // key and the profile would be measured against the first model.
        if (!isSwitcherModelKey(it.key()) || !it.value().isObject())
            return false;
        const QJsonObject object = it.value().toObject();
        for (auto member = object.begin(); member != object.end(); ++member) {
            // An unknown member comes back as undefined. Members absent from the import are not an
            // error; they take their defaults.
            const QJsonValue expected = reference.value(member.key());
            if (expected.isUndefined() || expected.type() != member.value().type())
                return false;
            if (member.value().isDouble() && !wholeInt32(member.value()))
                return false;
            if (member.value().isString()) {
                const QString text = member.value().toString();
                if (text.size() > kMaxProfileStringLength || text.contains(QChar(u'\0')))
                    return false;
            }
        }
        const SwitcherConnectionProfile profile = switcherProfileFromJson(object);
        // Normalizing doubles as the range check: port 70000 would become 65535, and source 9 on
        // the V-8HD would become 8, so both are refused.
        if (normalizeSwitcherProfile(switcherModelIdForKey(it.key()), profile) != profile)
            return false;
        // Needed as well, because normalizing only shortens a host and would let "abc" through.
        if (!isValidSwitcherHost(profile.host) || !isValidSwitcherSerialPort(profile.serialPort))
            return false;
    }
    return true;
}

QJsonObject removeSwitcherProfilePasswords(QJsonObject profiles)
{
    for (auto it = profiles.begin(); it != profiles.end(); ++it) {
        // toObject() gives a copy, so the changed profile has to be assigned back. A value that is
        // not an object ends up as an empty one.
        QJsonObject profile = it.value().toObject();
        profile.remove(QStringLiteral("password"));
        it.value() = profile;
    }
    return profiles;
}

} // namespace kelmar
