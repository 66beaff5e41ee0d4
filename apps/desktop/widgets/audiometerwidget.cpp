/*
 * Shows two level columns and a clip lamp whose motion is worked out in setLevels(), not by a
 * timer of its own. Each call cleans the input, reads the clock, lets the shown levels fall, fades
 * the segments and returns whether anything is still moving. While it returns true the owner has
 * to keep calling, or the fall, fade and clip hold stand still. paintEvent() only draws the stored
 * segments and lamp, and reset() puts both back to dark and restarts the timing.
 */
#include "widgets/audiometerwidget.h"

#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmar {

namespace {

int s(int length) { return kelmar::scaledPixels(length); }
int rnd(double value) { return kelmar::roundHalfAway(value); }

// Level analysis reports silence as -inf and broken input as NaN: both read as the floor before any
// integer conversion, and nothing outside the scale reaches the ballistics.
double sanitizedLevel(double db)
{
    if (std::isnan(db) || db == -std::numeric_limits<double>::infinity())
        return -60.0;
    // Positive infinity also ends here, as 0 dB.
    return std::clamp(db, -60.0, 0.0);
}

struct Rgb {
    int r, g, b;
};

// The dark colour is an unlit segment; hot, warm and normal are the fully lit colours from the top
// zone down.
struct ColumnColors {
    Rgb background, dark, hot, warm, normal, separator, frame;
};

constexpr ColumnColors kAligned = {{9, 10, 10}, {23, 25, 26}, {240, 25, 36}, {245, 229, 0},
                                   {22, 199, 51}, {17, 19, 19}, {5, 6, 6}};
constexpr ColumnColors kStandalone = {{51, 51, 51}, {85, 85, 85}, {192, 80, 80}, {210, 160, 120},
                                      {90, 130, 90}, {68, 68, 68}, {96, 102, 106}};

QColor color(const Rgb& c) { return QColor(c.r, c.g, c.b); }

} // namespace

AudioMeterWidget::AudioMeterWidget(QWidget* parent) : QWidget(parent)
{
    m_defaultAccessibleName = kelmar::trId("audio_meter.stereo_accessible");
    setAccessibleName(m_defaultAccessibleName);
    setFixedWidth(s(64));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

AudioMeterWidget::~AudioMeterWidget() = default;

// Start times already stored come from the previous clock, so set this before the first
// setLevels() or follow it with reset().
void AudioMeterWidget::setClock(Clock clock) { m_clock = std::move(clock); }

qint64 AudioMeterWidget::now() const
{
    if (m_clock)
        return m_clock();
    static QElapsedTimer clock;
    // A function-local static starts the timer exactly once; all meters without their own clock
    // share it. Only differences between readings are used, so its zero point does not matter.
    static const bool started = (clock.start(), true);
    Q_UNUSED(started);
    return clock.nsecsElapsed();
}

// One segment per decibel above the floor: -60 gives 0, -12.4 gives 48 and 0 gives 60.
int AudioMeterWidget::litSegments(double levelDb)
{
    return std::clamp(rnd(sanitizedLevel(levelDb) + 60.0), 0, kSegments);
}

// Index 0 is the top segment, so the lit ones are the last in the array: with 48 lit, indexes 12
// to 59 go to 1.0 at once. The others lose elapsed / 0.08, so a 20 ms step takes off 0.25. The
// result tells whether a repaint is needed.
bool AudioMeterWidget::updateSegments(std::array<double, kSegments>& segments, double level, double elapsed,
                                      bool immediate)
{
    const int lit = litSegments(level);
    const double decay = immediate ? 1.0 : elapsed / 0.08;
    bool changed = false;
    for (int i = 0; i < kSegments; ++i) {
        const double next = i >= kSegments - lit ? 1.0 : std::max(segments[i] - decay, 0.0);
        if (next != segments[i]) {
            segments[i] = next;
            changed = true;
        }
    }
    return changed;
}

// Exact comparison works because updateSegments() assigns 1.0 outright and stops the fade at
// exactly 0.0.
bool AudioMeterWidget::segmentsPending(const std::array<double, kSegments>& segments, double level)
{
    const int lit = litSegments(level);
    for (int i = 0; i < kSegments; ++i) {
        if (segments[i] != (i >= kSegments - lit ? 1.0 : 0.0))
            return true;
    }
    return false;
}

bool AudioMeterWidget::setLevels(double leftIn, double rightIn, bool clipped)
{
    leftIn = sanitizedLevel(leftIn);
    rightIn = sanitizedLevel(rightIn);
    const qint64 t = now();
    if (!m_clipClockRunning) {
        m_clipClockRunning = true;
        m_clipStartNs = t;
    }
    const qint64 clipElapsedMs = (t - m_clipStartNs) / 1000000;
    // Every clipped call renews the hold: a clip at 1200 ms keeps the lamp lit until 1700 ms.
    if (clipped)
        m_clipUntilMs = clipElapsedMs + 500;
    const bool wasLit = m_clipLit;
    m_clipLit = clipElapsedMs < m_clipUntilMs;

    bool changed = false;
    if (m_frameClockRunning) {
        // A settled meter may not have been called for a long time. Counting that pause would drop
        // the column in one jump, so the first step after a rest takes no time and the fall starts
        // with the next call.
        const double dt = m_animating ? double(t - m_frameStartNs) / 1e9 : 0.0;
        m_frameStartNs = t;
        const double fall = 72.0 * dt;
        // A rise is taken at once; a fall is limited, to 1.44 dB for a 20 ms step, and never goes
        // below the input.
        m_leftDb = leftIn >= m_leftDb ? leftIn : std::max(m_leftDb - fall, leftIn);
        m_rightDb = rightIn >= m_rightDb ? rightIn : std::max(m_rightDb - fall, rightIn);
        changed |= updateSegments(m_leftSegments, m_leftDb, dt, false);
        changed |= updateSegments(m_rightSegments, m_rightDb, dt, false);
    } else {
        // The first call after construction or reset() has no earlier time to measure from, so it
        // shows the input directly, without fall or fade.
        m_frameClockRunning = true;
        m_frameStartNs = t;
        m_leftDb = leftIn;
        m_rightDb = rightIn;
        changed |= updateSegments(m_leftSegments, m_leftDb, 0.0, true);
        changed |= updateSegments(m_rightSegments, m_rightDb, 0.0, true);
    }
    // Painting uses the segments and the lamp, not the levels, so a fall too small to alter a
    // segment needs no repaint.
    if (changed || wasLit != m_clipLit)
        update();

    // At rest means the lamp is out, both levels have come down to the input and no segment is
    // still fading.
    const bool settled = !m_clipLit && m_leftDb <= leftIn && m_rightDb <= rightIn
        && !segmentsPending(m_leftSegments, m_leftDb) && !segmentsPending(m_rightSegments, m_rightDb);
    m_animating = !settled;
    return m_animating;
}

void AudioMeterWidget::reset()
{
    const auto dark = [](const std::array<double, kSegments>& segments) {
        return std::all_of(segments.begin(), segments.end(), [](double b) { return b == 0.0; });
    };
    // Must be read before the fields are cleared; it saves a repaint when the meter is already
    // dark.
    const bool quiet = m_leftDb == -60.0 && m_rightDb == -60.0 && !m_clipLit && dark(m_leftSegments)
        && dark(m_rightSegments);
    m_leftDb = -60.0;
    m_rightDb = -60.0;
    m_leftSegments.fill(0.0);
    m_rightSegments.fill(0.0);
    m_frameClockRunning = false;
    m_clipClockRunning = false;
    m_clipUntilMs = 0;
    m_clipLit = false;
    m_animating = false;
    if (!quiet)
        update();
}

void AudioMeterWidget::setFaderAligned(bool aligned)
{
    if (aligned == m_faderAligned)
        return;
    m_faderAligned = aligned;
    setFixedWidth(aligned ? s(25) : s(64));
    update();
}

void AudioMeterWidget::setCompactHeader(bool compact)
{
    if (compact == m_compactHeader)
        return;
    m_compactHeader = compact;
    update();
}

// The aligned values equal those in AudioFaderWidget::grooveTop(); change them together, and give
// both widgets the same compact setting, or the scales drift apart.
int AudioMeterWidget::columnTop() const
{
    if (m_faderAligned)
        return m_compactHeader ? s(22) : s(43);
    return s(10);
}

int AudioMeterWidget::columnBottom() const
{
    // An aligned scale ends where the fader's groove does, s(55) above the bottom of the parent both
    // share; whatever sits under the meter in that band takes its part of the margin. The L/R marks
    // keep their room.
    int below = 0;
    // QRect::bottom() is the last row inside, hence the extra 1. With s(55) at 55, a parent 400
    // high and a meter filling rows 0 to 389, 10 rows lie below, the margin is 45 and the column
    // ends at 345, which is 55 above the parent's bottom.
    if (m_faderAligned && parentWidget())
        below = std::max(0, parentWidget()->height() - geometry().bottom() - 1);
    const int margin = m_faderAligned ? std::max(s(55) - below, s(22)) : s(26);
    return std::max(columnTop() + 1, height() - margin);
}

void AudioMeterWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // A name the owner gave (and retranslates itself) stays; only the meter's own follows the language.
    const bool ownName = accessibleName() == m_defaultAccessibleName;
    // Replaced only after the comparison, which needs the old text.
    m_defaultAccessibleName = kelmar::trId("audio_meter.stereo_accessible");
    if (ownName)
        setAccessibleName(m_defaultAccessibleName);
}

void AudioMeterWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool aligned = m_faderAligned;
    const ColumnColors& colors = aligned ? kAligned : kStandalone;
    const int top = columnTop();
    const int bottom = columnBottom();
    const int columnHeight = bottom - top;
    const int columnWidth = aligned ? s(7) : s(8);
    const int leftX = aligned ? s(4) : s(9);
    const int rightX = aligned ? s(14) : s(21);

    // The aligned form paints no background, so the parent's shows between the columns.
    if (!aligned)
        painter.fillRect(rect(), QColor("#101214"));
    painter.setRenderHint(QPainter::Antialiasing, false);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int clipSize = s(6);
    const int clipTop = aligned ? (m_compactHeader ? s(8) : s(29)) : s(1);
    painter.setPen(QColor(m_clipLit ? "#48171a" : "#151718"));
    painter.setBrush(QColor(m_clipLit ? "#85252b" : "#292c2e"));
    painter.drawEllipse(QRect((width() - clipSize) / 2, clipTop, clipSize, clipSize));
    painter.restore();

    QFont scaleFont = painter.font();
    if (!aligned) {
        scaleFont.setPixelSize(s(10));
        painter.setFont(scaleFont);
        for (int mark : {0, -6, -12, -18, -24, -30, -40, -50, -60}) {
            const int y = bottom - rnd(columnHeight * (std::clamp(mark, -60, 0) + 60) / 60.0);
            painter.setPen(QColor("#454a4d"));
            painter.drawLine(s(3), y, s(38) - s(3), y);
            painter.setPen(QColor("#b7babc"));
            painter.drawText(QRect(s(38), y - s(8), width() - s(2) - s(38), s(16)), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::number(mark));
        }
    }

    // Both edges of a segment are rounded from the column top, so each one starts where the last
    // ended, with no gaps: 200 rows give edges at 0, 3, 7 and 10.
    const auto drawColumn = [&](int x, const std::array<double, kSegments>& segments) {
        painter.fillRect(QRect(x, top, columnWidth, columnHeight), color(colors.background));
        for (int i = 0; i < kSegments; ++i) {
            const int y0 = top + rnd(columnHeight * i / 60.0);
            const int y1 = top + rnd(columnHeight * (i + 1) / 60.0);
            // Segment i lights at about -i dB, so the hot zone starts near -8 dB and the warm zone
            // near -19 dB.
            const Rgb& zone = i <= 8 ? colors.hot : i <= 19 ? colors.warm : colors.normal;
            const double b = std::clamp(segments[i], 0.0, 1.0);
            // Blends from dark to the zone colour by brightness: red in the aligned hot zone at
            // 0.25 is (240 - 23) * 0.25 + 23, or 77.
            const QColor c(rnd((zone.r - colors.dark.r) * b + colors.dark.r),
                           rnd((zone.g - colors.dark.g) * b + colors.dark.g),
                           rnd((zone.b - colors.dark.b) * b + colors.dark.b));
            // In a very short column both edges can round to the same row; the segment still gets
            // one.
            painter.fillRect(QRect(x, y0, columnWidth, std::max(y1 - y0, 1)), c);
            if (i > 0) {
                painter.setPen(color(colors.separator));
                painter.drawLine(x, y0, x + columnWidth - 1, y0);
            }
        }
        painter.setPen(QPen(color(colors.frame), 1));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one row and column past its rectangle, so it is shrunk to
        // stay on the column.
        painter.drawRect(QRect(x, top, columnWidth, columnHeight).adjusted(0, 0, -1, -1));
    };
    drawColumn(leftX, m_leftSegments);
    drawColumn(rightX, m_rightSegments);

    painter.setFont(aligned ? font() : scaleFont);
    painter.setPen(QColor(aligned ? "#7c8387" : "#d7d9da"));
    // The s(5) gap and s(17) height are the room that the s(22) minimum margin in columnBottom()
    // keeps.
    painter.drawText(QRect(leftX, bottom + s(5), columnWidth, s(17)), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("L"));
    painter.drawText(QRect(rightX, bottom + s(5), columnWidth, s(17)), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("R"));
}

} // namespace kelmar
