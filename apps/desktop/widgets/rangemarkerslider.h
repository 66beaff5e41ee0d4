#pragma once

#include <QSlider>

#include <optional>

class QStyleOptionSlider;

namespace kelmar {

// The EDIT and ON AIR seek bar: a slider over a duration in milliseconds with In and Out markers,
// and a studio-hardware look under the hardware skin.
class RangeMarkerSlider : public QSlider {
public:
    explicit RangeMarkerSlider(QWidget* parent = nullptr);
    ~RangeMarkerSlider() override;

    void setDuration(qint64 milliseconds);
    qint64 duration() const { return m_durationMs; }
    void setPosition(qint64 milliseconds);
    qint64 position() const;
    void setMarkers(qint64 inMs, std::optional<qint64> outMs);
    void clearMarkers();
    std::optional<qint64> inMarker() const { return m_inMarkerMs; }
    std::optional<qint64> outMarker() const { return m_outMarkerMs; }
    void setSeekBarStyle(bool enabled, int variant);
    bool usesHardwareSeekBarLook() const;

    int sliderValueForPosition(qint64 milliseconds) const;
    qint64 positionForSliderValue(int value) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    // A press beside the handle brings the handle under the pointer first, so a click on the
    // groove seeks there and a press that misses a moving handle still drags it.
    void mousePressEvent(QMouseEvent* event) override;

private:
    int handleCenterX(const QStyleOptionSlider& option, int value) const;
    void drawInactiveRanges(QPainter& painter, const QStyleOptionSlider& option) const;
    void drawMarker(QPainter& painter, const QStyleOptionSlider& option, int value, bool isIn) const;
    void paintHardware(const QStyleOptionSlider& option);
    void paintStandard(const QStyleOptionSlider& option);
    void updateAccessibleDescription();
    QString markersDescription() const;

    qint64 m_durationMs = -1;
    std::optional<qint64> m_inMarkerMs;
    std::optional<qint64> m_outMarkerMs;
    bool m_seekBarStyleEnabled = false;
    int m_seekBarVariant = 0;
};

} // namespace kelmar
