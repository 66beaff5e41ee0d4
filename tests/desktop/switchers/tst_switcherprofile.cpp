/*
 * Checks the table of switcher models and the rules for their connection profiles. Normalising
 * turns any profile into one that its model supports, by limiting or resetting values, while the
 * JSON check is strict and rejects what normalising would have to change. The remaining tests
 * cover the way to JSON and back, and the removal of passwords. A model is addressed by its
 * position in the table or by its key, so the expected results depend on the table's order.
 */
#include "switchers/switchermodels.h"
#include "switchers/switcherprofile.h"

#include <QJsonDocument>
#include <QtTest>

using namespace kelmar;

class SwitcherProfileTest : public QObject {
    Q_OBJECT
private slots:
    void modelTable()
    {
        const QList<SwitcherModel>& models = switcherModels();
        QCOMPARE(models.size(), 13);
        const QStringList keys{"v8hd", "vr50hd-mk2", "v600uhd", "v160hd", "v80hd", "v1-4k", "v1hd-plus",
                               "v1sdi", "v1hd", "v02hd-mk2", "vr4hd", "vr6hd", "vr120hd"};
        for (int i = 0; i < models.size(); ++i) {
            // Each id equals its position, so inserting or reordering models would change what an
            // existing number selects. New models belong at the end.
            QCOMPARE(models.at(i).id, i);
            QCOMPARE(QString::fromLatin1(models.at(i).key), keys.at(i));
            QVERIFY(isSwitcherModelKey(keys.at(i)));
            QCOMPARE(switcherModelIdForKey(keys.at(i)), i);
        }
        QVERIFY(!isSwitcherModelKey("V8HD"));
        QVERIFY(!isSwitcherModelKey(""));
        // Unknown keys, compared with case, and ids outside 0 to 12 all fall back to model 0. A
        // result of 0 therefore does not prove that the key was known; isSwitcherModelKey() does.
        QCOMPARE(switcherModelIdForKey("V8HD"), 0);
        QCOMPARE(switcherModelById(13).id, 0);
        QCOMPARE(switcherModelById(-1).id, 0);
    }

    void normalisation()
    {
        SwitcherConnectionProfile p;
        p.sourceNumber = 5;
        // Model 9, v02hd-mk2, has two inputs to choose from here, so source 5 is lowered to 2.
        QCOMPARE(normalizeSwitcherProfile(9, p).sourceNumber, 2);
        p = {};
        p.takeOnAirWhenProgramSelected = true;
        QCOMPARE(normalizeSwitcherProfile(2, p).takeOnAirWhenProgramSelected, false);
        p = {};
        p.ftbFollowsProgram = true;
        QCOMPARE(normalizeSwitcherProfile(4, p).ftbFollowsProgram, false);
        // Model 0 keeps the flag that model 4 just lost. The same p is used for both, which also
        // shows that normalising returns a new profile and leaves its argument alone.
        QCOMPARE(normalizeSwitcherProfile(0, p).ftbFollowsProgram, true);
        p = {};
        p.baudRate = 9600;
        // The serial model 6, v1hd-plus, does not keep 9600 and gets 38400.
        QCOMPARE(normalizeSwitcherProfile(6, p).baudRate, 38400);
        p.midiDeviceId = 5;
        QCOMPARE(normalizeSwitcherProfile(8, p).midiDeviceId, 5);
        // Model 8 keeps device id 5, while model 0 has it set to 16. Where the id is free it is
        // limited, so 40 becomes 31 below.
        QCOMPARE(normalizeSwitcherProfile(0, p).midiDeviceId, 16);
        p.midiDeviceId = 40;
        QCOMPARE(normalizeSwitcherProfile(8, p).midiDeviceId, 31);
        p.port = 0;
        QCOMPARE(normalizeSwitcherProfile(3, p).port, 1);
        p.port = 70000;
        QCOMPARE(normalizeSwitcherProfile(3, p).port, 65535);
        // Port names keep their case: they are the system's names ("ttyUSB0").
        p.serialPort = "  ttyUSB0 ";
        QCOMPARE(normalizeSwitcherProfile(6, p).serialPort, QStringLiteral("ttyUSB0"));
        // The device's path, as an operator copies it from the system, keeps only its name.
        p.serialPort = "/dev/ttyUSB10";
        QCOMPARE(normalizeSwitcherProfile(6, p).serialPort, QStringLiteral("ttyUSB10"));
        p.serialPort = " /dev/pts/3";
        // Only the leading "/dev/" goes, after the blanks around it. Cutting at the last slash
        // would leave "3", which is no longer the device's name.
        QCOMPARE(normalizeSwitcherProfile(6, p).serialPort, QStringLiteral("pts/3"));
    }

    void profilesValidity_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << QByteArray("{}") << true;
        QTest::newRow("full v160hd") << QByteArray(R"({"v160hd":{"host":"10.0.0.2","port":8023,"password":"abcd",
            "serialPort":"","baudRate":38400,"midiDeviceId":16,"sourceNumber":16,"takeProgramWhenOnAir":true,
            "takeOnAirWhenProgramSelected":true,"ftbFollowsProgram":false}})") << true;
        QTest::newRow("empty host") << QByteArray(R"({"v600uhd":{"host":""}})") << true;
        QTest::newRow("unknown model") << QByteArray(R"({"V8HD":{}})") << false;
        QTest::newRow("profile not an object") << QByteArray(R"({"v8hd":5})") << false;
        // Model 0 would have 5 replaced by 16, and a value that normalising changes makes the
        // profile invalid.
        QTest::newRow("midi id changed by normalising") << QByteArray(R"({"v8hd":{"midiDeviceId":5}})") << false;
        QTest::newRow("fractional port") << QByteArray(R"({"v160hd":{"port":8023.5}})") << false;
        QTest::newRow("port as text") << QByteArray(R"({"v160hd":{"port":"8023"}})") << false;
        QTest::newRow("unknown member") << QByteArray(R"({"v160hd":{"user":"x"}})") << false;
        QTest::newRow("ttyUSB0") << QByteArray(R"({"v1hd-plus":{"serialPort":"ttyUSB0"}})") << true;
        QTest::newRow("ttyS0") << QByteArray(R"({"v1hd-plus":{"serialPort":"ttyS0"}})") << true;
        QTest::newRow("COM3") << QByteArray(R"({"v1hd-plus":{"serialPort":"COM3"}})") << true;
        // normalizeSwitcherProfile() would shorten this path to its name, but in JSON it has to be
        // in that form already.
        QTest::newRow("a device path") << QByteArray(R"({"v1hd-plus":{"serialPort":"/dev/ttyUSB0"}})") << false;
        QTest::newRow("a blank inside") << QByteArray(R"({"v1hd-plus":{"serialPort":"tty USB0"}})") << false;
        QTest::newRow("13 characters") << QByteArray(R"({"v1hd-plus":{"serialPort":"ttyUSB0123456"}})") << false;
        // The raw string passes the backslash on, so the JSON parser turns it into a real line
        // feed. The NUL row below works the same way.
        QTest::newRow("COM3 and a line feed") << QByteArray(R"({"v1hd-plus":{"serialPort":"COM3\n"}})") << false;
        QTest::newRow("IPv6 host") << QByteArray(R"({"v160hd":{"host":"::1"}})") << false;
        QTest::newRow("ftb on a model without fade") << QByteArray(R"({"v80hd":{"ftbFollowsProgram":true}})") << false;
        QTest::newRow("32-character password")
            << QByteArray(R"({"v160hd":{"password":"01234567890123456789012345678901"}})") << true;
        QTest::newRow("33-character password")
            << QByteArray(R"({"v160hd":{"password":"012345678901234567890123456789012"}})") << false;
        QTest::newRow("NUL in a string") << QByteArray(R"({"v160hd":{"password":"a\u0000b"}})") << false;
    }

    void profilesValidity()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        // Guards the rows themselves: text that fails to parse would give an empty object, which
        // counts as valid, and a mistyped row could pass unnoticed.
        QVERIFY(document.isObject());
        QCOMPARE(isValidSwitcherProfilesJson(document.object()), valid);
    }

    void passwordsRemoved()
    {
        const QJsonObject profiles{{"v160hd", QJsonObject{{"host", "10.0.0.2"}, {"password", "abcd"}}},
                                   {"vr6hd", QJsonObject{{"password", "wxyz"}}},
                                   {"v80hd", 12}};
        const QJsonObject stripped = removeSwitcherProfilePasswords(profiles);
        QCOMPARE(stripped.value("v160hd").toObject(), (QJsonObject{{"host", "10.0.0.2"}}));
        QCOMPARE(stripped.value("vr6hd").toObject(), QJsonObject());
        QCOMPARE(stripped.value("v80hd").toObject(), QJsonObject());
        // toObject() also gives an empty object for a number or a missing key, so only this line
        // shows that the 12 was replaced by an object.
        QVERIFY(stripped.value("v80hd").isObject());
    }

    void jsonRoundTrip()
    {
        SwitcherConnectionProfile p;
        p.host = "10.1.1.1";
        p.password = "pw";
        p.sourceNumber = 3;
        QCOMPARE(switcherProfileFromJson(switcherProfileToJson(p, true)), p);
        QVERIFY(!switcherProfileToJson(p, false).contains("password"));
        // Ten members, the same as in the "full v160hd" row; a new profile field has to be added
        // to both.
        QCOMPARE(switcherProfileToJson(p, true).size(), 10);
    }
};

// No GUI is needed, as the tests only work on values in memory.
QTEST_GUILESS_MAIN(SwitcherProfileTest)
#include "tst_switcherprofile.moc"
