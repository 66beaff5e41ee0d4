// The DeckLink runtime over the stand-in add-on: its states, the settings and the worker's life.
#include "decklinkkit.h"
#include "inputs/decklink/decklinkruntime.h"
#include "runtime/settingskeys.h"
#include "support/testenv.h"

#include <QSettings>
#include <QtTest>

#include <memory>
#include <system_error>

using kelmar::test::waitFor;
using namespace decklinktest;

class DeckLinkRuntimeTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<kelmar::test::ScopedSettingsFile> m_settings;
    std::unique_ptr<kelmar::DeckLinkRuntime> m_runtime;

    // As the tests show: 0 nothing started, 1 starting, 2 context refused, 3 discovery failed, 4
    // working with a channel list.
    quint32 state() const { return deckLinkRuntimeStatus().stateCode; }

private slots:
    void init()
    {
        // Repeated for every test because some point the add-on variable at a file that does not
        // exist.
        useFakeAddon();
        resetFake();
        m_settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
    }
    void cleanup()
    {
        // Several tests make no runtime of their own, or fail to make one.
        if (m_runtime) {
            m_runtime->stop();
            QVERIFY(waitFor([&] { return m_runtime->isStopped(); }, 10000));
            m_runtime.reset();
        }
        QCOMPARE(fakeCount("contexts"), 0);
        resetFake();
        m_settings.reset();
    }

    // Runs first: nothing was started in this process yet.
    void statesFollowTheAddon()
    {
        const DeckLinkRuntimeStatus before = deckLinkRuntimeStatus();
        QCOMPARE(before.stateCode, 0u);
        QVERIFY(before.channels.isEmpty());
        qputenv("KELMAR_DECKLINK_ADDON_FILE", "/nonexistent/kelmar-decklink-addon.so");
        {
            // Without the add-on nothing starts.
            kelmar::DeckLinkRuntime none;
            // A runtime without an add-on counts as stopped at once, so shutdown has nothing to
            // wait for.
            QVERIFY(none.isStopped());
            QCOMPARE(state(), 0u);
        }
        useFakeAddon();

        // The delay holds up the context long enough for the starting state to be seen.
        setFake("context", "delay:1500");
        m_runtime = std::make_unique<kelmar::DeckLinkRuntime>();
        // Checked without waiting: the constructor itself has already moved the state to 1.
        QCOMPARE(state(), 1u);
        QVERIFY(!m_runtime->isStopped());
        QVERIFY(waitFor([&] { return state() == 4; }, 10000));
        QCOMPARE(deckLinkRuntimeStatus().channels.size(), 4);
        QVERIFY(deckLinkRuntimeStatus().addonMessage.isEmpty());

        // Discovery fails after it has worked. The add-on's text becomes the message and the old
        // channels are dropped rather than kept as stale entries.
        setFake("fail", "enumerateChannels=3:Driver went away");
        QVERIFY(waitFor([&] { return state() == 3; }, 10000));
        QCOMPARE(deckLinkRuntimeStatus().addonMessage, QStringLiteral("Driver went away"));
        QVERIFY(deckLinkRuntimeStatus().channels.isEmpty());
        // The same runtime recovers by itself; no new one is made.
        setFake("fail", nullptr);
        QVERIFY(waitFor([&] { return state() == 4; }, 10000));
    }

    void refusedAddonIsRetried()
    {
        setFake("context", "fail:No DeckLink driver");
        m_runtime = std::make_unique<kelmar::DeckLinkRuntime>();
        QVERIFY(waitFor([&] { return state() == 2; }, 10000));
        QCOMPARE(deckLinkRuntimeStatus().addonMessage, QStringLiteral("No DeckLink driver"));
        // The worker keeps trying after a refusal, so lifting it is enough to reach state 4, and
        // the old message is cleared.
        setFake("context", nullptr);
        QVERIFY(waitFor([&] { return state() == 4; }, 10000));
        QVERIFY(deckLinkRuntimeStatus().addonMessage.isEmpty());
    }

    void settingsFileRules()
    {
        {
            // The inner scope matters: QSettings writes its changes out when it is destroyed,
            // before the file is read below.
            QSettings file(m_settings->path(), QSettings::IniFormat);
            file.setValue(kelmar::SettingsKey::DeckLinkFillFormat, "Premultiplied");
            file.setValue(kelmar::SettingsKey::DeckLinkOutputMode, "12x");
            file.setValue(kelmar::SettingsKey::DeckLinkFillMode, "17");
        }
        DeckLinkSettings read = readDeckLinkSettings();
        // The value is matched by case, so "Premultiplied" is not taken and the fill stays
        // straight.
        QVERIFY(!read.fillPremultiplied);
        // "12x" is not a whole number and reads as 0, not as 12.
        QCOMPARE(read.outputMode, 0u);
        QCOMPARE(read.fillMode, 17u);
        // Keys absent from the file take their defaults: input and composite on, output off.
        QVERIFY(read.inputEnabled && read.compositeEnabled && !read.outputEnabled);

        DeckLinkSettings written;
        written.outputEnabled = true;
        written.outputChannel = QStringLiteral("decklink://1/1/1/0");
        // The largest quint32, which a signed 32-bit conversion on either side would not carry
        // through.
        written.outputMode = 4294967295u;
        written.fillPremultiplied = true;
        written.keyChannel = QStringLiteral("decklink://1/3/1/0");
        writeDeckLinkSettings(written);
        QCOMPARE(readDeckLinkSettings(), written);
        const QSettings file(m_settings->path(), QSettings::IniFormat);
        // The lower-case spelling is the one written, and so the one the reader accepts.
        QCOMPARE(file.value(kelmar::SettingsKey::DeckLinkFillFormat).toString(), QStringLiteral("premultiplied"));
        QCOMPARE(file.value(kelmar::SettingsKey::DeckLinkOutputMode).toString(), QStringLiteral("4294967295"));
    }

    void generationMovesForOutputSettingsOnly_data()
    {
        QTest::addColumn<QString>("field");
        // How far the settings generation must move: 1 for an output setting, 0 for an input
        // setting or an unchanged record.
        QTest::addColumn<int>("step");
        QTest::newRow("same record") << "" << 0;
        QTest::newRow("input enabled") << "inputEnabled" << 0;
        QTest::newRow("input mode") << "inputMode" << 0;
        QTest::newRow("fill format") << "fillPremultiplied" << 1;
        QTest::newRow("output channel") << "outputChannel" << 1;
        QTest::newRow("key mode") << "keyMode" << 1;
        QTest::newRow("output enabled") << "outputEnabled" << 1;
    }
    void generationMovesForOutputSettingsOnly()
    {
        QFETCH(QString, field);
        QFETCH(int, step);
        DeckLinkRuntimeState& runtime = deckLinkRuntimeState();
        DeckLinkSettings s;
        // Applies the defaults first, so that the second call differs in the chosen field alone.
        applyDeckLinkSettings(s);
        // Imitates an output running under the current generation, to see whether the second call
        // takes its token away.
        runtime.outputToken = qint64(runtime.settingsGeneration.load());
        const quint64 generation = runtime.settingsGeneration;
        if (field == "inputEnabled")
            s.inputEnabled = false;
        else if (field == "inputMode")
            s.inputMode = 9;
        else if (field == "fillPremultiplied")
            s.fillPremultiplied = true;
        else if (field == "outputChannel")
            s.outputChannel = QStringLiteral("decklink://1/1/1/0");
        else if (field == "keyMode")
            s.keyMode = 3;
        else if (field == "outputEnabled")
            s.outputEnabled = true;
        applyDeckLinkSettings(s);
        QCOMPARE(runtime.settingsGeneration.load(), generation + quint64(step));
        // A changed output setting clears the token at once, so frames are refused until an output
        // runs again. Otherwise the token stays.
        QCOMPARE(runtime.outputToken.load(), step ? 0 : qint64(generation));
        // The input switch is passed on even though it does not move the generation.
        QCOMPARE(runtime.inputEnabled.load(), s.inputEnabled);
        // Puts the shared token and settings back for the tests that follow.
        runtime.outputToken = 0;
        applyDeckLinkSettings(DeckLinkSettings{});
    }

    void stopBeforeTheFirstTurn()
    {
        m_runtime = std::make_unique<kelmar::DeckLinkRuntime>();
        // The worker may not have had its first turn yet; it must still end and leave no token or
        // context behind.
        m_runtime->stop();
        QVERIFY(waitFor([&] { return m_runtime->isStopped(); }, 10000));
        QCOMPARE(deckLinkRuntimeState().outputToken.load(), 0);
        QCOMPARE(fakeCount("contexts"), 0);
    }

    // A runtime made while the last one winds down runs alone: one worker, one add-on context.
    void aNewRuntimeRunsAlone()
    {
        // Slows the first worker down, so that the second runtime is made while the first context
        // is still under way.
        setFake("context", "delay:300");
        m_runtime = std::make_unique<kelmar::DeckLinkRuntime>();
        m_runtime.reset(); // stops; its worker is still making its context
        m_runtime = std::make_unique<kelmar::DeckLinkRuntime>();
        setFake("context", nullptr);
        QVERIFY(waitFor([] { return fakeCount("contexts") == 1; }, 10000));
        // Two further discoveries give a leftover worker time to show itself as a second context.
        const int discoveries = fakeCount("discoveries");
        QVERIFY(waitFor([&] { return fakeCount("discoveries") >= discoveries + 2; }, 10000));
        QCOMPARE(fakeCount("contexts"), 1);
        QVERIFY(!m_runtime->isStopped());
    }

    // When the worker cannot start, nothing is left that shutdown would wait for.
    void workerStartFailure()
    {
        // Makes the next thread start fail, so the constructor throws and no runtime object exists
        // to be stopped.
        failNextDeckLinkThreadStart();
        QVERIFY_THROWS_EXCEPTION(std::system_error, kelmar::DeckLinkRuntime());
        // The flag must read as exited although no worker ever ran, and the state must be back at
        // 0 rather than left at starting.
        QVERIFY(deckLinkRuntimeState().workerExited);
        QCOMPARE(state(), 0u);
    }

    void inputAvailability_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("available");
        QTest::newRow("available") << true << true << "decklink://1/0/1/7" << true;
        QTest::newRow("input disabled") << true << false << "decklink://1/0/1/7" << false;
        // The leading zero in 01 names the same number but is not the canonical spelling, so it is
        // refused.
        QTest::newRow("not canonical") << true << true << "decklink://01/0/1/7" << false;
        QTest::newRow("no add-on") << false << true << "decklink://1/0/1/7" << false;
    }
    void inputAvailability()
    {
        QFETCH(bool, installed);
        QFETCH(bool, enabled);
        QFETCH(QString, uri);
        QFETCH(bool, available);
        if (!installed)
            qputenv("KELMAR_DECKLINK_ADDON_FILE", "/nonexistent/kelmar-decklink-addon.so");
        // The temporary QSettings is destroyed at the end of the statement, which writes the value
        // before the check reads it.
        QSettings(m_settings->path(), QSettings::IniFormat).setValue(kelmar::SettingsKey::DeckLinkInputEnabled, enabled);
        // A marker text: on success the error string must be left as it was, and each refusal
        // gives the same message.
        QString error = QStringLiteral("untouched");
        QCOMPARE(isDeckLinkInputAvailable(uri, &error), available);
        QCOMPARE(error, available ? QStringLiteral("untouched")
                                  : QStringLiteral("DeckLink input is disabled, unavailable or has an invalid channel "
                                                   "identifier."));
    }
};

QTEST_GUILESS_MAIN(DeckLinkRuntimeTest)
#include "tst_runtime.moc"
