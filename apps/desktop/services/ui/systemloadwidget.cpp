/*
 * Shows system and process load as a row of labels, with the full-screen output's state at the
 * end. The constructor builds the labels, fills them with placeholders and then starts a thread
 * that samples in a loop and posts each result to the widget's thread, where applySample updates
 * texts and warning colours. The destructor stops that thread and waits for it before the widget
 * goes. The frame rate takes another path: updateFullscreenStatus works it out from the difference
 * between two successive calls.
 */
#include "services/ui/systemloadwidget.h"

#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QStyle>
#include <QThread>

#include <cmath>

namespace kelmar {

namespace {
const char* const kMetricNames[] = {"CPU", "GPU", "RAM", "VRAM"};
// Two limits keep the warning from flickering near one value: it starts at 90 and lasts until the
// load falls below 85. The series 87, 91, 87, 84 gives off, on, on, off.
constexpr double kWarnAt = 90.0;
constexpr double kKeepWarningAt = 85.0;
constexpr int kSliceMs = 100;
constexpr int kSlicesPerSample = 10;

// Both groups share the four names, so index 5 gives "GPU" again. This works while each group
// lists its values in this order and the second starts at a multiple of four.
QString metricName(int index)
{
    return QString::fromLatin1(kMetricNames[index % 4]);
}

// Zero is a real reading; a negative number, NaN or infinity stands for no value and is shown as
// "--".
bool isAvailable(double value)
{
    return std::isfinite(value) && value >= 0;
}

// The loop of the sampling thread: one sample about every second, the interruption looked for
// every 100 ms, each sample posted to the widget's thread and dropped there if the widget is gone.
void runSampling(QPointer<SystemLoadWidget> widget, const SystemLoadWidget::SamplerFactory& factory)
{
    // Calling the factory here puts the sampler's creation, use and release on this one thread.
    const std::function<sysinfo::LoadSample()> sample = factory();
    QThread* thread = QThread::currentThread();
    while (!thread->isInterruptionRequested()) {
        // Ten slices of 100 ms make the one-second pause, so a stop request waits for one slice at
        // most, plus any sample being taken. The first sample comes after a full pause.
        for (int slice = 0; slice < kSlicesPerSample; ++slice) {
            if (thread->isInterruptionRequested())
                return;
            QThread::msleep(kSliceMs);
        }
        const sysinfo::LoadSample values = sample();
        if (!widget)
            return;
        // Widgets may be touched only on their own thread, so the call is queued to the widget's
        // event loop. The values are captured by copy, as this loop moves on without waiting.
        QMetaObject::invokeMethod(widget.data(), [widget, values] {
            if (!widget)
                return;
            widget->setToolTip(trId("system_load.description"));
            widget->applySample(values);
        }, Qt::QueuedConnection);
    }
}
} // namespace

SystemLoadWidget::SystemLoadWidget(QWidget* parent)
    : SystemLoadWidget(
          [] {
              // std::function needs a callable it can copy; the shared pointer lets copies use the
              // same sampler.
              auto sampler = std::make_shared<sysinfo::SystemLoadSampler>();
              return [sampler] { return sampler->sample(); };
          },
          parent)
{
}

SystemLoadWidget::SystemLoadWidget(SamplerFactory factory, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("systemLoadWidget"));
    // The skins paint the strip's own panel behind its text.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(scaledPixels(8), scaledPixels(1), scaledPixels(12), scaledPixels(1));
    layout->setSpacing(scaledPixels(10));
    // A thin rule between the groups, as tall as the text beside it.
    auto separator = [&] {
        layout->addSpacing(scaledPixels(6));
        auto* rule = new QFrame(this);
        rule->setObjectName(QStringLiteral("systemLoadSeparator"));
        rule->setFixedWidth(1);
        rule->setAutoFillBackground(true);
        rule->setBackgroundRole(QPalette::Mid);
        layout->addWidget(rule);
        layout->addSpacing(scaledPixels(6));
    };

    m_pcTitle = new QLabel(trId("system_load.pc"), this);
    m_pcTitle->setObjectName(QStringLiteral("systemLoadTitle"));
    layout->addWidget(m_pcTitle);
    for (int i = 0; i < sysinfo::LoadValueCount; ++i) {
        if (i == sysinfo::ProcessCpu) {
            separator();
            layout->addWidget(new QLabel(QStringLiteral("KELMAR"), this));
        }
        auto* label = new QLabel(metricName(i) + QStringLiteral(" --%"), this);
        // The prefix keeps the names unique: "systemLoadCPU" for the computer and "processLoadCPU"
        // for the program.
        label->setObjectName((i < sysinfo::ProcessCpu ? QStringLiteral("systemLoad") : QStringLiteral("processLoad"))
                             + metricName(i));
        // Wide enough for the widest value, so the strip keeps its width as values change.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(metricName(i) + QStringLiteral(" 100.0%")));
        layout->addWidget(label);
        m_valueLabels[i] = label;
    }
    separator();
    m_fullscreenLabel = new QLabel(this);
    m_fullscreenLabel->setObjectName(QStringLiteral("fullscreenOutputStatus"));
    layout->addWidget(m_fullscreenLabel);

    updateFullscreenStatus(0, QSize());
    sysinfo::LoadSample unavailable;
    unavailable.fill(-1);
    applySample(unavailable);
    setToolTip(trId("system_load.description"));

    QPointer<SystemLoadWidget> self(this);
    // Started last, when the labels that samples write to exist. The thread's function owns the
    // factory and holds the widget by QPointer.
    m_samplingThread = QThread::create([self, factory = std::move(factory)] { runSampling(self, factory); });
    m_samplingThread->start(QThread::InheritPriority);
}

SystemLoadWidget::~SystemLoadWidget()
{
    // The order matters: destroying a QThread that still runs ends the program, so the request and
    // the wait come before the delete. The wait blocks this thread until the loop notices the
    // request.
    m_samplingThread->requestInterruption();
    m_samplingThread->wait();
    delete m_samplingThread;
}

void SystemLoadWidget::applySample(const sysinfo::LoadSample& sample)
{
    bool pcWarning = false;
    for (int i = 0; i < sysinfo::LoadValueCount; ++i) {
        QLabel* label = m_valueLabels[i];
        const double value = sample[i];
        const bool available = isAvailable(value);
        bool warning = false;
        if (available && i < sysinfo::ProcessCpu) {
            // An unavailable value drops the warning, so a load that comes back at 87 must reach
            // 90 again to warn.
            warning = value >= kWarnAt
                      || (label->property("loadWarning").toBool() && value >= kKeepWarningAt);
        }
        pcWarning = pcWarning || warning;
        setLabelWarning(label, warning);
        // Clamping keeps the text within the width reserved for "100.0%"; the warning above uses
        // the unclamped value.
        const QString number = available ? QString::number(std::clamp(value, 0.0, 100.0), 'f', 1) : QStringLiteral("--");
        const QString text = metricName(i) + QLatin1Char(' ') + number + QLatin1Char('%');
        if (label->text() != text)
            label->setText(text);
    }
    // Room for the wider of the two titles keeps the strip from shifting when the warning comes or
    // goes. Texts are looked up with each sample, so a new language appears with the next one.
    const QFontMetrics metrics = m_pcTitle->fontMetrics();
    m_pcTitle->setMinimumWidth(std::max(metrics.horizontalAdvance(trId("system_load.pc")),
                                        metrics.horizontalAdvance(trId("system_load.pc_warning"))));
    m_pcTitle->setText(trId(pcWarning ? "system_load.pc_warning" : "system_load.pc"));
    setLabelWarning(m_pcTitle, pcWarning);
}

void SystemLoadWidget::setLabelWarning(QLabel* label, bool warning)
{
    if (label->property("loadWarning").toBool() == warning)
        return;
    label->setProperty("loadWarning", warning);
    // Qt does not apply style rules again when a dynamic property changes; unpolish and polish
    // force it. The early return above spares that work while the state stays the same.
    label->style()->unpolish(label);
    label->style()->polish(label);
    label->update();
}

void SystemLoadWidget::updateFullscreenStatus(quint64 frameCount, const QSize& outputSize)
{
    double frameRate = -1;
    if (!outputSize.isEmpty()) {
        // A rate needs an earlier call with the same output size. A count that went down means a
        // new start, and the unsigned subtraction below would wrap, so that call shows "--" and
        // becomes the new baseline.
        if (m_frameRateTimer.isValid() && outputSize == m_lastOutputSize && frameCount >= m_lastFrameCount) {
            const qint64 elapsed = m_frameRateTimer.nsecsElapsed();
            // With 30 more frames after 500,000,000 ns this gives 30 * 1e9 / 5e8 = 60 frames per
            // second.
            if (elapsed > 0)
                frameRate = double(frameCount - m_lastFrameCount) * 1e9 / double(elapsed);
        }
        // Restarted after the reading above, so the next call measures just the time since this
        // one.
        m_frameRateTimer.start();
    } else {
        m_frameRateTimer.invalidate();
    }
    m_lastFrameCount = frameCount;
    m_lastOutputSize = outputSize;

    const QLocale locale = this->locale();
    const QString resolution = outputSize.isEmpty()
                                   ? QStringLiteral("--")
                                   : QStringLiteral("%1\u00d7%2").arg(outputSize.width()).arg(outputSize.height());
    const QString rate = frameRate >= 0 ? locale.toString(frameRate, 'f', 1) : QStringLiteral("--");
    const QString pattern = trId("system_load.fullscreen");
    m_fullscreenLabel->setText(fillPlaceholders(pattern, {resolution, rate}));
    m_fullscreenLabel->setMinimumWidth(m_fullscreenLabel->fontMetrics().horizontalAdvance(
        fillPlaceholders(pattern, {QStringLiteral("9999\u00d79999"), locale.toString(999.9, 'f', 1)})));
    m_fullscreenLabel->setToolTip(trId("system_load.fullscreen_description"));
}

} // namespace kelmar
