// The ON AIR panel driving the real PROGRAM audio: the program audio controller over the audio host,
// a tone on the deck-A channel and the output collected from an appsink in place of the device.
#include "audio/audiobridge.h"
#include "audio/programaudiocontroller.h"
#include "audio/programaudiohost.h"
#include "operations/controlleroperations.h"
#include "programpanel/programpanel.h"
#include "support/audiotestkit.h"
#include "widgets/audiometerwidget.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QVariantAnimation>
#include <QtTest>

using namespace kelmar;

using namespace kelmar::test;

namespace {

constexpr const char* kAppSink = "appsink sync=false async=false";

QByteArray toneSender(const char* channel, double frequency, double volume)
{
    return QByteArray("audiotestsrc wave=sine samplesperbuffer=960 freq=") + QByteArray::number(frequency) +
           " volume=" + QByteArray::number(volume) + " ! " KELMAR_PCM_CAPS " ! kelmaraudiosink channel=" + channel;
}

// The PROGRAM output of the host with its device replaced by a collector.
struct ProgramRig {
    kelmar::ProgramAudioHost host;
    SampleCollector out;

    bool start()
    {
        if (!host.start(QString(), kAppSink))
            return false;
        GstElement* pipeline = host.output().pipeline();
        // Room for a loaded machine: the mix waits this long for late input instead of dropping it.
        GstElement* mixer = gst_bin_get_by_name(GST_BIN(pipeline), "program-audio-mixer");
        g_object_set(mixer, "latency", guint64(400 * GST_MSECOND), nullptr);
        gst_object_unref(mixer);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "program-audio-output");
        out.attach(sink);
        gst_object_unref(sink);
        return waitUntil([&] {
            host.poll(true);
            return host.output().isRunning();
        }, 10000);
    }

    // The 440 Hz amplitude of the left channel once a change made now has passed the mix.
    double amplitudeAfterChange()
    {
        const std::size_t mark = out.frames();
        const std::size_t skip = 4800;
        const std::size_t frames = 9600;
        if (!waitUntil([&] { return out.frames() >= mark + skip + frames; }, 10000))
            return -1.0;
        const auto samples = out.samples();
        return toneAmplitude(samples.data() + (mark + skip) * 2, frames, 0, 440);
    }

    ~ProgramRig() { host.shutdown(); }
};

} // namespace

class ProgramPanelAudioTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        initGStreamer();
        QVERIFY(kelmar::registerProgramAudioBridgeElements());
    }

    void panelDrivesTheProgramSound()
    {
        ProgramRig rig;
        QVERIFY(rig.start());
        rig.host.setOnAirDeck(0, nullptr, nullptr);
        Pipeline deck(toneSender("deck-a-audio", 440, 0.5).constData());
        QVERIFY(deck.play());

        ProgramPanel panel;
        panel.setPlaybackState(true, true);
        kelmar::ProgramAudioController controller(&rig.host, panel.audioPanel());
        controller.setProgramActive(true);
        QVERIFY(controller.isMeterTimerRunning());
        ControllerOperations* ops = panel.operations();
        auto* meter = panel.findChild<AudioMeterWidget*>(QStringLiteral("programAudioMeter"));

        const double full = rig.amplitudeAfterChange();
        QVERIFY2(std::fabs(full - 0.5) < 0.05, qPrintable(QString::number(full)));
        // The master meter follows the program: about -6 dB for a 0.5 tone.
        QTRY_VERIFY_WITH_TIMEOUT(std::fabs(meter->leftDb() + 6.0) < 1.0, 10000);

        QCOMPARE(ops->invokeWith(ControllerOperations::SetMasterVolume, -200).status, ControllerOperations::Invoked);
        const double lowered = rig.amplitudeAfterChange();
        QVERIFY2(std::fabs(lowered - 0.05) < 0.01, qPrintable(QString::number(lowered)));
        QTRY_VERIFY_WITH_TIMEOUT(std::fabs(meter->leftDb() + 26.0) < 1.5, 10000);

        auto* mute = panel.findChild<QPushButton*>(QStringLiteral("programMasterMute"));
        QTest::mouseClick(mute, Qt::LeftButton);
        QVERIFY(mute->isChecked());
        QCOMPARE(mute->property("explicitlyMuted"), QVariant(true));
        const double muted = rig.amplitudeAfterChange();
        QVERIFY2(muted < 0.001, qPrintable(QString::number(muted)));
        QTest::mouseClick(mute, Qt::LeftButton);
        QCOMPARE(ops->invokeWith(ControllerOperations::ResetMasterVolume).status, ControllerOperations::Invoked);
        const double back = rig.amplitudeAfterChange();
        QVERIFY2(std::fabs(back - 0.5) < 0.05, qPrintable(QString::number(back)));

        panel.findChild<QDoubleSpinBox*>(QStringLiteral("programMasterFadeOutDurationSpinBox"))->setValue(0.3);
        QCOMPARE(ops->invokeWith(ControllerOperations::MasterFadeOut).status, ControllerOperations::Invoked);
        auto* animation = panel.findChild<QVariantAnimation*>(QStringLiteral("programManualFadeAnimation"));
        QTRY_COMPARE_WITH_TIMEOUT(animation->state(), QAbstractAnimation::Stopped, 10000);
        QVERIFY(panel.isMasterFaderAtMinimum());
        const double faded = rig.amplitudeAfterChange();
        QVERIFY2(faded < 0.001, qPrintable(QString::number(faded)));
        // Silence at the fader's floor is shown as muted, and the meter falls to its floor.
        QCOMPARE(mute->property("effectivelyMuted"), QVariant(true));
        QTRY_VERIFY_WITH_TIMEOUT(meter->leftDb() <= -59.0, 10000);
    }
};

QTEST_MAIN(ProgramPanelAudioTest)
#include "tst_programpanelaudio.moc"
