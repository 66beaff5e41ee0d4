// Loading and accepting the DeckLink add-on, the "decklink://" addresses and channel discovery.
#include "decklinkkit.h"
#include "inputs/decklink/decklinkaddon.h"
#include "inputs/decklink/decklinkchannels.h"

#include <QCoreApplication>
#include <QDir>
#include <QtTest>

using namespace kelmar;

using namespace decklinktest;

class DeckLinkAddonTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Qt Test runs init() before every data row, so a row that pointed the file variable
        // elsewhere doesn't affect the next one.
        useFakeAddon();
        resetFake();
    }
    void cleanup()
    {
        // loading() leaves these variables set, also when a check fails and returns early, so they
        // are removed here and not at the end of the test.
        for (const char* name : {"KELMAR_FAKE_DECKLINK_TABLE", "KELMAR_DECKLINK_ALLOW_TEST_ADDON",
                                 "KELMAR_DECKLINK_ADDON_FILE"})
            qunsetenv(name);
        resetFake();
    }

    void loading_data()
    {
        // The two result columns differ on purpose. A refused media table makes the whole add-on
        // unusable, while a missing or mismatched output table costs just the output pointer: "no
        // output table" still expects a context.
        QTest::addColumn<QByteArray>("file");  // "fake", or the variable's value
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QByteArray>("allow"); // "-" unset
        QTest::addColumn<bool>("usable");
        QTest::addColumn<bool>("outputTable");
        QTest::newRow("test add-on, gate 1") << QByteArray("fake") << QByteArray() << QByteArray("1") << true << true;
        // The gate opens for the exact value 1; unset, 0 and yes all keep a test add-on out.
        QTest::newRow("test add-on, gate unset") << QByteArray("fake") << QByteArray() << QByteArray("-") << false << false;
        QTest::newRow("test add-on, gate 0") << QByteArray("fake") << QByteArray() << QByteArray("0") << false << false;
        QTest::newRow("test add-on, gate yes") << QByteArray("fake") << QByteArray() << QByteArray("yes") << false << false;
        QTest::newRow("regular id, no test bit, gate unset")
            << QByteArray("fake") << QByteArray("regular") << QByteArray("-") << true << true;
        // The test bit in the media table alone is enough to require the gate, even when the id is
        // a regular one.
        QTest::newRow("regular id, test bit in media only, gate unset")
            << QByteArray("fake") << QByteArray("media-test-bit") << QByteArray("-") << false << false;
        QTest::newRow("regular id, test bit in media only, gate 1")
            << QByteArray("fake") << QByteArray("media-test-bit") << QByteArray("1") << true << true;
        QTest::newRow("flags bit 0") << QByteArray("fake") << QByteArray("refused") << QByteArray("1") << false << false;
        QTest::newRow("media id one byte off") << QByteArray("fake") << QByteArray("media-id") << QByteArray("1") << false << false;
        QTest::newRow("media table too small") << QByteArray("fake") << QByteArray("short-media") << QByteArray("1") << false << false;
        QTest::newRow("media slot missing") << QByteArray("fake") << QByteArray("null-slot") << QByteArray("1") << false << false;
        QTest::newRow("no output table") << QByteArray("fake") << QByteArray("no-output") << QByteArray("1") << true << false;
        QTest::newRow("output flags differ") << QByteArray("fake") << QByteArray("output-flags") << QByteArray("1") << true << false;
        QTest::newRow("output id differs") << QByteArray("fake") << QByteArray("output-id") << QByteArray("1") << true << false;
        QTest::newRow("relative file variable") << QByteArray("decklink-test.so") << QByteArray() << QByteArray("1") << false << false;
        QTest::newRow("empty file variable") << QByteArray("") << QByteArray() << QByteArray("1") << false << false;
    }
    void loading()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, table);
        QFETCH(QByteArray, allow);
        QFETCH(bool, usable);
        QFETCH(bool, outputTable);
        if (file != "fake")
            qputenv("KELMAR_DECKLINK_ADDON_FILE", file);
        qputenv("KELMAR_FAKE_DECKLINK_TABLE", table);
        if (allow == "-")
            qunsetenv("KELMAR_DECKLINK_ALLOW_TEST_ADDON");
        else
            qputenv("KELMAR_DECKLINK_ALLOW_TEST_ADDON", allow);
        if (file != "fake") {
            // Anything but an absolute path falls back to the folder beside the program, empty here.
            QCOMPARE(deckLinkAddonPath(), QDir(QCoreApplication::applicationDirPath())
                                              .filePath("decklink-addons/kelmar-decklink-addon.so"));
            QVERIFY(!isDeckLinkAddonInstalled());
        } else {
            QCOMPARE(deckLinkAddonPath(), QStringLiteral(KELMAR_FAKE_DECKLINK_ADDON));
            QVERIFY(isDeckLinkAddonInstalled());
        }
        // Taken before the library exists, so the checks below compare differences and don't
        // depend on what ran earlier.
        const int contexts = fakeCount("contexts");
        {
            // The inner block ends the library's lifetime before the last count is read. A usable
            // row goes from n to n + 1 and back to n; a refused row must also end at n.
            DeckLinkAddonLibrary library;
            QCOMPARE(library.context != nullptr, usable);
            QCOMPARE(library.output != nullptr, outputTable);
            if (usable) {
                QVERIFY(library.errorText.isEmpty());
                QCOMPARE(fakeCount("contexts"), contexts + 1);
            } else {
                // Just the beginning is compared, up to and including the space; the detail that
                // follows may vary with the reason for the refusal.
                QVERIFY(library.errorText.startsWith("DeckLink media add-on ABI 1 is required. "));
                // After a refusal no table pointer may stay set, or a caller could use an add-on
                // that was not accepted.
                QVERIFY(!library.api && !library.media);
            }
        }
        QCOMPARE(fakeCount("contexts"), contexts);
    }

    void contextFailure_data()
    {
        // The text after "fail:" is what the add-on reports as its reason; "fail-empty" fails
        // without giving one.
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QString>("error");
        QTest::newRow("with a text") << QByteArray("fail:No DeckLink driver") << "No DeckLink driver";
        QTest::newRow("empty buffer") << QByteArray("fail-empty") << QString();
    }
    void contextFailure()
    {
        QFETCH(QByteArray, context);
        QFETCH(QString, error);
        setFake("context", context.constData());
        DeckLinkAddonLibrary library;
        // The tables were accepted and stay set; it is the context that could not be made. Callers
        // therefore have to test context, not api or media, before using the add-on.
        QVERIFY(library.api && library.media);
        QVERIFY(!library.context);
        QCOMPARE(library.errorText, error);
        // Without a context discovery returns an empty list and keeps errorText, so the reason for
        // the failed load isn't lost.
        QVERIFY(discoverDeckLinkChannels(library).isEmpty());
        QCOMPARE(library.errorText, error);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Tells whether the parser wrote to the address, which is separate from its result: a text
        // can be readable and still be refused for not being canonical.
        QTest::addColumn<bool>("filled");
        QTest::addColumn<qlonglong>("device");
        QTest::addColumn<uint>("connection");
        QTest::newRow("canonical") << "decklink://0/0/1/0" << true << true << 0LL << 1u;
        // All four numbers can be read, so the address is filled, but device 0 is written back as
        // "0" and not "00". The result is therefore false, and "-0" fails in the same way.
        QTest::newRow("leading zero") << "decklink://00/0/1/0" << false << true << 0LL << 1u;
        QTest::newRow("minus zero") << "decklink://-0/0/1/0" << false << true << 0LL << 1u;
        QTest::newRow("connection 3") << "decklink://0/0/3/0" << false << false << 0LL << 0u;
        QTest::newRow("negative device, composite") << "decklink://-1/0/16/0" << true << true << -1LL << 16u;
        QTest::newRow("connection 0") << "decklink://1/0/0/0" << false << false << 0LL << 0u;
        QTest::newRow("connection 256") << "decklink://1/0/256/0" << false << false << 0LL << 0u;
        QTest::newRow("connection 128") << "decklink://1/0/128/9" << true << true << 1LL << 128u;
        // 4294967296 is one more than an unsigned 32-bit field can hold; it must be refused and
        // not wrap round to 0.
        QTest::newRow("channel 2^32") << "decklink://1/4294967296/1/0" << false << false << 0LL << 0u;
        QTest::newRow("mode 2^32") << "decklink://1/0/1/4294967296" << false << false << 0LL << 0u;
        QTest::newRow("capitals") << "DECKLINK://0/0/1/0" << false << false << 0LL << 0u;
        QTest::newRow("plus sign") << "decklink://+1/0/1/0" << false << false << 0LL << 0u;
        QTest::newRow("trailing text") << "decklink://1/0/1/0/" << false << false << 0LL << 0u;
    }
    void addresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(bool, filled);
        QFETCH(qlonglong, device);
        QFETCH(uint, connection);
        // The odd starting values appear in none of the rows, so a parser that touched the address
        // before refusing the text would be noticed.
        DeckLinkSourceAddress address{0, 0, 77, 77, 55, 0};
        QCOMPARE(parseDeckLinkUri(text, &address), valid);
        if (filled) {
            // The size starts as 0 here, so 32 must have been put in by the parser.
            QCOMPARE(address.size, 32u);
            QCOMPARE(address.device, device);
            QCOMPARE(address.connection, connection);
        } else {
            QCOMPARE(address, (DeckLinkSourceAddress{0, 0, 77, 77, 55, 0}));
        }
        // A valid address has exactly one spelling: formatting it gives back the same text. Filled
        // but refused rows are left out because their text would change, as from "00" to "0".
        if (valid)
            QCOMPARE(formatDeckLinkUri(address), text);
    }

    void discovery()
    {
        // An input and an output on one channel, a skipped record of each kind, a full-length
        // name, a name holding placeholders, connection 64, a mode too wide and one too high dropped, a failing mode list.
        setFake("channels", "in:5:0:1:Card B:1=3840x2160=2160p 25+2=4096x2176=tall+3=4104x2160=wide;"
                            "out:5:0:1:Card B:4=1920x1080=1080i50;"
                            "in-unusable:5:1:1:Hidden;"
                            "in-badsize:5:2:1:Wrong size;"
                            "out:-2:3:64:LONG:4=1920x1080=1080i50;"
                            "in:5:4:2:No %2 modes %3:!");
        DeckLinkAddonLibrary library;
        QVERIFY(library.context);
        // Successful discovery must clear an old error, so one is planted first.
        library.errorText = QStringLiteral("left from before");
        const QList<DeckLinkChannelInfo> channels = discoverDeckLinkChannels(library);
        QVERIFY(library.errorText.isEmpty());
        // Six records go in; the unusable one and the one of the wrong size are skipped without
        // ending the discovery.
        QCOMPARE(channels.size(), 4);
        // Labels count channels from 1 while addresses count from 0, so channel 0 reads "CH 1"
        // here and has /0/ in its address.
        QCOMPARE(channels[0].label, QStringLiteral("DeckLink \u00B7 Card B \u00B7 CH 1 \u00B7 SDI"));
        QCOMPARE(channels[0].uri, QStringLiteral("decklink://5/0/1/0"));
        QVERIFY(channels[0].isInput);
        // Of the three modes 3840x2160 stays; 4096x2176 is too high and 4104x2160 too wide.
        QCOMPARE(channels[0].modes.size(), 1);
        QCOMPARE(channels[0].modes[0].modeId, 1u);
        QCOMPARE(deckLinkModeName(channels[0].modes[0]), QStringLiteral("2160p 25"));
        // Input and output of one channel share an address, so the address alone can't tell them
        // apart; isInput does.
        QCOMPARE(channels[1].uri, channels[0].uri);
        QVERIFY(!channels[1].isInput);
        // Connection 64 has no name in the label and appears as its number. The name must arrive
        // with all 256 characters.
        QCOMPARE(channels[2].label, QStringLiteral("DeckLink \u00B7 %1 \u00B7 CH 4 \u00B7 64").arg(QString(256, 'N')));
        QCOMPARE(channels[2].uri, QStringLiteral("decklink://-2/3/64/0"));
        // Placeholders in a device name are its own text.
        QCOMPARE(channels[3].label, QStringLiteral("DeckLink \u00B7 No %2 modes %3 \u00B7 CH 5 \u00B7 HDMI"));
        // A mode list that can't be read leaves the channel in the result, just without modes.
        QVERIFY(channels[3].modes.isEmpty());
    }

    void discoveryFailures_data()
    {
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("count 4097") << QByteArray("count") << QByteArray("4097") << "too many channels";
        // The value names the call to fail, then a result code and, after a colon, an optional
        // text.
        QTest::newRow("devices fail") << QByteArray("fail") << QByteArray("enumerateDevices=2:No devices") << "No devices";
        QTest::newRow("channels fail") << QByteArray("fail") << QByteArray("enumerateChannels=2:Busy") << "Busy";
        QTest::newRow("channels fail silently") << QByteArray("fail") << QByteArray("enumerateChannels=2") << QString();
    }
    void discoveryFailures()
    {
        QFETCH(QByteArray, control);
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        DeckLinkAddonLibrary library;
        QVERIFY(library.context);
        // Discovery has to work first, so that the empty list below is due to the control set next
        // and not to a bad setup. The same library is used for both runs.
        QVERIFY(!discoverDeckLinkChannels(library).isEmpty());
        setFake(control.constData(), value.constData());
        // The old text must be replaced in every row, also by an empty one when the add-on gives
        // no reason.
        library.errorText = QStringLiteral("x");
        QVERIFY(discoverDeckLinkChannels(library).isEmpty());
        QCOMPARE(library.errorText, error);
    }
};

// A program without a GUI still gets its QCoreApplication, which loading() needs for
// applicationDirPath().
QTEST_GUILESS_MAIN(DeckLinkAddonTest)
#include "tst_addon.moc"
