// Without the add-on file nothing NDI runs; a file that is no library is refused with the loader's
// message. This program lives in a folder of its own: presence is decided once per process.
#include "inputs/network-video/networkvideoaddon.h"
#include "inputs/network-video/networkvideoruntime.h"
#include "support/testenv.h"

#include <QFile>
#include <QtTest>

using namespace kelmar;

class NoNetworkVideoAddonTest : public QObject {
    Q_OBJECT
private slots:
    void absent()
    {
        kelmar::test::ScopedSettingsFile settings;
        QVERIFY(!QFile::exists(networkVideoAddonPath()));
        QVERIFY(!isNetworkVideoAddonInstalled());
        NetworkVideoSettings s;
        s.inputEnabled = true;
        s.outputEnabled = true;
        writeNetworkVideoSettings(s);
        kelmar::NetworkVideoRuntime runtime;
        QVERIFY(runtime.isFinished());
        const NetworkVideoStatus status = networkVideoRuntimeStatus();
        QVERIFY(status.sources.isEmpty());
        QCOMPARE(status.errorText, QString());
        QCOMPARE(networkVideoRuntimeState().settingsGeneration.load(), 1u);
        QVERIFY(!checkNetworkVideoInputAllowed(networkVideoUriForSource("STUDIO (Cam)"), nullptr));
    }

    void notALibrary()
    {
        QVERIFY(kelmar::test::writeFile(networkVideoAddonPath(), "no ELF here"));
        NetworkVideoAddonLibrary addon;
        QFile::remove(networkVideoAddonPath());
        QVERIFY(!addon.api);
        QVERIFY(!addon.context);
        const QString prefix = "NDI add-on ABI 2 is required. Update KELMAR and kelmar-network-video-addon together. ";
        QVERIFY2(addon.errorText.startsWith(prefix), qPrintable(addon.errorText));
        QVERIFY2(addon.errorText.contains("kelmar-network-video-addon.so"), qPrintable(addon.errorText));
        QCOMPARE(addon.errorText, prefix + addon.library.errorString());
        // Still absent for this process: presence was decided at first use.
        QVERIFY(!isNetworkVideoAddonInstalled());
    }
};

QTEST_GUILESS_MAIN(NoNetworkVideoAddonTest)
#include "tst_noaddon.moc"
