#include "maincontroller/settingsbutton.h"

#include "runtime/uiscale.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>

namespace kelmar {

SettingsButton::~SettingsButton() = default;

// A gear a little taller than a line of text, in a button a third wider than tall, plus what the
// style's frame and padding take.
QSize SettingsButton::sizeHint() const
{
    const int side = fontMetrics().height() + kelmar::scaledPixels(6);
    return QPushButton::sizeHint().expandedTo(QSize(side * 4 / 3, side));
}

QSize SettingsButton::minimumSizeHint() const { return sizeHint(); }

// Eight teeth around a hole, filled in the button-text colour of the current palette.
void SettingsButton::paintEvent(QPaintEvent* event)
{
    QPushButton::paintEvent(event);
    QStyleOptionButton option;
    initStyleOption(&option);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(QRectF(rect()).center() + QPointF(0.5, 0.5));
    const double size = std::min(width(), height()) * 0.75;
    painter.scale(size / 20.0, size / 20.0);

    QPainterPath gear;
    for (int i = 0; i < 32; ++i) {
        const double angle = (i - 0.5) * M_PI * 0.0625;
        const double radius = (i % 4 == 0 || i % 4 == 1) ? 9.5 : 7.0;
        const QPointF point(radius * std::cos(angle), radius * std::sin(angle));
        if (i == 0)
            gear.moveTo(point);
        else
            gear.lineTo(point);
    }
    gear.closeSubpath();
    gear.addEllipse(QPointF(0, 0), 3.2, 3.2);
    gear.setFillRule(Qt::OddEvenFill);

    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    painter.fillPath(gear, option.palette.brush(group, QPalette::ButtonText));
}

} // namespace kelmar
