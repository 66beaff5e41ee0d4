#pragma once

#include <QSlider>

#include <functional>

namespace kelmar {

// The vertical volume fader: tenths of a decibel from -960 (silence) to 60. User input becomes a
// request to the owner's handler; the fader moves when the owner sets the value.
class AudioFaderWidget : public QSlider {
public:
    enum Role { Master = 0, Item = 1, Nominal = 2 };

    explicit AudioFaderWidget(QWidget* parent = nullptr);
    explicit AudioFaderWidget(Role role, QWidget* parent = nullptr);
    ~AudioFaderWidget() override;

    void setValueRequestHandler(std::function<void(int)> handler);
    void setCompactHeader(bool compact);
    bool compactHeader() const { return m_compactHeader; }

    double linearGain() const;
    void setLinearGain(double gain);

    static double positionForValue(int tenthsDb);
    static int valueForPosition(double position);
    static QString formatDb(int tenthsDb);

    // Geometry of the current height, shared with the fader-aligned meter.
    int grooveTop() const;
    int grooveBottom() const;
    int grooveLeft() const;
    int grooveWidth() const;
    int axisX() const;
    int travelY(double position) const;
    QRect capRect() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void requestValue(int value);
    void requestValueAtY(int y);
    void handleAction(int action);
    void updateAccessibleName();
    void updateAccessibleText();

    std::function<void(int)> m_requestHandler;
    Role m_role = Master;
    QString m_roleAccessibleName;
    bool m_compactHeader = false;
    bool m_dragging = false;
    bool m_zeroLatched = false;
    int m_grabOffset = 0;
};

} // namespace kelmar
