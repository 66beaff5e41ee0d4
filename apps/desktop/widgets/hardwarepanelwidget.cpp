/*
 * Paints the rounded frame of a panel and, through a free function, a glow around a rectangle on a
 * painter the caller supplies. paintEvent works from back to front: shadow, body, then the wells
 * inside the body's bevel, so the order of the calls decides what covers what. Skin and scale are
 * read again on each paint; the widget itself keeps only its panel kind.
 */
#include "widgets/hardwarepanelwidget.h"

#include "runtime/ui/controllerskins.h"
#include "runtime/uiscale.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <initializer_list>
#include <utility>

namespace kelmar {

namespace {

int s(int length) { return kelmar::scaledPixels(length); }

using Stops = std::initializer_list<std::pair<double, const char*>>;

// The end points are in the painter's coordinates, not fractions of the shape, so they have to
// match the edges of what is filled.
QLinearGradient gradient(QPointF from, QPointF to, Stops stops)
{
    QLinearGradient g(from, to);
    for (const auto& [at, colour] : stops)
        g.setColorAt(at, QColor(QLatin1String(colour)));
    return g;
}

void paintWell(QPainter& p, const QRectF& w)
{
    p.setPen(QPen(QColor(0x26, 0x34, 0x3a), kelmar::uiScale()));
    p.setBrush(gradient(w.topLeft(), w.bottomLeft(), {{0.0, "#17272d"}, {1.0, "#080d10"}}));
    p.drawRoundedRect(w, s(2), s(2));
}

} // namespace

HardwarePanelWidget::HardwarePanelWidget(int panelKind, QWidget* parent) : QWidget(parent), m_panelKind(panelKind) {}

HardwarePanelWidget::~HardwarePanelWidget() = default;

void HardwarePanelWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double scale = kelmar::uiScale();
    const double half = scale * 0.5;
    // A stroke is centred on its path, so half the pen width comes off each side: at scale 1 the
    // path runs 0.5 in and the line stays inside the widget.
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    const double radius = s(5);

    if (!kelmar::currentSkinUsesHardwareEffects()) {
        p.setPen(QPen(palette().color(QPalette::Mid), scale));
        p.setBrush(palette().color(QPalette::Base));
        p.drawRoundedRect(r, radius, radius);
        return;
    }

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawRoundedRect(r.translated(0, s(2)), radius, radius);

    p.setPen(QPen(QColor(0x68, 0x75, 0x7a), scale));
    p.setBrush(gradient(r.topLeft(), r.bottomLeft(),
                        {{0.00, "#43535a"}, {0.03, "#263940"}, {0.14, "#1b3038"}, {0.17, "#10171b"},
                         {1.00, "#090c0f"}}));
    p.drawRoundedRect(r, radius, radius);

    const double bevel = s(3);
    const QRectF inner = r.adjusted(bevel, bevel, -bevel, -bevel);
    // Any kind other than 1 gets the single well.
    if (m_panelKind != 1) {
        paintWell(p, inner);
        return;
    }
    // The divider fills exactly the gap the wells leave: with cx = 100 and g = 2 they end at 98
    // and start again at 102.
    const double cx = inner.center().x();
    const double g = s(2);
    paintWell(p, QRectF(QPointF(inner.left(), inner.top()), QPointF(cx - g, inner.bottom())));
    paintWell(p, QRectF(QPointF(cx + g, inner.top()), QPointF(inner.right(), inner.bottom())));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient(QPointF(cx - g, 0), QPointF(cx + g, 0),
                        {{0.00, "#080b0d"}, {0.45, "#536168"}, {0.55, "#1b2327"}, {1.00, "#050708"}}));
    p.drawRect(QRectF(QPointF(cx - g, inner.top()), QPointF(cx + g, inner.bottom())));
}

void paintPanelShadow(QPainter& painter, const QRectF& rect, QColor colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The widest stroke is 12/5 of spread, so it reaches 1.2 * spread outwards and the ring of 2 *
    // spread does not cut it.
    const double spread = s(6);
    QPainterPath ring;
    ring.addRect(rect.adjusted(-2 * spread, -2 * spread, 2 * spread, 2 * spread));
    QPainterPath inside;
    inside.addRect(rect);
    painter.setClipPath(ring.subtracted(inside), Qt::IntersectClip);

    // Widest and faintest first; each stroke is centred on the edge, so its outer half shows.
    static constexpr std::pair<double, double> kStrokes[] = {{12, 0.025}, {10, 0.035}, {8, 0.05}, {6, 0.075},
                                                            {4, 0.11},   {2.5, 0.18}, {1, 0.28}};
    // The strokes overlap, so the glow is densest at the edge, where all seven add up to an
    // opacity of about 0.57, and fades to 0.025 at the rim. The alpha of the colour passed in is
    // replaced.
    for (const auto& [factor, alpha] : kStrokes) {
        QColor c = colour;
        c.setAlphaF(alpha);
        painter.setPen(QPen(c, spread * factor / 5.0));
        painter.drawRoundedRect(rect, s(3), s(3));
    }
    painter.restore();
}

} // namespace kelmar
