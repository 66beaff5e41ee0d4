#pragma once

#include "sysinfo/systemloadsampler.h"

#include <QElapsedTimer>
#include <QSize>
#include <QWidget>

#include <functional>

class QLabel;
class QThread;

namespace kelmar {

// The one-line load strip of the controller window: PC and KELMAR CPU, GPU, RAM and VRAM, the PC
// values red while high, and the full-screen output's resolution and frame rate. A sampling thread
// of its own reads the load about once per second; this thread only applies the samples.
class SystemLoadWidget : public QWidget {
public:
    // Made on the sampling thread; the function it returns takes one sample per call there.
    using SamplerFactory = std::function<std::function<sysinfo::LoadSample()>()>;

    explicit SystemLoadWidget(QWidget* parent = nullptr);
    // Samples through the factory's function (tests: fixture trees, slow samples).
    SystemLoadWidget(SamplerFactory factory, QWidget* parent = nullptr);
    ~SystemLoadWidget() override;

    void updateFullscreenStatus(quint64 frameCount, const QSize& outputSize);
    // What the sampling thread posts; public so a sample can be shown directly.
    void applySample(const sysinfo::LoadSample& sample);

private:
    void setLabelWarning(QLabel* label, bool warning);

    QThread* m_samplingThread = nullptr;
    QLabel* m_fullscreenLabel = nullptr;
    QElapsedTimer m_frameRateTimer;
    quint64 m_lastFrameCount = 0;
    QSize m_lastOutputSize;
    QLabel* m_pcTitle = nullptr;
    QLabel* m_valueLabels[sysinfo::LoadValueCount] = {};
};

} // namespace kelmar
