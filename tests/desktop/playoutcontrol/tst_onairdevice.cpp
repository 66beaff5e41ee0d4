// ON AIR sound through the device sink the controller uses, on a private PulseAudio server whose
// null sink's monitor is recorded: what the operator would hear.

#include "playoutrig.h"
#include "support/pulseaudioserver.h"
#include "support/sinkmonitor.h"

#include <QApplication>

#include <atomic>
#include <memory>

using namespace kelmar;
using namespace kelmar::test;

class OnAirDeviceTest : public QObject {
    Q_OBJECT

    GeneratedMediaFolder m_media;
    QString m_tone;
    PulseAudioServer m_server;

private slots:
    void initTestCase()
    {
        QVERIFY(initPlayerTestProcess());
        QString why;
        if (!m_server.start(&why))
            QSKIP(qPrintable("the private PulseAudio server cannot start here: " + why));
        qputenv("PULSE_SERVER", m_server.address().toUtf8());
        GeneratedClip clip;
        clip.durationMs = 20000;
        clip.toneHz = 440.0;
        m_tone = m_media.make("tone.mp4", clip);
        QVERIFY(!m_tone.isEmpty());
    }

    // The mix's thread held back before the device now and then, as a busy or virtual machine holds
    // even a real-time thread: the device holds enough sound that nothing of it is heard.
    void theDeviceRidesOutAMixHeldBack_data()
    {
        QTest::addColumn<int>("heldMs");
        for (int ms : {0, 70})
            QTest::addRow("%d ms", ms) << ms;
    }
    void theDeviceRidesOutAMixHeldBack()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(int, heldMs);
        PlayoutRig rig({}, nullptr);
        QVERIFY(rig.ready());
        const quint64 item = rig.add(clipDraft(m_tone, PlaylistEndMode::Pause));
        SinkMonitorRecorder recorder(m_server);
        QVERIFY(recorder.start());
        QVERIFY(rig.takeOnAir(item));
        QVERIFY(waitUntil([&] { return rig.player().onAirPositionMs() > 1000; }, 15000));

        // Every 50th block the mix's thread stops before the device for heldMs.
        struct Hold {
            std::atomic<int> blocks{0};
            std::atomic<int> held{0};
            int ms = 0;
        };
        auto hold = std::make_shared<Hold>();
        hold->ms = heldMs;
        GstElement* sink = rig.programSink();
        QVERIFY(sink);
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                auto& h = **static_cast<std::shared_ptr<Hold>*>(data);
                if (++h.blocks % 50 == 0) {
                    g_usleep(gulong(h.ms) * 1000);
                    ++h.held;
                }
                return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<Hold>(hold), [](gpointer data) { delete static_cast<std::shared_ptr<Hold>*>(data); });
        gst_object_unref(pad);
        gst_object_unref(sink);
        QVERIFY(waitUntil([&] { return hold->held.load() >= 6; }, 20000));
        const QByteArray heard = recorder.stop();
        QVERIFY(firstSoundMs(heard) >= 0);
        QString gaps;
        for (const SoundGap& gap : soundGaps(heard, 2))
            gaps += QStringLiteral(" %1 ms at %2 ms;").arg(gap.lengthMs).arg(gap.atMs);
        QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("held %1 times:%2").arg(hold->held.load()).arg(gaps)));
    }

    // The operator picks another PROGRAM device while a clip plays: the sound stays where it is until
    // the clip goes off air, and the next clip taken plays on the new device from its first sample on,
    // without a gap.
    void theSoundGoesOnOnTheNewDevice()
    {
        KELMAR_REQUIRE_XVFB();
        const QString other = QStringLiteral("kelmar_test_other");
        const int module = m_server.loadModule(QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + other);
        QVERIFY(module >= 0);
        const auto unload = qScopeGuard([&] { m_server.unloadModule(module); });
        PlayoutRig rig({}, nullptr);
        QVERIFY(rig.ready());
        const quint64 item = rig.add(clipDraft(m_tone, PlaylistEndMode::Pause));
        const quint64 next = rig.add(clipDraft(m_tone, PlaylistEndMode::Pause));
        QVERIFY(rig.takeOnAir(item));
        QVERIFY(waitUntil([&] { return rig.player().onAirPositionMs() > 500; }, 15000));
        const ProgramAudioOutput& output = rig.player().programAudioOutput();
        const QString before = output.appliedDeviceId();
        rig.player().setProgramAudioDeviceId(other);
        const qint64 requestedAtMs = rig.player().onAirPositionMs();
        QVERIFY(waitUntil([&] { return rig.player().onAirPositionMs() > requestedAtMs + 500; }, 15000));
        QCOMPARE(output.appliedDeviceId(), before);

        QCOMPARE(rig.request(ControllerOperations::OffAir), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] {
            return output.appliedDeviceId() == other && !output.hasPendingDeviceChange() && output.isRunning();
        }, 20000));
        SinkMonitorRecorder recorder(m_server, other);
        QVERIFY(recorder.start());
        QCOMPARE(rig.select(next), ControllerOperations::Invoked);
        QVERIFY(rig.cueReady(next));
        const qint64 takenAtMs = recorder.recordedMs();
        QCOMPARE(rig.request(ControllerOperations::TakeSelectedOnAir), ControllerOperations::Invoked);
        QVERIFY(waitUntil([&] { return rig.player().onAirPositionMs() > 2000; }, 20000));
        const QByteArray heard = recorder.stop();
        const qint64 firstMs = firstSoundMs(heard);
        QVERIFY2(firstMs >= 0, "nothing reached the new device");
        const QString delay = QStringLiteral("the new device played %1 ms after the TAKE").arg(firstMs - takenAtMs);
        qInfo().noquote() << delay;
        QVERIFY2(firstMs - takenAtMs < 1000, qPrintable(delay));
        QString gaps;
        for (const SoundGap& gap : soundGaps(heard, 2))
            gaps += QStringLiteral(" %1 ms at %2 ms;").arg(gap.lengthMs).arg(gap.atMs);
        QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("on the new device:%1").arg(gaps)));
    }
};

KELMAR_XVFB_TEST_MAIN(OnAirDeviceTest)

#include "tst_onairdevice.moc"
