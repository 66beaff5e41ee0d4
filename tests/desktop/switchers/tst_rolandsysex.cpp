/*
 * Checks building and strict parsing of Roland SysEx messages, then the texts shown for switcher
 * transports and input ranges. One known message serves both directions: the build test must
 * produce it byte for byte, and the parse test changes it in one respect per row. Each data-driven
 * test is a pair, where the _data slot fills a table and the slot of the same name runs once per
 * row. The tests share no state and can run in any order.
 */
#include "switchers/switchermodels.h"

#include <QtTest>

using namespace kelmar;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The V-8HD DT1 that selects source 4 (data 03) at address 00 12 00, device 0x10.
const char kV8HdDt1[] = "F0 41 10 00 00 00 68 12 00 12 00 03 6B F7";

} // namespace

class RolandSysExTest : public QObject {
    Q_OBJECT
private slots:
    void builtMessagesCarryTheModelIdAndChecksum()
    {
        // The checksum brings the sum of address and data to a multiple of 128: 00 + 12 + 00 + 03
        // is 21, and 128 - 21 = 107, or 6B.
        QCOMPARE(buildRolandSysEx(0, 0x10, kRolandDt1, hex("00 12 00 03")), hex(kV8HdDt1));
        const QByteArray rq1 = buildRolandSysEx(0, 0x10, kRolandRq1, hex("00 12 00 00 00 01"));
        QCOMPARE(rq1, hex("F0 41 10 00 00 00 68 11 00 12 00 00 00 01 6D F7"));
        // Model 9 has a five-byte model ID where model 0 has four, so the offset of the command
        // depends on the model. mid(3, 5) skips F0, 41 and the device ID.
        QCOMPARE(buildRolandSysEx(9, 0x10, kRolandRq1, hex("00 25 00 00 00 01")).mid(3, 5), hex("00 00 00 00 0A"));
    }

    void dt1ParsingAcceptsOnlyTheExactMessage_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("modelId");
        QTest::addColumn<int>("deviceId");
        QTest::addColumn<bool>("accepted");
        const QByteArray good = hex(kV8HdDt1);
        QTest::newRow("the message") << good << 0 << 0x10 << true;
        QTest::newRow("another device id") << good << 0 << 0x11 << false;
        QTest::newRow("another model") << good << 7 << 0x10 << false;
        // Bytes 8 to 10 are the address, 11 is the data and 12 the checksum. Raising a single one
        // by 1 breaks the sum, so each of these rows must be refused.
        for (int at : {8, 9, 10, 11, 12}) {
            QByteArray changed = good;
            changed[at] = char(changed.at(at) + 1);
            QTest::addRow("byte %d changed", at) << changed << 0 << 0x10 << false;
        }
        QTest::newRow("no final F7") << good.left(good.size() - 1) << 0 << 0x10 << false;
        QTest::newRow("last byte not F7") << good.left(good.size() - 1) + char(0x7F) << 0 << 0x10 << false;
        // The checksum is right for the two address bytes left (128 - 18 = 110, or 6E), so the row
        // tests the length and not the sum.
        QTest::newRow("too short") << hex("F0 41 10 00 00 00 68 12 00 12 6E F7") << 0 << 0x10 << false;
        // The command byte is outside the checksum, so 6B still matches and the command alone must
        // cause the refusal.
        QTest::newRow("RQ1 command") << hex("F0 41 10 00 00 00 68 11 00 12 00 03 6B F7") << 0 << 0x10 << false;
        // 12 + 83 is 149, which leaves 21 modulo 128 just like the good message. The sum cannot
        // catch this; the parser has to check for the high bit itself.
        QTest::newRow("byte above 7F with a matching sum")
            << hex("F0 41 10 00 00 00 68 12 00 12 00 83 6B F7") << 0 << 0x10 << false;
    }
    void dt1ParsingAcceptsOnlyTheExactMessage()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, modelId);
        QFETCH(int, deviceId);
        QFETCH(bool, accepted);
        QByteArray address;
        QByteArray data;
        QCOMPARE(parseRolandDt1(modelId, quint8(deviceId), message, &address, &data), accepted);
        // The output arrays are checked for accepted messages alone; the test sets no rule for
        // their content after a refusal.
        if (accepted) {
            QCOMPARE(address, hex("00 12 00"));
            QCOMPARE(data, hex("03"));
        }
    }

    void textsKeepTheirEnDashes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("LAN") << switcherTransportName(Lan) << QStringLiteral("LAN");
        QTest::newRow("USB MIDI") << switcherTransportName(UsbMidi) << QStringLiteral("USB MIDI");
        QTest::newRow("serial") << switcherTransportName(Serial) << QStringLiteral("RS-232 / USB\u2013RS-232");
        // An unknown transport number gets the serial text, and an unknown model id below gets the
        // plain eight-input text, so neither yields an empty label.
        QTest::newRow("unknown transport") << switcherTransportName(7) << QStringLiteral("RS-232 / USB\u2013RS-232");
        QTest::newRow("V-160HD") << switcherInputRangeText(3) << QStringLiteral("1\u20138: HDMI 1\u20138 / 9\u201316: SDI 1\u20138");
        QTest::newRow("V-80HD") << switcherInputRangeText(4)
                                << QStringLiteral("1\u20134: HDMI IN 1\u20134 / 5\u20138: SDI IN 1\u20134");
        QTest::newRow("VR-120HD") << switcherInputRangeText(12)
                                  << QStringLiteral("1\u20136: HDMI IN 1\u20136 / 7\u201312: SDI IN 1\u20136");
        QTest::newRow("V-600UHD") << switcherInputRangeText(2) << QStringLiteral("XPT 1\u20138");
        QTest::newRow("V-1-4K") << switcherInputRangeText(5) << QStringLiteral("HDMI IN 1\u20135");
        QTest::newRow("VR-6HD") << switcherInputRangeText(11) << QStringLiteral("INPUT 1\u20136");
        QTest::newRow("unknown id") << switcherInputRangeText(40) << QStringLiteral("INPUT 1\u20138");
    }
    void textsKeepTheirEnDashes()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }
};

QTEST_GUILESS_MAIN(RolandSysExTest)
#include "tst_rolandsysex.moc"
