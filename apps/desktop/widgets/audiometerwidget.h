#pragma once

#include <QWidget>

#include <array>
#include <functional>

namespace kelmar {

// Stereo peak meter: 60 segments per channel from 0 dB down to -60 dB, instant rise, 72 dB/s fall,
// 80 ms segment fade and a 500 ms clip hold.
class AudioMeterWidget : public QWidget {
public:
    static constexpr int kSegments = 60;
    // Monotonic time in nanoseconds; replaceable so that ballistics can be checked step by step.
    using Clock = std::function<qint64()>;

    explicit AudioMeterWidget(QWidget* parent = nullptr);
    ~AudioMeterWidget() override;

    bool setLevels(double leftDb, double rightDb, bool clipped);
    void reset();
    void setFaderAligned(bool aligned);
    void setCompactHeader(bool compact);
    bool faderAligned() const { return m_faderAligned; }

    void setClock(Clock clock);
    double leftDb() const { return m_leftDb; }
    double rightDb() const { return m_rightDb; }
    bool clipLit() const { return m_clipLit; }
    const std::array<double, kSegments>& leftSegments() const { return m_leftSegments; }
    const std::array<double, kSegments>& rightSegments() const { return m_rightSegments; }
    static int litSegments(double levelDb);
    // Column geometry of the current form and height: top and bottom rows.
    int columnTop() const;
    int columnBottom() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static bool updateSegments(std::array<double, kSegments>& segments, double level, double elapsed, bool immediate);
    static bool segmentsPending(const std::array<double, kSegments>& segments, double level);
    qint64 now() const;

    double m_leftDb = -60.0;
    double m_rightDb = -60.0;
    std::array<double, kSegments> m_leftSegments{};
    std::array<double, kSegments> m_rightSegments{};
    bool m_frameClockRunning = false;
    qint64 m_frameStartNs = 0;
    bool m_clipClockRunning = false;
    qint64 m_clipStartNs = 0;
    qint64 m_clipUntilMs = 0;
    bool m_clipLit = false;
    bool m_animating = false;
    bool m_faderAligned = false;
    bool m_compactHeader = false;
    Clock m_clock;
    QString m_defaultAccessibleName;
};

} // namespace kelmar
