// Main-thread cost of one ON AIR meter tick through the panel (item, master and BGM meters and the
// input indicator, driven by the program audio controller) against bare meter widgets fed the same
// levels. Prints the ratio; not part of the test run.
#include "audio/programaudiocontroller.h"
#include "audio/programaudioengine.h"
#include "programpanel/programpanel.h"
#include "widgets/audiometerwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace kelmar;

namespace {

constexpr int kTicks = 1500;

// The same moving readings for both sides: a slow swell with an occasional clip on the input.
kelmar::TimedMeters readingAt(int tick)
{
    const double level = -30.0 + 24.0 * std::sin(tick * 0.05);
    kelmar::TimedMeters m;
    m.deckInput = {level + 3.0, level + 2.0, tick % 400 == 0};
    m.deckItem = {level, level - 1.5, false};
    m.program = {level - 2.0, level - 3.0, false};
    m.bgmPostFader = {level - 10.0, level - 11.0, false};
    return m;
}

class SyntheticEngine : public kelmar::ProgramAudioEngine {
public:
    int tick = 0;
    void setOnAirItemDelayFrames(int) override {}
    void setMasterDelayFrames(int) override {}
    void setOnAirItemEq(double, double, double) override {}
    void setMasterEq(double, double, double) override {}
    void setMasterVolume(double) override {}
    void setMasterMuted(bool) override {}
    void setItemVolume(double) override {}
    void setBgmMetering(bool) override {}
    kelmar::TimedMeters takeTimedMeters() override { return readingAt(tick); }
};

// Runs the ticks and lets each one paint, as the event loop would between timer shots.
template <typename Tick>
qint64 run(Tick&& tickOnce)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kTicks; ++i) {
        tickOnce(i);
        QCoreApplication::processEvents();
    }
    return timer.nsecsElapsed();
}

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    ProgramPanel panel;
    panel.setPlaybackState(true, true);
    panel.setBgmFaderModeAvailable(true);
    panel.show();
    SyntheticEngine engine;
    kelmar::ProgramAudioController controller(&engine, panel.audioPanel());

    QWidget bare;
    auto* row = new QHBoxLayout(&bare);
    std::vector<AudioMeterWidget*> meters;
    for (int i = 0; i < 3; ++i) {
        auto* meter = new AudioMeterWidget(&bare);
        meter->setFaderAligned(true);
        meter->setCompactHeader(true);
        meter->setFixedHeight(300);
        row->addWidget(meter);
        meters.push_back(meter);
    }
    bare.show();
    QCoreApplication::processEvents();

    std::vector<qint64> panelRuns;
    std::vector<qint64> bareRuns;
    for (int round = 0; round < 5; ++round) {
        panelRuns.push_back(run([&](int i) {
            engine.tick = i;
            controller.meterTick();
        }));
        bareRuns.push_back(run([&](int i) {
            const kelmar::TimedMeters m = readingAt(i);
            meters[0]->setLevels(m.deckItem.leftDb, m.deckItem.rightDb, m.deckItem.clipped);
            meters[1]->setLevels(m.program.leftDb, m.program.rightDb, m.program.clipped);
            meters[2]->setLevels(m.bgmPostFader.leftDb, m.bgmPostFader.rightDb, m.bgmPostFader.clipped);
        }));
    }
    const double panelUs = median(panelRuns) / 1000.0 / kTicks;
    const double bareUs = median(bareRuns) / 1000.0 / kTicks;
    std::printf("meter tick through the panel: %.1f us, bare meters: %.1f us, ratio %.2f\n", panelUs, bareUs,
                panelUs / bareUs);
    return 0;
}
