#include "fake_atem_addon.h"
#include "operations/controlleroperations.h"
#include "support/testenv.h"
#include "switchers/atemaddon.h"
#include "switchers/switchercontroller.h"
#include "switchertestplayout.h"

#include <QFile>
#include <QtTest>

#include <dlfcn.h>

using namespace kelmar;

// The switcher controller on the fake ATEM add-on, with both links on: its own selection read back
// by the add-on must never take an item ON AIR a second time. Whether the add-on is installed is
// decided once per process, hence a suite of its own.
class SwitcherAtemControllerTest : public QObject {
    Q_OBJECT

private:
    FakeAtemState* state = nullptr;
    void* library = nullptr;

private slots:
    void initTestCase()
    {
        const QString folder = QStringLiteral(FAKE_ATEM_ADDONS "/good");
        qputenv("KELMAR_SWITCHER_ADDON_DIR", folder.toUtf8());
        QVERIFY(isAtemAddonInstalled());
        library = dlopen(QFile::encodeName(folder + "/kelmar-atem-addon.so").constData(), RTLD_NOW);
        QVERIFY2(library, dlerror());
        state = reinterpret_cast<FakeAtemState* (*)()>(dlsym(library, "fake_atem_state"))();
        QVERIFY(state);
    }

    void anOnAirChangeSetsTheInputAndTakesNothing()
    {
        test::ScopedSettingsFile settingsFile;
        qputenv("KELMAR_SWITCHER_SETTINGS_FILE", settingsFile.path().toUtf8());
        SwitcherControlSettings settings;
        settings.rolandEnabled = true;
        settings.atemEnabled = true;
        settings.atemSourceNumber = 5;
        settings.atemTakeProgramWhenOnAir = true;
        settings.atemTakeOnAirWhenProgramSelected = true;
        settings.atemFtbFollowsProgram = true;
        QVERIFY(writeSwitcherControlSettings(settings));
        // The switcher already shows the source when the connection is made.
        *state = FakeAtemState();
        state->input = 5;

        test::SwitcherTestPlayout playout;
        ControllerOperations operations;
        int takes = 0;
        operations.bind(ControllerOperations::TakeSelectedOnAir, this, [&] {
            ++takes;
            emit playout.onAirChanged(true);
        });
        SwitcherController controller(&playout);
        controller.setControllerOperations(&operations);
        QVERIFY(controller.settings().atemEnabled);
        QVERIFY(!controller.settings().rolandEnabled);
        QVERIFY(!controller.startCheckRecording());
        QVERIFY(QTest::qWaitFor([&] { return controller.isConnectionReady(); }, 10000));
        QCOMPARE(controller.connectionDetail(), QStringLiteral("Ready"));

        emit playout.onAirChanged(true);
        QVERIFY(QTest::qWaitFor([&] { return state->writes == 1; }, 10000));
        QCOMPARE(state->lastWrite, 5);
        emit playout.ftbChanged(true);
        QVERIFY(QTest::qWaitFor([&] { return state->fades == 1; }, 10000));
        // The selection comes back through several polls.
        const int polls = state->polls;
        QVERIFY(QTest::qWaitFor([&] { return state->polls >= polls + 3; }, 10000));
        QCoreApplication::processEvents();
        QCOMPARE(takes, 0);

        // The operator's own pick of the source on the switcher does take.
        state->input = 2;
        QVERIFY(QTest::qWaitFor([&] { return state->polls >= polls + 5; }, 10000));
        state->input = 5;
        QVERIFY(QTest::qWaitFor([&] { return takes == 1; }, 10000));
        // The ON AIR change inside that take sent nothing back.
        QCOMPARE(state->writes, 1);

        controller.shutdown();
        QVERIFY(QTest::qWaitFor([&] { return controller.isWorkerStopped(); }, 10000));
        QCOMPARE(state->destroyed, state->created);
        qunsetenv("KELMAR_SWITCHER_SETTINGS_FILE");
    }
};

QTEST_GUILESS_MAIN(SwitcherAtemControllerTest)
#include "tst_switcheratemcontroller.moc"
