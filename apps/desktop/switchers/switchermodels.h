#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace kelmar {

enum SwitcherTransport : qint32 { UsbMidi = 0, Lan = 1, Serial = 2 };

// The ids of the model table's rows; stored in the settings.
enum SwitcherModelId : qint32 {
    SwitcherV8Hd = 0,
    SwitcherVr50HdMk2 = 1,
    SwitcherV600Uhd = 2,
    SwitcherV160Hd = 3,
    SwitcherV80Hd = 4,
    SwitcherV14K = 5,
    SwitcherV1HdPlus = 6,
    SwitcherV1Sdi = 7,
    SwitcherV1Hd = 8,
    SwitcherV02HdMk2 = 9,
    SwitcherVr4Hd = 10,
    SwitcherVr6Hd = 11,
    SwitcherVr120Hd = 12,
};

// One row of the fixed Roland model table.
struct SwitcherModel {
    qint32 id;
    const char* key;
    const char* displayName;
    qint32 transport;
    qint32 inputCount;
    qint32 maxStatusIndex;
    const char* statusAddress;
    const char* sysExModelId;
    bool inputReceive;
    bool fade;
    qint32 passwordLength;
    const char* referenceDocument;
};

const QList<SwitcherModel>& switcherModels();
// The row of an id; any id outside the table gives the first row.
const SwitcherModel& switcherModelById(qint32 id);
// The id of a key (case-sensitive); 0 when no row has it.
qint32 switcherModelIdForKey(const QString& key);
bool isSwitcherModelKey(const QString& key);

// "USB MIDI", "LAN" or "RS-232 / USB–RS-232" (not translated).
QString switcherTransportName(qint32 transport);
// How a model numbers its inputs, for the source number hint (not translated).
QString switcherInputRangeText(qint32 modelId);

inline constexpr quint8 kRolandRq1 = 0x11;
inline constexpr quint8 kRolandDt1 = 0x12;

// A complete Roland system-exclusive message of the model: header, command, payload, checksum.
QByteArray buildRolandSysEx(qint32 modelId, quint8 deviceId, quint8 command, const QByteArray& payload);
// True when message is a valid DT1 of the model and device; then address holds its 3 bytes and
// data the data bytes.
bool parseRolandDt1(qint32 modelId, quint8 deviceId, const QByteArray& message, QByteArray* address,
                    QByteArray* data);

} // namespace kelmar
