/*
 * Turns pointer and keyboard input on a vertical slider into volume requests, and paints the
 * groove, scale, cap and readout. A pointer row becomes a travel position, then a value, and goes
 * through requestValue(), which hands it to the owner's handler or, without one, sets it directly.
 * Painting and hit testing run the other way, from value() through positionForValue() and
 * travelY(), so the cap shows the value that was set, not the one asked for. A drag shares three
 * fields between the mouse handlers: the dragging flag, the grab offset and the latch that holds
 * the fader at 0 dB.
 */
#include "widgets/audiofaderwidget.h"

#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {

constexpr int kSilence = -960;
constexpr int kMaximum = 60;
// 0 dB sits at 80 % of the travel; the boost range up to kMaximum shares the rest.
constexpr double kZeroPosition = 0.8;
// Computed, not written as 0.2, wherever the mapping uses it.
constexpr double kUpperTravel = 1.0 - kZeroPosition;

int s(int length) { return kelmar::scaledPixels(length); }
int rnd(double value) { return kelmar::roundHalfAway(value); }

// Translation keys, not display text; the description and tooltip texts take the formatted level
// as their placeholder.
struct RoleTexts {
    const char* name;
    const char* description;
    const char* tooltip;
};

RoleTexts textsFor(int role)
{
    switch (role) {
    case AudioFaderWidget::Item:
        return {"audio_fader.item_name", "audio_fader.item_description", "audio_fader.item_tooltip"};
    case AudioFaderWidget::Nominal:
        return {"audio_fader.nominal_name", "audio_fader.nominal_description", "audio_fader.nominal_tooltip"};
    default:
        return {"audio_fader.master_name", "audio_fader.master_description", "audio_fader.master_tooltip"};
    }
}

} // namespace

AudioFaderWidget::AudioFaderWidget(QWidget* parent) : AudioFaderWidget(Master, parent) {}

AudioFaderWidget::AudioFaderWidget(Role role, QWidget* parent) : QSlider(Qt::Vertical, parent), m_role(role)
{
    setRange(kSilence, kMaximum);
    // The signals are connected further down, so this call updates no text; updateAccessibleName()
    // at the end of the constructor writes the first one.
    setValue(0);
    setSingleStep(10);
    setPageStep(50);
    setTracking(true);
    setFixedWidth(s(61));
    setMinimumHeight(s(250));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractSlider::valueChanged, this, [this] { updateAccessibleText(); });
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) { handleAction(action); });
    updateAccessibleName();
}

AudioFaderWidget::~AudioFaderWidget() = default;

// An empty handler brings back the direct setValue() path in requestValue().
void AudioFaderWidget::setValueRequestHandler(std::function<void(int)> handler) { m_requestHandler = std::move(handler); }

void AudioFaderWidget::setCompactHeader(bool compact)
{
    if (compact == m_compactHeader)
        return;
    m_compactHeader = compact;
    update();
}

// Values are tenths of a decibel, so dB / 20 becomes value / 200: 60 gives 10^0.3, about 2.0. The
// lowest value is a true zero, not the tiny gain the formula would yield.
double AudioFaderWidget::linearGain() const
{
    return value() == kSilence ? 0.0 : std::pow(10.0, value() / 200.0);
}

// Goes straight to setValue() and past the request handler, so an owner can push a gain in without
// getting a request back. A gain of 0.5 gives 200 * log10(0.5) = -60.2, stored as -60.
void AudioFaderWidget::setLinearGain(double gain)
{
    // The logarithm needs a positive finite argument; zero, negative, NaN and infinite gains all
    // become silence.
    const int v = (std::isfinite(gain) && gain > 0.0) ? rnd(200.0 * std::log10(gain)) : kSilence;
    setValue(std::clamp(v, minimum(), maximum()));
}

// Linear above 0 dB, exponential below it; both branches meet at kZeroPosition. For example, 30
// maps to 0.8 + 30 * 0.2 / 60 = 0.9 and -200 to 0.8 * 10^-0.25, about 0.45. The curve would still
// be at about 0.05 for kSilence, so silence is pinned to 0 and the cap jumps that last stretch.
double AudioFaderWidget::positionForValue(int v)
{
    if (v <= kSilence)
        return 0.0;
    if (v > 0)
        return std::clamp(kZeroPosition + v * kUpperTravel / 60.0, 0.0, 1.0);
    return kZeroPosition * std::pow(10.0, v / 800.0);
}

int AudioFaderWidget::valueForPosition(double p)
{
    p = std::clamp(p, 0.0, 1.0);
    int v;
    // Handled apart because the logarithm of 0 is minus infinity, which must not reach the integer
    // rounding.
    if (p <= 0.0)
        v = kSilence;
    else if (p <= kZeroPosition)
        v = rnd(800.0 * std::log10(p / kZeroPosition));
    else
        v = rnd((p - kZeroPosition) * 60.0 / kUpperTravel);
    return std::clamp(v, kSilence, kMaximum);
}

// Shows two decimals with an explicit plus from zero up: 0 gives "+0.00" and -65 gives "-6.50".
// Only the exact silence value becomes minus infinity.
QString AudioFaderWidget::formatDb(int v)
{
    if (v == kSilence)
        return QString(QChar(0x2212)) + QChar(0x221E);
    return QStringLiteral("%1%2").arg(v >= 0 ? QStringLiteral("+") : QString(), QString::number(v / 10.0, 'f', 2));
}

int AudioFaderWidget::grooveTop() const { return m_compactHeader ? s(22) : s(43); }
// The lower band is kept for the readout. The maximum keeps the bottom below the top when the
// widget is very short, so travelY() has at least one row of travel.
int AudioFaderWidget::grooveBottom() const { return std::max(grooveTop() + 1, height() - s(55)); }
int AudioFaderWidget::grooveLeft() const { return s(22) - s(5) / 2; }
int AudioFaderWidget::grooveWidth() const { return s(5); }
// Adds back the same integer half that grooveLeft() subtracts, so the axis lands exactly on s(22)
// at any scale.
int AudioFaderWidget::axisX() const { return grooveLeft() + grooveWidth() / 2; }

// Position 0 lands on grooveBottom() and 1 on grooveTop(); y grows downwards, hence the
// subtraction.
int AudioFaderWidget::travelY(double p) const
{
    p = std::clamp(p, 0.0, 1.0);
    const int grooveHeight = grooveBottom() - grooveTop() + 1;
    return grooveBottom() - rnd(std::max(grooveHeight - 1, 1) * p);
}

// Also the hit area for grabbing in mousePressEvent(), so a change of size here changes both the
// look and the grip.
QRect AudioFaderWidget::capRect() const
{
    const int width = s(20);
    const int height = kelmar::currentSkinUsesHardwareEffects() ? s(40) : s(34);
    const int centerY = travelY(positionForValue(value()));
    return QRect(axisX() - width / 2, centerY - height / 2, width, height);
}

// With a handler set nothing moves here: the fader follows only if the owner calls setValue().
void AudioFaderWidget::requestValue(int v)
{
    if (m_requestHandler)
        m_requestHandler(v);
    else
        setValue(v);
}

// Zero has a catch with two thresholds: the pointer snaps in within s(2) rows of the 0 dB row and
// gets out only beyond s(4), so a small tremble at the edge does not flip the value back and
// forth. Outside the catch, a pointer 100 rows up a 200-row travel is position 0.5, which gives
// 800 * log10(0.625), or -163.
void AudioFaderWidget::requestValueAtY(int y)
{
    const int top = grooveTop();
    const int bottom = grooveBottom();
    const int yc = std::clamp(y, top, bottom);
    const int zeroY = travelY(positionForValue(0));
    const int d = std::abs(yc - zeroY);
    if (m_zeroLatched) {
        if (d <= s(4)) {
            requestValue(0);
            return;
        }
        m_zeroLatched = false;
    }
    if (d <= s(2)) {
        m_zeroLatched = true;
        requestValue(0);
        return;
    }
    const int grooveHeight = bottom - top + 1;
    const double p = std::clamp(double(bottom - yc) / std::max(grooveHeight - 1, 1), 0.0, 1.0);
    // The slider's own range can be narrowed through setRange(), so the result is held to that as
    // well as to the scale.
    const int v = std::clamp(std::clamp(valueForPosition(p), kSilence, kMaximum), minimum(), maximum());
    requestValue(v);
}

// Qt emits actionTriggered after moving the slider position but before committing it as the value.
// The new position is passed on as a request.
void AudioFaderWidget::handleAction(int)
{
    requestValue(sliderPosition());
    // Qt commits the slider position once this slot returns. Putting it back to value() makes that
    // commit change nothing, so an owner that refuses or alters the request keeps the last word.
    setSliderPosition(value());
}

void AudioFaderWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_dragging = true;
    // A fader already at 0 dB starts latched, so a drag must go more than s(4) rows before it
    // leaves zero.
    m_zeroLatched = value() == 0;
    const QPoint point(rnd(event->position().x()), rnd(event->position().y()));
    const QRect cap = capRect();
    if (cap.contains(point)) {
        // Remembers how far from the cap's centre it was grabbed. mouseMoveEvent() subtracts this,
        // so the cap does not jump under the pointer, and a plain click on it requests nothing.
        m_grabOffset = point.y() - travelY(positionForValue(value()));
    } else {
        m_grabOffset = 0;
        requestValueAtY(point.y());
    }
    event->accept();
}

void AudioFaderWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    requestValueAtY(rnd(event->position().y()) - m_grabOffset);
    event->accept();
}

void AudioFaderWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing sends no request, as the moves have already sent theirs.
    if (event->button() != Qt::LeftButton || !m_dragging) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    m_zeroLatched = false;
    event->accept();
}

void AudioFaderWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Ends the drag that the press began, so moving with the button still held after a double
    // click does not pull the fader off zero.
    m_dragging = false;
    m_zeroLatched = true;
    requestValue(0);
    event->accept();
}

// Accepting the event also keeps it from reaching the parent.
void AudioFaderWidget::wheelEvent(QWheelEvent* event)
{
    // Volume never changes by accident while scrolling past the fader.
    event->accept();
}

void AudioFaderWidget::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Up and Down are swallowed: the fader does not move and the parent does not see them.
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Ignored events travel on to the parent widget, which may use these keys itself. Home and
        // End reach QSlider below and come back through handleAction().
        event->ignore();
        return;
    default:
        QSlider::keyPressEvent(event);
    }
}

void AudioFaderWidget::changeEvent(QEvent* event)
{
    QSlider::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        updateAccessibleName();
}

void AudioFaderWidget::updateAccessibleName()
{
    // A name the owner gave (the BGM fader's) stays; only the role's own name follows the language.
    const bool ownName = accessibleName().isEmpty() || accessibleName() == m_roleAccessibleName;
    // Must come after the comparison above, which needs the name in the previous language.
    m_roleAccessibleName = kelmar::trId(textsFor(m_role).name);
    if (ownName)
        setAccessibleName(m_roleAccessibleName);
    updateAccessibleText();
}

// Runs on each value change as well as on a language change, since both texts contain the current
// level. It also asks for the repaint.
void AudioFaderWidget::updateAccessibleText()
{
    const RoleTexts texts = textsFor(m_role);
    const QStringList value = {formatDb(this->value())};
    setAccessibleDescription(kelmar::fillPlaceholders(kelmar::trId(texts.description), value));
    setToolTip(kelmar::fillPlaceholders(kelmar::trId(texts.tooltip), value));
    update();
}

void AudioFaderWidget::paintEvent(QPaintEvent*)
{
    const bool hw = kelmar::currentSkinUsesHardwareEffects();
    const bool master = m_role == Master;
    // A dynamic property read on each paint; changing it shows at the next repaint.
    const bool blue = property("blueFaderCap").toBool();
    const double thin = kelmar::uiScale();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const int top = grooveTop();
    const int bottom = grooveBottom();
    const QRect groove(grooveLeft(), top, grooveWidth(), bottom - top);

    // Well and groove.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(hw ? "#030506" : "#0a0b0c"));
    painter.drawRoundedRect(groove.adjusted(-s(3), -s(2), s(3), s(2)), s(3), s(3));
    QLinearGradient grooveGradient(groove.left(), 0, groove.right(), 0);
    grooveGradient.setColorAt(0, QColor("#020303"));
    grooveGradient.setColorAt(0.42, QColor(hw ? "#4a5357" : "#292d2f"));
    grooveGradient.setColorAt(0.55, QColor("#101315"));
    grooveGradient.setColorAt(1, QColor("#020303"));
    painter.setBrush(grooveGradient);
    painter.drawRoundedRect(groove, s(2), s(2));

    const int axis = axisX();
    painter.setPen(QPen(QColor(hw ? "#7c8588" : "#565b5e"), thin));
    painter.drawLine(QPointF(axis, top + s(2)), QPointF(axis, bottom - s(2)));

    // Scale.
    QFont scaleFont = painter.font();
    scaleFont.setPixelSize(s(10));
    scaleFont.setWeight(QFont::Normal);
    scaleFont.setLetterSpacing(QFont::PercentageSpacing, 100);
    painter.setFont(scaleFont);
    static const struct {
        int value;
        const char* label;
        bool major;
    } kMarks[] = {{60, "+6", false},    {30, "+3", false},   {0, "0", true},      {-30, "-3", false},
                  {-60, "-6", false},   {-100, "-10", false}, {-200, "-20", false}, {-300, "-30", false},
                  {-400, "-40", false}, {-500, "-50", false}, {-960, nullptr, false}};
    const QFontMetrics metrics(scaleFont);
    const QString infinity(QChar(0x221E));
    // Labels are right-aligned in a column as wide as the widest one, so their last characters
    // line up.
    int labelWidth = 0;
    for (const auto& mark : kMarks)
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(mark.label ? QString::fromLatin1(mark.label) : infinity));
    for (const auto& mark : kMarks) {
        // Marks use the same mapping as the cap, so they stay true to it if the curve changes. The
        // spacing tightens downwards: -10 dB is at about 0.60, -20 at 0.45 and -30 at 0.34.
        const int y = travelY(positionForValue(mark.value));
        const QColor color = mark.major ? QColor(hw ? "#f0e9d8" : "#c9cdcf") : QColor(hw ? "#9ca6a8" : "#888f92");
        painter.setPen(QPen(color, thin));
        painter.drawLine(QPointF(mark.major ? s(2) : s(5), y), QPointF(groove.left() - s(5), y));
        painter.drawLine(QPointF(groove.right() + s(4), y), QPointF(groove.right() + s(8), y));
        painter.drawText(QRect(groove.right() + s(10), y - s(7), labelWidth, s(14)), Qt::AlignRight | Qt::AlignVCenter,
                         mark.label ? QString::fromLatin1(mark.label) : infinity);
    }

    // Cap.
    const QRect cap = capRect();
    // Undoes the halving in capRect(), so the bar and ridges centre on the exact row of the
    // current value.
    const int capCenterY = cap.top() + cap.height() / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 105));
    painter.drawRoundedRect(QRectF(cap).translated(0, s(2)), s(6), s(6));

    QLinearGradient body(cap.topLeft(), cap.bottomLeft());
    QColor outline;
    // The order matters: blue wins over both the skin and the role, and the master colours here
    // apply only with hardware effects.
    if (blue) {
        body.setColorAt(0, QColor("#90c8ec"));
        body.setColorAt(0.2, QColor("#62a9d8"));
        body.setColorAt(0.72, QColor("#3983b5"));
        body.setColorAt(1, QColor("#24577c"));
        outline = QColor("#acd9f3");
    } else if (hw && master) {
        body.setColorAt(0, QColor("#ff7065"));
        body.setColorAt(0.18, QColor("#d83936"));
        body.setColorAt(0.72, QColor("#9a171b"));
        body.setColorAt(1, QColor("#5e0c10"));
        outline = QColor("#ff8c82");
    } else if (hw) {
        body.setColorAt(0, QColor("#f2f0e9"));
        body.setColorAt(0.2, QColor("#c9cbc7"));
        body.setColorAt(0.72, QColor("#8f9492"));
        body.setColorAt(1, QColor("#555d5e"));
        outline = QColor("#f6f3e9");
    } else {
        body.setColorAt(0, QColor("#373d41"));
        body.setColorAt(1, QColor("#252a2d"));
        outline = QColor("#4d565b");
    }
    painter.setPen(QPen(outline, thin));
    painter.setBrush(body);
    // Inset by half the pen width, so the outline stays inside the cap rectangle.
    painter.drawRoundedRect(QRectF(cap).adjusted(thin / 2, thin / 2, -thin / 2, -thin / 2), s(5), s(5));

    if (hw) {
        painter.setPen(QPen(QColor(blue ? "#285d80" : master ? "#6f1014" : "#6d7473"), thin));
        // The gap between -4 and 4 leaves room for the centre bar.
        for (int offset : {-7, -4, 4, 7}) {
            const int y = capCenterY + s(offset);
            painter.drawLine(QPointF(cap.left() + s(3), y), QPointF(cap.right() - s(3), y));
        }
    }

    const QRect bar(cap.left() + s(3), capCenterY - s(2), cap.width() - 2 * s(3), 2 * s(2));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, hw ? 155 : 90));
    painter.drawRoundedRect(QRectF(bar).translated(0, s(1)), s(2), s(2));
    const QColor fill = hw ? QColor(master ? "#fff0e3" : "#263033") : QColor(master ? "#e0a05a" : "#66b889");
    painter.setBrush(fill);
    painter.drawRoundedRect(bar, s(2), s(2));
    const QColor highlight = hw ? QColor(master ? "#ffffff" : "#f8f6ec") : fill.lighter(125);
    painter.setPen(QPen(highlight, thin));
    painter.drawLine(QPointF(bar.left() + s(2), bar.top()), QPointF(bar.right() - s(2), bar.top()));

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor("#90caf9"), s(2)));
        painter.drawRoundedRect(cap.adjusted(-s(2), -s(2), s(2), s(2)), s(2) + s(5), s(2) + s(5));
    }
    painter.restore();

    // Value readout.
    const QRect readout(axis - s(44) / 2, height() - s(31), s(44), s(22));
    painter.setPen(QPen(QColor(hw ? "#596368" : "#292c2e"), thin));
    painter.setBrush(QColor(hw ? "#030606" : "#0b0c0d"));
    painter.drawRoundedRect(readout, s(3), s(3));
    QFont readoutFont = painter.font();
    readoutFont.setPixelSize(s(10));
    readoutFont.setWeight(QFont::Bold);
    painter.setFont(readoutFont);
    painter.setPen(hw ? QColor(master ? "#ffd0cb" : "#e7eee9") : QColor(master ? "#c5c8ca" : "#b8cbbb"));
    painter.drawText(readout, Qt::AlignCenter, formatDb(value()));
}

} // namespace kelmar
