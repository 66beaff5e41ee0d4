#include "audio/programaudiohost.h"
#include "audio/pulseclientthreads.h"
#include "support/audiotestkit.h"
#include "support/pulseaudioserver.h"

#include <QtTest>

using namespace kelmar;
using namespace kelmar::test;

// The PROGRAM output on a real PulseAudio server: a private daemon with a null sink, started here.
class PulseAudioOutputTest : public QObject {
    Q_OBJECT

    PulseAudioServer m_server;

    QString sinkInputs()
    {
        QString output;
        m_server.pactl({"list", "short", "sink-inputs"}, &output, 5000);
        return output;
    }

private slots:
    void initTestCase()
    {
        QString whyNot;
        if (!m_server.start(&whyNot))
            QSKIP(qPrintable(whyNot));
        qputenv("PULSE_SERVER", m_server.address().toUtf8());
        initGStreamer();
        GstElementFactory* pulse = gst_element_factory_find("pulsesink");
        if (!pulse)
            QSKIP("pulsesink is not installed");
        gst_object_unref(pulse);
    }

    void programPlaysOnTheNullSinkAndSurvivesABadSwitch()
    {
        ProgramAudioHost host;
        QVERIFY(host.start(QStringLiteral("kelmar_test"))); // the default output sink
        QVERIFY(waitUntil([&] {
            host.poll(true);
            return !host.output().hasPendingDeviceChange();
        }, 10000));
        QVERIFY(host.output().isRunning());
        QCOMPARE(host.output().outputStatusKey(), QStringLiteral("settings.output.applied"));
        QVERIFY(sinkInputs().contains("protocol-native")); // the server really has our stream

        host.setOnAirDeck(0, nullptr, nullptr);
        Pipeline deck("audiotestsrc wave=sine freq=440 volume=0.5 samplesperbuffer=960 ! " KELMAR_PCM_CAPS
                      " ! kelmaraudiosink channel=deck-a-audio");
        QVERIFY(deck.play());
        QVERIFY(waitUntil([&] {
            host.poll(false);
            return std::fabs(host.takeTimedMeters().program.leftDb + 6.02) < 0.5;
        }, 5000));

        // A sink that does not exist: the switch fails and the null sink plays again.
        host.output().setOutputDeviceId(QStringLiteral("kelmar_missing_sink"));
        QVERIFY(waitUntil([&] {
            host.poll(true);
            return !host.output().hasPendingDeviceChange();
        }, 15000));
        QCOMPARE(host.output().outputStatusKey(), QStringLiteral("settings.output.failed"));
        QCOMPARE(host.output().appliedDeviceId(), QStringLiteral("kelmar_test"));
        QVERIFY(host.output().isRunning());
        host.levels().resetDeckMeters(true); // the tone must be metered afresh: audio flows again
        QVERIFY(host.takeTimedMeters().program.leftDb <= -60.0);
        QVERIFY(waitUntil([&] {
            host.poll(false);
            return std::fabs(host.takeTimedMeters().program.leftDb + 6.02) < 0.5;
        }, 5000));
        QVERIFY(host.shutdown());
    }

    // The sink hands each block to libpulse's own thread, which sends it to the server: at normal
    // priority a busy machine starves it and the raised mix waits on it. It runs raised while the
    // output plays and is put back at shutdown.
    void soundServerClientThreadRunsRaisedWhileProgramPlays()
    {
        if (!realTimeGranted())
            QSKIP("this machine grants no real-time priority to an unprivileged thread");
        ProgramAudioHost host;
        QVERIFY(host.start(QStringLiteral("kelmar_test")));
        QVERIFY(waitUntil([&] {
            host.poll(true);
            return !host.output().hasPendingDeviceChange();
        }, 10000));
        QVERIFY(host.output().isRunning());
        const std::vector<long> clients = platform::pulseClientThreadIds();
        QVERIFY(!clients.empty());
        for (const long thread : clients)
            QVERIFY2(!threadIsBackToNormal(thread), qPrintable(QStringLiteral("client thread %1").arg(thread)));
        QVERIFY(host.shutdown());
        for (const long thread : clients)
            QVERIFY2(threadIsBackToNormal(thread), qPrintable(QStringLiteral("client thread %1").arg(thread)));
    }
};

QTEST_GUILESS_MAIN(PulseAudioOutputTest)
#include "tst_pulseaudiooutput.moc"
