#pragma once

#include <QImage>
#include <QJsonObject>
#include <QRect>
#include <QString>
#include <QWidget>

namespace kelmar {

// The Return Monitor's window: the program picture letterboxed 16:9, and below it a band with the
// operator's cue, the countdown or the information fields of the presentation.
class OperatorMonitorWidget : public QWidget {
public:
    explicit OperatorMonitorWidget(QWidget* parent = nullptr);
    ~OperatorMonitorWidget() override;

    QImage picture;
    QJsonObject presentation;
    QString placedScreenName;
    QRect placedScreenArea;

    // Places the window on the presentation's "screen" (or the primary one) when the choice changed.
    void applyScreenSelection();

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Pure geometry of the painting and the placement, for the painter and its tests.
QRect operatorMonitorPictureRect(int width, int height, bool overlay);
QRect operatorMonitorBandRect(int width, int height);
QSize operatorMonitorWindowSize(const QRect& availableArea);

} // namespace kelmar
