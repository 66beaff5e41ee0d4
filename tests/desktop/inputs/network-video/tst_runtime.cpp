// The NDI runtime against the loopback add-on: discovery, own outputs, settings and sender workers.
#include "fakeaddoncount.h"
#include "inputs/network-video/networkvideoaddon.h"
#include "inputs/network-video/networkvideoruntime.h"
#include "support/testenv.h"

#include <QSettings>
#include <QSysInfo>
#include <QtTest>

#include <memory>

using namespace kelmar;

using kelmar::test::waitFor;

namespace {

// Keeps the order of the list, so comparing the result also checks the sorting.
QStringList labels(const QList<NetworkVideoSourceEntry>& sources)
{
    QStringList out;
    for (const NetworkVideoSourceEntry& entry : sources)
        out << entry.label;
    return out;
}

// The machine name written in other letter case: own outputs are recognised whatever its case.
QString otherCaseHost()
{
    const QString host = QSysInfo::machineHostName();
    const QString upper = host.toUpper();
    // A host such as "studio" becomes "STUDIO". One that is already all upper case would come back
    // unchanged, so it is lowered instead.
    return upper != host ? upper : host.toLower();
}

NetworkVideoSettings inputOnly()
{
    NetworkVideoSettings s;
    s.inputEnabled = true;
    return s;
}

} // namespace

// Each test that needs a runtime prepares the fake add-on through environment variables, calls
// start() with a settings record, and then polls the published status until the worker has caught
// up. Effects that must be immediate are checked directly after applyNetworkVideoSettings(),
// without a wait. cleanup() stops the runtime and checks that no sender is left, then removes the
// variables and the settings file, so that tests do not influence each other.
class NetworkVideoRuntimeTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<kelmar::test::ScopedSettingsFile> m_settings;
    // Created by start() and not by init(), because the environment and the settings file have to
    // be ready first. Stays null in tests that need no runtime.
    std::unique_ptr<kelmar::NetworkVideoRuntime> m_runtime;
    QTemporaryDir m_home;

    void start(const NetworkVideoSettings& s)
    {
        // Written before the runtime exists, so that it begins with these settings rather than
        // with a change to them.
        writeNetworkVideoSettings(s);
        m_runtime = std::make_unique<kelmar::NetworkVideoRuntime>();
        QVERIFY(!m_runtime->isFinished());
    }

private slots:
    void initTestCase()
    {
        qputenv("HOME", m_home.path().toUtf8());
        // The add-on publishes under this spelling while the runtime knows the machine's own, so
        // recognising own outputs here depends on ignoring case.
        qputenv("KELMAR_FAKE_NDI_HOST", otherCaseHost().toUtf8());
        QVERIFY(isNetworkVideoAddonInstalled());
    }
    void init()
    {
        m_settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
    }
    void cleanup()
    {
        if (m_runtime) {
            m_runtime->stop();
            QVERIFY(waitFor([&] { return m_runtime->isFinished(); }, 10000));
            // Stopping ends only after every sender worker tore its senders down.
            QCOMPARE(fakeCount("senders"), 0);
            m_runtime.reset();
        }
        // Removed only after the runtime has finished, so that it does not see the variables
        // change while running, and the next test starts without these faults.
        for (const char* name : {"KELMAR_FAKE_NDI_SOURCES", "KELMAR_FAKE_NDI_FIND", "KELMAR_FAKE_NDI_TABLE",
                                 "KELMAR_FAKE_NDI_CONTEXT", "KELMAR_FAKE_NDI_SENDER_FAIL"})
            qunsetenv(name);
        m_settings.reset();
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("uri");
        // The expected source name. An empty one means that the address is refused, as the decoder
        // reports failure with an empty string.
        QTest::addColumn<QString>("name");
        QTest::newRow("canonical") << networkVideoUriForSource("STUDIO (Cam 1)") << QString("STUDIO (Cam 1)");
        QTest::newRow("non-ASCII") << networkVideoUriForSource(QString::fromUtf8("\xe3\x82\xab\xe3\x83\xa1\xe3\x83\xa9 (A)"))
                                   << QString::fromUtf8("\xe3\x82\xab\xe3\x83\xa1\xe3\x83\xa9 (A)");
        QTest::newRow("empty") << QString("network-video://") << QString();
        // This row and the next cover the two characters in which the URL-safe alphabet differs
        // from ordinary base64: - and _ are accepted, while the + and / rows further down are
        // refused.
        QTest::newRow("url-safe alphabet") << QString("network-video://YX5-") << QString("a~~");
        QTest::newRow("url-safe slash") << QString("network-video://YX4_") << QString("a~?");
        // The address form carries no padding, so = is refused even where ordinary base64 would
        // require it.
        QTest::newRow("padding") << QString("network-video://YQ==") << QString();
        QTest::newRow("plus") << QString("network-video://YX5+") << QString();
        QTest::newRow("slash") << QString("network-video://YX4/") << QString();
        QTest::newRow("outside the alphabet") << QString("network-video://YW*i") << QString();
        QTest::newRow("prefix case") << QString("Network-Video://YWJj") << QString();
        // Two characters carry 12 bits, of which one byte uses 8. R leaves 0001 in the other four,
        // where the canonical Q leaves zeros. Refusing it means that a name has just one address.
        QTest::newRow("non-canonical tail bits") << QString("network-video://YR") << QString();
    }
    void addresses()
    {
        QFETCH(QString, uri);
        QFETCH(QString, name);
        QCOMPARE(networkVideoSourceNameFromUri(uri), name);
        // An empty name gives the bare prefix, which the "empty" row decodes back to an empty
        // name.
        QCOMPARE(networkVideoUriForSource(QString()), QString("network-video://"));
    }

    // Sorted by UTF-16, each name once, own outputs (host in any case, output name exact) hidden.
    void discovery()
    {
        const QString host = QSysInfo::machineHostName();
        // The host in lower case with the output name as it is: this one has to be hidden.
        const QString own = host.toLower() + " (KELMAR-NDI-OUTPPUT Fill)";
        // The host as it is but the output name in lower case: this one has to stay visible.
        const QString notOwn = host + " (kelmar-ndi-outpput)";
        // Seven entries go in, with Zeta twice and one empty. The duplicate, the empty name and
        // the own output drop out, which leaves four.
        qputenv("KELMAR_FAKE_NDI_SOURCES", QString("Zeta|Alpha|Zeta||%1|%2|beta").arg(own, notOwn).toUtf8());
        start(inputOnly());
        QVERIFY(waitFor([] { return networkVideoRuntimeStatus().inputAvailable; }, 10000));
        const NetworkVideoStatus status = networkVideoRuntimeStatus();
        QStringList expected{"Zeta", "Alpha", notOwn, "beta"};
        // QString's < compares UTF-16 code units, so upper case sorts before lower case: Alpha,
        // Zeta, beta. Sorting here also finds the place of the host name, which differs between
        // machines.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(labels(status.sources), expected);
        QCOMPARE(status.sources.first().uri, networkVideoUriForSource(status.sources.first().label));
        QCOMPARE(status.errorText, QString());
        // Filled beforehand to show that a successful check empties the text.
        QString error = "x";
        QVERIFY(checkNetworkVideoInputAllowed(networkVideoUriForSource("Alpha"), &error));
        QCOMPARE(error, QString());
        QVERIFY(!checkNetworkVideoInputAllowed(networkVideoUriForSource(own), &error));
        QCOMPARE(error, QString("NDI input is disabled, unavailable, or refers to this KELMAR's own output."));
        QVERIFY(!checkNetworkVideoInputAllowed("network-video://", nullptr));

        // Disabling input clears at once.
        NetworkVideoSettings off = inputOnly();
        off.inputEnabled = false;
        applyNetworkVideoSettings(off);
        // No waitFor() on purpose: the list has to be empty when the call returns, not after the
        // worker's next pass.
        QVERIFY(networkVideoRuntimeStatus().sources.isEmpty());
        QVERIFY(!networkVideoRuntimeStatus().inputAvailable);
        QVERIFY(!checkNetworkVideoInputAllowed(networkVideoUriForSource("Alpha"), nullptr));
    }

    void rememberedNames_data()
    {
        QTest::addColumn<bool>("sameMachine");
        QTest::newRow("this machine") << true;
        QTest::newRow("another machine") << false;
    }
    // 130 remembered names keep the newest 128; names of another machine are not trusted.
    void rememberedNames()
    {
        QFETCH(bool, sameMachine);
        QStringList names;
        // Names 0 to 129, oldest first. Keeping the newest 128 leaves 2 to 129, so "Old 0" and
        // "Old 1" are no longer remembered and show up as ordinary sources.
        for (int i = 0; i < 130; ++i)
            names << QString("Old %1").arg(i);
        {
            // The inner scope matters: QSettings writes its changes out when destroyed, which has
            // to happen before start() reads the file.
            QSettings file(m_settings->path(), QSettings::IniFormat);
            file.setValue("networkVideo/localOutputHostId", sameMachine ? networkVideoLocalHostId() : QString("0badc0de"));
            file.setValue("networkVideo/localOutputSourceNames", names);
        }
        qputenv("KELMAR_FAKE_NDI_SOURCES", "Old 0|Old 1|Old 2|Old 129");
        start(inputOnly());
        QVERIFY(waitFor([] { return networkVideoRuntimeStatus().inputAvailable; }, 10000));
        // With a foreign host id no name is hidden, so all four appear. "Old 129" comes before
        // "Old 2" because the order is by character and not by number.
        const QStringList expected = sameMachine ? QStringList{"Old 0", "Old 1"}
                                                 : QStringList{"Old 0", "Old 1", "Old 129", "Old 2"};
        QCOMPARE(labels(networkVideoRuntimeStatus().sources), expected);
    }

    // Equal settings change nothing; a new output name starts a new generation of senders and
    // hides the sources that now carry the own names.
    void outputName()
    {
        const QString host = otherCaseHost();
        // "Cam B" is still a foreign source here, as the output is called "Cam A". Its host is in
        // the other letter case from the one the add-on uses.
        qputenv("KELMAR_FAKE_NDI_SOURCES", QString("%1 (Cam B)|Other").arg(QSysInfo::machineHostName()).toUtf8());
        NetworkVideoSettings s = inputOnly();
        s.outputEnabled = true;
        s.outputName = "Cam A";
        start(s);
        NetworkVideoRuntimeState& state = networkVideoRuntimeState();
        QVERIFY(waitFor([&] { return networkVideoRuntimeStatus().outputs[0].started; }, 10000));
        QVERIFY(waitFor([&] { return networkVideoRuntimeStatus().sources.size() == 2; }, 10000));
        QCOMPARE(networkVideoRuntimeStatus().outputs[0].name, host + " (Cam A)");
        // The published sender is seen by the discovery but hidden as own.
        QVERIFY(!labels(networkVideoRuntimeStatus().sources).contains(host + " (Cam A)"));
        const quint64 generation = state.settingsGeneration;
        const quint64 token = state.outputToken;
        // The token names the settings generation that the running senders belong to.
        QCOMPARE(token, generation);

        applyNetworkVideoSettings(s);
        QCOMPARE(state.settingsGeneration.load(), generation);
        QCOMPARE(state.outputToken.load(), token);
        QVERIFY(networkVideoRuntimeStatus().outputs[0].started);

        // Set by hand to show below that changed settings clear an earlier error.
        setNetworkVideoError("earlier");
        s.outputName = "Cam B";
        applyNetworkVideoSettings(s);
        QCOMPARE(state.settingsGeneration.load(), generation + 1);
        // Zero means that no senders of the current generation are running yet. It is read without
        // waiting, so the apply call itself must withdraw the old token and not leave that to a
        // worker.
        QCOMPARE(state.outputToken.load(), 0u);
        const NetworkVideoStatus cleared = networkVideoRuntimeStatus();
        QCOMPARE(cleared.outputs[0], NetworkVideoOutputSlot{});
        QCOMPARE(cleared.errorText, QString());
        // "Cam B" counts as own from the moment the settings change, before its sender has even
        // started.
        QCOMPARE(labels(cleared.sources), QStringList{"Other"});
        QVERIFY(waitFor([&] { return networkVideoRuntimeStatus().outputs[0].started; }, 10000));
        QCOMPARE(networkVideoRuntimeStatus().outputs[0].name, host + " (Cam B)");
        QCOMPARE(state.outputToken.load(), generation + 1);
        // The "Cam A" sender has to be gone by the time its successor is reported as started.
        QCOMPARE(fakeCount("senders"), 1);
        const QStringList remembered =
            QSettings(m_settings->path(), QSettings::IniFormat).value("networkVideo/localOutputSourceNames").toStringList();
        // Read back from the file through a new QSettings. Names are appended, so the older one
        // comes first, and it stays remembered after the change.
        QCOMPARE(remembered.mid(remembered.size() - 2), (QStringList{host + " (Cam A)", host + " (Cam B)"}));
    }

    // A record the settings file does not take is not applied: the runtime keeps what the file holds.
    void unwritableFileKeepsRecord()
    {
        NetworkVideoSettings s = inputOnly();
        s.outputName = "Kept";
        start(s);
        NetworkVideoRuntimeState& state = networkVideoRuntimeState();
        const quint64 generation = state.settingsGeneration;
        QTemporaryDir blocked;
        // A plain file stands where a folder would be needed, so blocker/user.ini cannot be
        // created. This also holds for a user whom file permissions would not stop.
        QVERIFY(kelmar::test::writeFile(blocked.filePath("blocker"), "a file, not a folder"));
        qApp->setProperty("kelmar.settingsFile", blocked.filePath("blocker/user.ini"));
        NetworkVideoSettings refused = s;
        refused.outputName = "Refused";
        refused.outputEnabled = true;
        const bool written = writeNetworkVideoSettings(refused);
        // Put back before the first check, because a failing QVERIFY leaves the test at once and
        // would otherwise keep the blocked path in place.
        qApp->setProperty("kelmar.settingsFile", m_settings->path());
        QVERIFY(!written);
        QCOMPARE(state.settingsGeneration.load(), generation);
        {
            // The runtime's worker shares this record, so it is read under the mutex.
            std::lock_guard lock(state.mutex);
            QCOMPARE(state.settings, s);
        }
        QCOMPARE(readNetworkVideoSettings(), s);
        QVERIFY(writeNetworkVideoSettings(refused));
        // The same record is accepted once the file can be written. The generation rises by just
        // one, so the refused attempt did not use one up.
        QCOMPARE(state.settingsGeneration.load(), generation + 1);
    }

    void senderWorkers_data()
    {
        QTest::addColumn<bool>("output");
        // One bit per output: 1 composite, 2 fill, 4 key, 8 alpha. The expected mask uses the same
        // bits, and the index in status.outputs is the bit's position.
        QTest::addColumn<quint32>("roles");
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<int>("senders");
        QTest::newRow("fill and key: one worker") << true << 2u + 4u << 6u << 2;
        QTest::newRow("composite, key, alpha: three") << true << 1u + 4u + 8u << 13u << 3;
        // All four roles are requested, but the output switch overrules them, so the mask and the
        // sender count are both 0.
        QTest::newRow("output off") << false << 15u << 0u << 0;
    }
    void senderWorkers()
    {
        QFETCH(bool, output);
        QFETCH(quint32, roles);
        QFETCH(quint32, mask);
        QFETCH(int, senders);
        NetworkVideoSettings s;
        s.outputEnabled = output;
        s.outputName = "Roles";
        s.compositeEnabled = roles & 1u;
        s.fillEnabled = roles & 2u;
        s.keyEnabled = roles & 4u;
        s.alphaEnabled = roles & 8u;
        start(s);
        NetworkVideoRuntimeState& state = networkVideoRuntimeState();
        if (senders == 0) {
            // A discovery-free worker has nothing to do; give it passes to do the wrong thing.
            QVERIFY(!waitFor([] { return fakeCount("senders") > 0; }, 300));
        } else {
            QVERIFY(waitFor([&] { return state.activeOutputMask == mask; }, 10000));
        }
        QCOMPARE(fakeCount("senders"), senders);
        const NetworkVideoStatus status = networkVideoRuntimeStatus();
        // Mask 13 is 1 + 4 + 8, so slots 0, 2 and 3 must be started and slot 1 must not.
        for (int kind = 0; kind < 4; ++kind)
            QCOMPARE(status.outputs[kind].started, (mask & (1u << kind)) != 0);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("error");
        // The fake add-on's count that grows with each attempt: "find" for discovery, and "loads"
        // for the two faults that appear while the add-on is being loaded.
        QTest::addColumn<QString>("counter");
        QTest::addColumn<int>("retryMs");
        QTest::newRow("discovery fails") << QByteArray("KELMAR_FAKE_NDI_FIND") << QByteArray("fail")
                                         << QString("NDI source discovery could not be started.") << QString("find") << 1000;
        QTest::newRow("add-on refused") << QByteArray("KELMAR_FAKE_NDI_TABLE") << QByteArray("abi3")
                                        << QString("NDI add-on ABI 2 is required.") << QString("loads") << 3000;
        QTest::newRow("no context") << QByteArray("KELMAR_FAKE_NDI_CONTEXT") << QByteArray("fail:runtime missing")
                                    << QString("runtime missing") << QString("loads") << 3000;
    }
    // Each failure shows its text and is retried: discovery every second, loading every 3 s.
    void failures()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        QFETCH(QString, counter);
        QFETCH(int, retryMs);
        qputenv(variable.constData(), value);
        qputenv("KELMAR_FAKE_NDI_SOURCES", "Partial");
        start(inputOnly());
        QVERIFY(waitFor([&] { return networkVideoRuntimeStatus().errorText.startsWith(error); }, 10000));
        QVERIFY(!networkVideoRuntimeStatus().inputAvailable);
        // The source is in the fake's list, yet it has to be refused as long as the add-on or its
        // discovery is not working.
        QVERIFY(!checkNetworkVideoInputAllowed(networkVideoUriForSource("Partial"), nullptr));
        const QByteArray name = counter.toLatin1();
        // Between two attempts lies the retry time, not one 25 ms pass.
        const int first = fakeCount(name.constData());
        // The first reading falls somewhere between two attempts. Waiting for the next one lets
        // the clock start right after an attempt, so that it measures a whole interval.
        QVERIFY(waitFor([&] { return fakeCount(name.constData()) > first; }, 10000));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(waitFor([&] { return fakeCount(name.constData()) > first + 1; }, 10000));
        // Half the interval leaves room for late polling: 500 ms for discovery and 1500 ms for
        // loading, both far above a 25 ms pass.
        QVERIFY2(clock.elapsed() >= retryMs / 2, qPrintable(QString::number(clock.elapsed())));

        // Settings that change retry the add-on at once, and it is accepted again.
        qunsetenv(variable.constData());
        NetworkVideoSettings other = inputOnly();
        // Any difference will do, but there has to be one, as equal settings change nothing. The
        // fault is removed first, so that the attempt this sets off can succeed.
        other.outputName = "retry";
        applyNetworkVideoSettings(other);
        QVERIFY(waitFor([] { return networkVideoRuntimeStatus().inputAvailable; }, 10000));
        QCOMPARE(labels(networkVideoRuntimeStatus().sources), QStringList{"Partial"});
    }
};

QTEST_GUILESS_MAIN(NetworkVideoRuntimeTest)
#include "tst_runtime.moc"
