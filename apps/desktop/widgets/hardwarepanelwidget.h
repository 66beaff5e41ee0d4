#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace kelmar {

// The frame of one console module: a dark body with display wells under the hardware skin, a
// plain rounded frame otherwise. Kind 0 has one well, kind 1 two wells with a divider.
class HardwarePanelWidget : public QWidget {
    Q_OBJECT
public:
    explicit HardwarePanelWidget(int panelKind, QWidget* parent = nullptr);
    ~HardwarePanelWidget() override;

    int panelKind() const { return m_panelKind; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_panelKind = 0;
};

// A soft glow of the colour around rect; nothing is drawn inside rect.
void paintPanelShadow(QPainter& painter, const QRectF& rect, QColor colour);

} // namespace kelmar
