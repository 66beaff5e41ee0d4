/*
 * A horizontal slider over a duration in milliseconds, with optional in and out markers. Positions
 * are 64 bit while slider values are int, so one pair of functions converts between them, and the
 * markers go through it too. For painting, x positions come from the style's own handle geometry,
 * which keeps markers and track in line with the handle. Each paint draws the plain or the
 * hardware look first, then greys out what lies outside the markers, then draws the markers on
 * top.
 */
#include "widgets/rangemarkerslider.h"

#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionSlider>
#include <QStylePainter>

#include <algorithm>
#include <climits>

namespace kelmar {

namespace {
int s(int length) { return kelmar::scaledPixels(length); }
}

RangeMarkerSlider::RangeMarkerSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setMinimumHeight(s(22));
    setTracking(true);
    // With an empty range clicks are left to QSlider and no markers are painted, until setDuration
    // gives a length.
    setRange(0, 0);
    clearMarkers();
}

RangeMarkerSlider::~RangeMarkerSlider() = default;

// One slider step is one millisecond up to INT_MAX, about 24.8 days; a longer duration shares
// INT_MAX steps. A negative one gives an empty range.
void RangeMarkerSlider::setDuration(qint64 milliseconds)
{
    // Stored before setRange, which can emit valueChanged: a listener that calls position() then
    // already gets the new scale.
    m_durationMs = milliseconds;
    setRange(0, milliseconds < 0 ? 0 : int(std::min<qint64>(milliseconds, INT_MAX)));
    update();
}

void RangeMarkerSlider::setPosition(qint64 milliseconds) { setValue(sliderValueForPosition(milliseconds)); }

qint64 RangeMarkerSlider::position() const { return positionForSliderValue(value()); }

// Positions outside the duration are clamped to its ends. Beyond INT_MAX the value is a share of
// the range: for a duration of 4294967294 ms, position 2147483647 is half, which truncates to
// 1073741823.
int RangeMarkerSlider::sliderValueForPosition(qint64 milliseconds) const
{
    if (m_durationMs <= 0 || maximum() <= 0)
        return 0;
    const qint64 clamped = std::clamp<qint64>(milliseconds, 0, m_durationMs);
    if (m_durationMs <= INT_MAX)
        return int(clamped);
    return int(maximum() * (double(clamped) / double(m_durationMs)));
}

// The reverse of sliderValueForPosition. It is exact up to INT_MAX; beyond that a step covers more
// than a millisecond, so a position may come back slightly different.
qint64 RangeMarkerSlider::positionForSliderValue(int value) const
{
    // Also keeps the division below from meeting a maximum of 0.
    if (m_durationMs <= 0 || maximum() <= 0)
        return 0;
    const int clamped = std::clamp(value, minimum(), maximum());
    if (m_durationMs <= INT_MAX)
        return clamped;
    return qint64(double(m_durationMs) * (double(clamped) / double(maximum())));
}

// Negative times become 0. The duration is not consulted, so markers may be set before it is
// known; they are clamped to it when painted.
void RangeMarkerSlider::setMarkers(qint64 inMs, std::optional<qint64> outMs)
{
    inMs = std::max<qint64>(inMs, 0);
    if (outMs)
        outMs = std::max<qint64>(*outMs, 0);
    // Setting the same markers again costs neither a repaint nor a new accessible description. Two
    // missing out markers count as equal.
    if (m_inMarkerMs && *m_inMarkerMs == inMs && m_outMarkerMs == outMs)
        return;
    m_inMarkerMs = inMs;
    m_outMarkerMs = outMs;
    updateAccessibleDescription();
    update();
}

void RangeMarkerSlider::clearMarkers()
{
    m_inMarkerMs.reset();
    m_outMarkerMs.reset();
    updateAccessibleDescription();
    update();
}

// The variant shows only in the hardware look, where 1 is green and any other value red.
void RangeMarkerSlider::setSeekBarStyle(bool enabled, int variant)
{
    if (enabled == m_seekBarStyleEnabled && variant == m_seekBarVariant)
        return;
    m_seekBarStyleEnabled = enabled;
    m_seekBarVariant = variant;
    update();
}

// Asked again on each paint, so another skin takes effect with the next repaint.
bool RangeMarkerSlider::usesHardwareSeekBarLook() const
{
    return m_seekBarStyleEnabled && kelmar::currentSkinUsesHardwareEffects();
}

void RangeMarkerSlider::changeEvent(QEvent* event)
{
    QSlider::changeEvent(event);
    // The description is stored as finished text, so it has to be built again in the new language.
    if (event->type() == QEvent::LanguageChange)
        updateAccessibleDescription();
}

// A left click beside the handle first moves the handle under the pointer, then lets QSlider
// handle the press. QSlider finds the pointer on the handle and starts a drag, where it would
// otherwise move by a page.
void RangeMarkerSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && maximum() > minimum() && !isSliderDown()) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        const QPoint at = event->position().toPoint();
        if (!handle.contains(at) && groove.width() > handle.width()) {
            // The offset is where the handle's left edge goes, so that its centre meets the
            // pointer. With a groove 210 wide from 0, a handle of 10 and a click at 105, it is 100
            // of 200, the middle of the range.
            const int offset = at.x() - handle.width() / 2 - groove.x();
            // With tracking on this also changes the value, so valueChanged comes before the drag
            // starts.
            setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(), offset,
                                                              groove.width() - handle.width(), option.upsideDown));
        }
    }
    QSlider::mousePressEvent(event);
}

QString RangeMarkerSlider::markersDescription() const
{
    // An out marker never exists without an in marker: setMarkers always sets the in marker and
    // clearMarkers resets both.
    if (!m_inMarkerMs)
        return kelmar::trId("range_markers.none");
    if (!m_outMarkerMs)
        return kelmar::fillPlaceholders(kelmar::trId("range_markers.in_only"), {QString::number(*m_inMarkerMs)});
    return kelmar::fillPlaceholders(kelmar::trId("range_markers.both"),
                                    {QString::number(*m_inMarkerMs), QString::number(*m_outMarkerMs)});
}

void RangeMarkerSlider::updateAccessibleDescription() { setAccessibleDescription(markersDescription()); }

// Asks the style where the handle would sit at this value, using a copy so the caller's option
// keeps the real position. The handle's centre stops short of the widget's edges, so a plain share
// of the width would miss it.
int RangeMarkerSlider::handleCenterX(const QStyleOptionSlider& option, int value) const
{
    QStyleOptionSlider copy = option;
    const int clamped = std::clamp(value, minimum(), maximum());
    copy.sliderPosition = clamped;
    copy.sliderValue = clamped;
    return style()->subControlRect(QStyle::CC_Slider, &copy, QStyle::SC_SliderHandle, this).center().x();
}

void RangeMarkerSlider::paintEvent(QPaintEvent*)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Each of these uses a painter of its own that ends on return; only then may the one below
    // open on the same widget.
    if (usesHardwareSeekBarLook())
        paintHardware(option);
    else
        paintStandard(option);

    if (maximum() > minimum() && m_inMarkerMs) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, false);
        drawInactiveRanges(painter, option);
        drawMarker(painter, option, sliderValueForPosition(*m_inMarkerMs), true);
        if (m_outMarkerMs)
            drawMarker(painter, option, sliderValueForPosition(*m_outMarkerMs), false);
    }
}

// Groove and handle are drawn separately because only the groove is clipped.
void RangeMarkerSlider::paintStandard(const QStyleOptionSlider& option)
{
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QStyleOptionSlider groove = option;
    groove.subControls = QStyle::SC_SliderGroove;
    if (tickPosition() != NoTicks)
        groove.subControls |= QStyle::SC_SliderTickmarks;
    if (maximum() > minimum()) {
        const int a = handleCenterX(option, minimum());
        const int b = handleCenterX(option, maximum());
        // Cuts the groove to the path of the handle's centre, so it starts and ends where the
        // first and last values are. The 1 counts both end pixels: from 5 to 205 is 201 wide.
        painter.setClipRect(QRect(std::min(a, b), 0, std::abs(b - a) + 1, height()));
        painter.drawComplexControl(QStyle::CC_Slider, groove);
        painter.setClipping(false);
    } else {
        // Without a range both centres coincide and the clip would leave a single pixel.
        painter.drawComplexControl(QStyle::CC_Slider, groove);
    }
    // Drawn after the clip is lifted, since at either end half the handle reaches past the groove.
    QStyleOptionSlider handle = option;
    handle.subControls = QStyle::SC_SliderHandle;
    painter.drawComplexControl(QStyle::CC_Slider, handle);
}

// Draws everything itself, from back to front: body, track, elapsed part, division lines, cap and
// focus ring. From the style it takes only the handle's positions.
void RangeMarkerSlider::paintHardware(const QStyleOptionSlider& option)
{
    const double u = kelmar::uiScale();
    const bool edit = m_seekBarVariant == 1;
    const bool ranged = maximum() > minimum();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const QRectF body = QRectF(rect()).adjusted(u / 2, s(2) + u / 2, -u / 2, -(s(2) + u / 2));
    QLinearGradient bodyGradient(body.topLeft(), body.bottomLeft());
    bodyGradient.setColorAt(0, QColor("#5e6b70"));
    bodyGradient.setColorAt(0.18, QColor("#34444a"));
    bodyGradient.setColorAt(0.82, QColor("#172126"));
    bodyGradient.setColorAt(1, QColor("#080c0e"));
    painter.setPen(QPen(QColor("#748489"), u));
    painter.setBrush(bodyGradient);
    painter.drawRoundedRect(body, s(4), s(4));

    // Fallback for an empty range: s(9) is half the cap's nominal width, so a cap resting at the
    // left end still fits in the widget.
    int left = s(9);
    int right = width() - s(9) - 1;
    if (ranged) {
        const int a = handleCenterX(option, minimum());
        const int b = handleCenterX(option, maximum());
        left = std::min(a, b);
        right = std::max(a, b);
    }
    // The inner limit keeps the track valid in a very narrow widget; the 1 added after it includes
    // the last pixel.
    const QRect track(left, (height() - s(7)) / 2, std::max(right - left, 1) + 1, s(7));

    painter.setPen(QPen(QColor("#050708"), u));
    painter.setBrush(QColor("#020405"));
    painter.drawRoundedRect(track.adjusted(-s(2), -s(2), s(2), s(2)), s(3), s(3));

    QLinearGradient trackGradient(track.topLeft(), track.bottomLeft());
    trackGradient.setColorAt(0, QColor("#111719"));
    trackGradient.setColorAt(0.5, QColor("#303a3e"));
    trackGradient.setColorAt(1, QColor("#070a0b"));
    painter.setPen(QPen(QColor("#566267"), u));
    painter.setBrush(trackGradient);
    painter.drawRoundedRect(track, s(2), s(2));

    const int current = ranged ? handleCenterX(option, value()) : track.left();
    if (ranged) {
        // At least one pixel wide, so the rectangle is valid at the very start too.
        const QRect elapsed(track.left(), track.top(), std::max(1, current - track.left() + 1), track.height());
        QLinearGradient elapsedGradient(elapsed.topLeft(), elapsed.bottomLeft());
        elapsedGradient.setColorAt(0, QColor(edit ? "#62b66f" : "#d4544e"));
        elapsedGradient.setColorAt(0.5, QColor(edit ? "#327842" : "#9f2628"));
        elapsedGradient.setColorAt(1, QColor(edit ? "#153c22" : "#541015"));
        painter.setPen(Qt::NoPen);
        painter.setBrush(elapsedGradient);
        painter.drawRoundedRect(elapsed, s(2), s(2));
    }

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(255, 255, 255, 28));
    for (int i = 1; i < 20; ++i) {
        const int x = track.left() + (track.width() * i) / 20;
        painter.drawLine(x, track.top() + 1, x, track.bottom() - 1);
    }

    // Centred on `current`, so the cap follows the style's handle while having a size of its own.
    const QRect cap(current - s(18) / 2, (height() - s(14)) / 2, s(18), s(14));
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 145));
    painter.drawRoundedRect(cap.translated(0, s(2)), s(4), s(4));

    QLinearGradient capGradient(cap.topLeft(), cap.bottomLeft());
    QColor outline;
    // Tested first, so a disabled slider is grey in either variant.
    if (!isEnabled()) {
        capGradient.setColorAt(0, QColor("#6b7376"));
        capGradient.setColorAt(1, QColor("#2d3335"));
        outline = QColor("#747d80");
    } else if (edit) {
        capGradient.setColorAt(0, QColor("#78d383"));
        capGradient.setColorAt(0.2, QColor("#429852"));
        capGradient.setColorAt(0.78, QColor("#256334"));
        capGradient.setColorAt(1, QColor("#12391f"));
        outline = QColor("#9ae3a2");
    } else {
        capGradient.setColorAt(0, QColor("#ff766b"));
        capGradient.setColorAt(0.2, QColor("#d53a38"));
        capGradient.setColorAt(0.78, QColor("#95171c"));
        capGradient.setColorAt(1, QColor("#5b0b10"));
        outline = QColor("#ff9288");
    }
    painter.setPen(QPen(outline, u));
    painter.setBrush(capGradient);
    painter.drawRoundedRect(cap, s(4), s(4));

    painter.setPen(QPen(QColor("#fff1e8"), u));
    painter.drawLine(QPointF(current, cap.top() + s(3)), QPointF(current, cap.bottom() - s(3)));

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor("#90caf9"), s(2)));
        painter.drawRoundedRect(QRectF(cap).adjusted(-s(2), -s(2), s(2), s(2)), s(5), s(5));
    }
}

// Covers the track before the in marker and, if there is one, after the out marker. It reads the
// in marker unchecked, so call it only when that is set, as paintEvent does.
void RangeMarkerSlider::drawInactiveRanges(QPainter& painter, const QStyleOptionSlider& option) const
{
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    if (groove.isEmpty())
        return;
    const bool hw = usesHardwareSeekBarLook();
    // In the hardware look this is the height of the track in paintHardware; change both together.
    const int thickness = hw ? s(7) : 4;
    const int a = handleCenterX(option, minimum());
    const int b = handleCenterX(option, maximum());
    const QRect band(std::min(a, b), groove.center().y() - thickness / 2, std::abs(b - a) + 1, thickness);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(hw ? "#30383b" : "#44494b"));
    const int xIn = handleCenterX(option, sliderValueForPosition(*m_inMarkerMs));
    // The marker's own column stays uncovered on both sides. With a band from 5 to 205 and markers
    // at 55 and 155, the grey covers 5 to 54 and 156 to 205.
    if (xIn > band.left())
        painter.drawRect(QRect(band.left(), band.top(), xIn - band.left(), band.height()));
    if (m_outMarkerMs) {
        const int xOut = handleCenterX(option, sliderValueForPosition(*m_outMarkerMs));
        if (xOut < band.right())
            painter.drawRect(QRect(xOut + 1, band.top(), band.right() - xOut, band.height()));
    }
}

// The in marker hangs from the top edge and the out marker stands on the bottom edge, each with a
// line towards the groove, so both can be seen even at the same position.
void RangeMarkerSlider::drawMarker(QPainter& painter, const QStyleOptionSlider& option, int value, bool isIn) const
{
    const double u = kelmar::uiScale();
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const int x = handleCenterX(option, value);
    const QColor fill(isIn ? "#66d19e" : "#f2a65a");
    painter.setPen(QPen(QColor("#101112"), u, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(fill);
    if (isIn) {
        const QPolygon triangle({QPoint(x - s(5), s(1)), QPoint(x + s(5), s(1)), QPoint(x, s(7) + s(1))});
        painter.drawPolygon(triangle, Qt::OddEvenFill);
        painter.setPen(QPen(fill, 2 * u));
        painter.drawLine(QPointF(x, s(7) + s(1)), QPointF(x, groove.top() - s(1)));
    } else {
        // The bottom edge of the triangle, kept s(2) above the widget's lower border; the tip
        // points up from it.
        const int b = height() - s(2);
        const QPolygon triangle({QPoint(x - s(5), b), QPoint(x + s(5), b), QPoint(x, b - s(7))});
        painter.drawPolygon(triangle, Qt::OddEvenFill);
        painter.setPen(QPen(fill, 2 * u));
        painter.drawLine(QPointF(x, groove.bottom() + s(1)), QPointF(x, b - s(7)));
    }
}

} // namespace kelmar
