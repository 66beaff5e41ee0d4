/*
 * Holds the fixed table of Roland switchers, and builds and checks their system-exclusive
 * messages. Lookups by id index the table directly and lookups by key scan it; both fall back to
 * the first row, so a caller that must tell an unknown key apart asks isSwitcherModelKey. Building
 * and parsing share one header function, so a message is accepted only with the same model, device
 * and command bytes that building would write.
 */
#include "switchers/switchermodels.h"

namespace kelmar {

const QList<SwitcherModel>& switcherModels()
{
    // Each row must sit at the index equal to its id, because switcherModelById uses the id as an
    // index. A new model therefore goes at the end with the next number; inserting or reordering
    // rows would make stored ids select another model.
    static const QList<SwitcherModel> models = {
        {SwitcherV8Hd, "v8hd", "V-8HD", UsbMidi, 8, 7, "001200", "00000068", true, true, 0, "V-8HD_reference_v2_eng03_W.pdf"},
        {SwitcherVr50HdMk2, "vr50hd-mk2", "VR-50HD MK II", Lan, 4, 4, "", "", true, true, 0, "VR-50HD-MK2_reference_eng02_W.pdf"},
        {SwitcherV600Uhd, "v600uhd", "V-600UHD", Lan, 8, 7, "", "", false, true, 4, "V-600UHD_reference_eng07_W.pdf"},
        {SwitcherV160Hd, "v160hd", "V-160HD", Lan, 16, 51, "002100", "", true, false, 4, "V-160HD_Control_jpn04_W.pdf"},
        {SwitcherV80Hd, "v80hd", "V-80HD", Lan, 8, 56, "001500", "", true, false, 8, "V-80HD_Control_eng01_W.pdf"},
        {SwitcherV14K, "v1-4k", "V-1-4K", Lan, 5, 15, "001200", "", true, false, 8, "V-1-4K_Remote_Control_eng01_W.pdf"},
        {SwitcherV1HdPlus, "v1hd-plus", "V-1HD+", Serial, 4, 3, "", "", true, true, 0, "V-1HD_plus_reference_eng02_W.pdf"},
        {SwitcherV1Sdi, "v1sdi", "V-1SDI", UsbMidi, 4, 3, "710308", "00000031", true, true, 0, "V-1SDI_reference_v15_eng02_W.pdf"},
        {SwitcherV1Hd, "v1hd", "V-1HD", UsbMidi, 4, 3, "710008", "00000020", true, true, 0, "V-1HD_RC_guide_e01_W.pdf"},
        {SwitcherV02HdMk2, "v02hd-mk2", "V-02HD MK II", UsbMidi, 2, 1, "002500", "000000000a", true, true, 0,
         "V-02HD_MKII_reference_eng03_W.pdf"},
        {SwitcherVr4Hd, "vr4hd", "VR-4HD", UsbMidi, 4, 3, "000700", "00000029", true, true, 0, "VR-4HD_reference_v2_eng01_W.pdf"},
        {SwitcherVr6Hd, "vr6hd", "VR-6HD", Lan, 6, 28, "000f00", "", true, false, 4, "VR-6HD_Control_eng02_W.pdf"},
        {SwitcherVr120Hd, "vr120hd", "VR-120HD", Lan, 12, 36, "001b00", "", true, true, 4, "VR-120HD_Control_eng04_W.pdf"},
    };
    return models;
}

const SwitcherModel& switcherModelById(qint32 id)
{
    const QList<SwitcherModel>& models = switcherModels();
    return id >= 0 && id < models.size() ? models.at(id) : models.first();
}

qint32 switcherModelIdForKey(const QString& key)
{
    for (const SwitcherModel& model : switcherModels()) {
        if (key == QLatin1String(model.key))
            return model.id;
    }
    return 0;
}

bool isSwitcherModelKey(const QString& key)
{
    for (const SwitcherModel& model : switcherModels()) {
        if (key == QLatin1String(model.key))
            return true;
    }
    return false;
}

QString switcherTransportName(qint32 transport)
{
    switch (transport) {
    case UsbMidi:
        return QStringLiteral("USB MIDI");
    case Lan:
        return QStringLiteral("LAN");
    // Serial lands here, and so does a number outside the enum.
    default:
        return QStringLiteral("RS-232 / USB–RS-232");
    }
}

QString switcherInputRangeText(qint32 modelId)
{
    switch (modelId) {
    case SwitcherV160Hd:
        return QStringLiteral("1–8: HDMI 1–8 / 9–16: SDI 1–8");
    case SwitcherV80Hd:
        return QStringLiteral("1–4: HDMI IN 1–4 / 5–8: SDI IN 1–4");
    case SwitcherVr120Hd:
        return QStringLiteral("1–6: HDMI IN 1–6 / 7–12: SDI IN 1–6");
    case SwitcherV600Uhd:
        return QStringLiteral("XPT 1–8");
    case SwitcherV14K:
        return QStringLiteral("HDMI IN 1–5");
    default:
        // The inputs are numbered straight through, so the VR-6HD with its 6 inputs gives "INPUT
        // 1–6".
        return QStringLiteral("INPUT 1–%1").arg(switcherModelById(modelId).inputCount);
    }
}

namespace {

QByteArray sysExHeader(qint32 modelId, quint8 deviceId, quint8 command)
{
    QByteArray header;
    header.append(char(0xF0));
    header.append(char(0x41));
    header.append(char(deviceId));
    // The length of the model id differs: 4 bytes for the V-1HD, 5 for the V-02HD MK II. Whatever
    // follows the header must be located by the header's size, not by a constant.
    header.append(QByteArray::fromHex(switcherModelById(modelId).sysExModelId));
    header.append(char(command));
    return header;
}

} // namespace

QByteArray buildRolandSysEx(qint32 modelId, quint8 deviceId, quint8 command, const QByteArray& payload)
{
    QByteArray message = sysExHeader(modelId, deviceId, command);
    message.append(payload);
    unsigned sum = 0;
    for (const char byte : payload)
        sum += static_cast<quint8>(byte);
    // Brings the 7-bit sum of payload and checksum to zero; the header is not counted. A payload
    // of 00 12 00 01 sums to 19, so the checksum is 109 (0x6D) and 19 + 109 = 128. The unsigned
    // wrap below zero is harmless because only the low 7 bits are kept.
    message.append(char((0u - sum) & 0x7F));
    message.append(char(0xF7));
    return message;
}

bool parseRolandDt1(qint32 modelId, quint8 deviceId, const QByteArray& message, QByteArray* address,
                    QByteArray* data)
{
    const QByteArray prefix = sysExHeader(modelId, deviceId, kRolandDt1);
    // The 6 bytes after the prefix are the least a message can hold: 3 of address, 1 of data, the
    // checksum and the closing 0xF7. The size test also keeps the slices below within the message.
    if (!message.startsWith(prefix) || message.size() < prefix.size() + 6 || static_cast<quint8>(message.back()) != 0xF7)
        return false;
    unsigned sum = 0;
    // Runs over address, data and checksum but stops before 0xF7, which would fail the 7-bit test.
    // Since the checksum is included, a correct sum is a multiple of 128. On failure the output
    // arguments stay untouched.
    for (qsizetype i = prefix.size(); i < message.size() - 1; ++i) {
        const quint8 byte = static_cast<quint8>(message.at(i));
        if (byte >= 0x80)
            return false;
        sum += byte;
    }
    if (sum % 128 != 0)
        return false;
    *address = message.mid(prefix.size(), 3);
    *data = message.mid(prefix.size() + 3, message.size() - prefix.size() - 5);
    return true;
}

} // namespace kelmar
