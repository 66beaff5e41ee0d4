// Loading and accepting the network video add-on through its one entry point.
#include "inputs/network-video/networkvideoaddon.h"

#include <QCoreApplication>
#include <QDir>
#include <QtTest>

using namespace kelmar;

// Checks what NetworkVideoAddonLibrary makes of the loopback add-on when its table or its context
// creation misbehaves. The tests choose a variant through environment variables, which the add-on
// reads when its entry point is called, so a variable must be set before the library object is
// built. Refusing the table leaves neither api nor context, while a refused context keeps the api
// and carries the add-on's own message.
class NetworkVideoAddonTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        // Qt Test runs this after each test function and each data row, so a variant chosen by one
        // cannot reach the next.
        qunsetenv("KELMAR_FAKE_NDI_TABLE");
        qunsetenv("KELMAR_FAKE_NDI_CONTEXT");
    }

    void presence()
    {
        QCOMPARE(networkVideoAddonPath(), QDir(QCoreApplication::applicationDirPath())
                                              .filePath("network-video-addons/kelmar-network-video-addon.so"));
        QVERIFY(isNetworkVideoAddonInstalled());
    }

    void acceptance_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<bool>("accepted");
        // An empty value matches none of the fake's variants, so the table goes out unaltered.
        QTest::newRow("exact") << QByteArray() << true;
        // A size above the interface's 104 bytes is accepted, one below it is refused.
        QTest::newRow("structSize 200") << QByteArray("size200") << true;
        QTest::newRow("structSize 103") << QByteArray("size103") << false;
        QTest::newRow("abi 1") << QByteArray("abi1") << false;
        QTest::newRow("abi 3") << QByteArray("abi3") << false;
        QTest::newRow("id in other case") << QByteArray("idcase") << false;
        QTest::newRow("no id") << QByteArray("nullid") << false;
        QTest::newRow("captureFrames null") << QByteArray("nocapture") << false;
        QTest::newRow("no table") << QByteArray("null") << false;
    }
    void acceptance()
    {
        QFETCH(QByteArray, table);
        QFETCH(bool, accepted);
        qputenv("KELMAR_FAKE_NDI_TABLE", table);
        NetworkVideoAddonLibrary addon;
        QCOMPARE(addon.api != nullptr, accepted);
        QCOMPARE(addon.context != nullptr, accepted);
        if (accepted) {
            QCOMPARE(addon.errorText, QString());
        } else {
            QCOMPARE(addon.errorText, "NDI add-on ABI 2 is required. Update KELMAR and kelmar-network-video-addon "
                                      "together. " + addon.library.errorString());
        }
    }

    // Each instance has its own context, released with it.
    void contexts()
    {
        // The temporary QLibrary does not unload the file when it is destroyed, so the pointer
        // stays usable.
        auto count = reinterpret_cast<int (*)(const char*)>(
            QLibrary(networkVideoAddonPath()).resolve("kelmar_fake_network_video_count"));
        QVERIFY(count);
        // Other tests share the process and its counters, so the checks compare with this start
        // value rather than with zero.
        const int before = count("contexts");
        {
            NetworkVideoAddonLibrary first;
            NetworkVideoAddonLibrary second;
            QVERIFY(first.context && second.context && first.context != second.context);
            QCOMPARE(count("contexts"), before + 2);
        }
        QCOMPARE(count("contexts"), before);
    }

    void contextRefused_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("text");
        // An empty message shows that the buffer handed to the add-on held no leftover text.
        QTest::newRow("untouched buffer") << QByteArray("fail-empty") << QString();
        QTest::newRow("message") << QByteArray("fail:NDI runtime 6 ist nicht installiert") << QString("NDI runtime 6 ist nicht installiert");
        // All 1024 characters come back, so reading has to stop at the buffer's size, not at a
        // NUL.
        QTest::newRow("no NUL in 1024 bytes") << QByteArray("fail-full") << QString(1024, QChar('x'));
    }
    void contextRefused()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QString, text);
        qputenv("KELMAR_FAKE_NDI_CONTEXT", mode);
        NetworkVideoAddonLibrary addon;
        // Unlike a refused table, a refused context leaves the function table in place.
        QVERIFY(addon.api);
        QVERIFY(!addon.context);
        QCOMPARE(addon.errorText, text);
    }

    void errorBuffer()
    {
        // Text ends at the first NUL, so the bytes after it are not part of the result.
        char buffer[8] = {'a', 'b', 0, 'c', 'd', 'e', 'f', 'g'};
        QCOMPARE(networkVideoAddonErrorText(buffer, 8), QString("ab"));
        // No NUL here: all four bytes are decoded as UTF-8 and give three characters, as the first
        // two bytes form one.
        const char utf8[4] = {'\xc3', '\xa9', 'z', 'y'};
        QCOMPARE(networkVideoAddonErrorText(utf8, 4), QString::fromUtf8("\xc3\xa9zy"));
    }
};

QTEST_GUILESS_MAIN(NetworkVideoAddonTest)
#include "tst_addon.moc"
