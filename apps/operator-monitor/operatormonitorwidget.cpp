/*
 * Paints the operator's window and puts it on a screen. Painting reads the presentation object
 * afresh and fills the band by priority: a cue replaces the timer and fields, and a running timer
 * cuts the fields down to the first one. The picture gives up the bottom fifth of the window while
 * a cue, timer or information is on. Both rectangles come from geometry functions that use no
 * widget state. Placement keeps the last screen name and area in the widget, so repeated calls
 * with the same choice leave the window where it is.
 */
#include "operatormonitorwidget.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace kelmar {

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 540;

QString stringOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

QFont fontOf(const QFont& base, int weight, int pixelSize)
{
    QFont font = base;
    font.setWeight(QFont::Weight(weight));
    font.setPixelSize(pixelSize);
    return font;
}

// The label takes the top line and the value is centred in what is left below it. The value starts
// at about half the cell height (40 px emphasised, 43 px plain for a 90 px cell) and shrinks until
// it fits the width. At 10 px shrinking stops and the text is elided instead.
void drawFieldCell(QPainter& painter, const QJsonObject& field, const QRect& cell, bool emphasised, int bandHeight)
{
    const QFont labelFont = fontOf(painter.font(), 400, std::max(9, bandHeight / 8));
    painter.setFont(labelFont);
    painter.setPen(QColor(190, 190, 190));
    const QFontMetrics labelMetrics(labelFont);
    painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop,
                     labelMetrics.elidedText(stringOf(field, "label"), Qt::ElideRight, cell.width()));
    const int lineHeight = labelMetrics.height();

    const QString value = stringOf(field, "value");
    int size = std::max(10, int(cell.height() * (emphasised ? 0.45 : 0.48)));
    QFont valueFont = fontOf(painter.font(), emphasised ? 700 : 400, size);
    while (size > 10 && QFontMetrics(valueFont).horizontalAdvance(value) > cell.width())
        valueFont.setPixelSize(--size);
    painter.setFont(valueFont);
    painter.setPen(Qt::white);
    painter.drawText(cell.adjusted(0, lineHeight, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(valueFont).elidedText(value, Qt::ElideRight, cell.width()));
}

} // namespace

// Fits a 16:9 box by height first, then by width if that is too wide. A 960x540 window with
// overlay leaves 432 rows, so the picture is 768x432 at x 96; a 400x540 window without overlay
// gives 400x225 at y 157.
QRect operatorMonitorPictureRect(int width, int height, bool overlay)
{
    // This must round like the top of operatorMonitorBandRect, or the picture area and the band
    // would overlap or leave a gap.
    const qint64 area = overlay ? 4 * qint64(height) / 5 : height;
    qint64 boxWidth = area * 16 / 9;
    qint64 boxHeight = area;
    if (boxWidth > width) {
        boxWidth = width;
        boxHeight = qint64(width) * 9 / 16;
    }
    return QRect(int((width - boxWidth) / 2), int((area - boxHeight) / 2), int(boxWidth), int(boxHeight));
}

QRect operatorMonitorBandRect(int width, int height)
{
    const int top = 4 * height / 5;
    return QRect(0, top, width, height - top);
}

// Uses at most three quarters of the area in each direction. 1920x1080 allows the full 960x540,
// 1280x680 is limited by height to 906x510, and 1000x1000 is limited by width to 750x421.
QSize operatorMonitorWindowSize(const QRect& availableArea)
{
    const int limitWidth = availableArea.width() * 3 / 4;
    const int limitHeight = availableArea.height() * 3 / 4;
    if (limitWidth >= kWidth && limitHeight >= kHeight)
        return QSize(kWidth, kHeight);
    const int fitWidth = limitHeight * kWidth / kHeight;
    if (fitWidth <= limitWidth)
        return QSize(fitWidth, limitHeight);
    return QSize(limitWidth, limitWidth * kHeight / kWidth);
}

OperatorMonitorWidget::OperatorMonitorWidget(QWidget* parent) : QWidget(parent)
{
}

OperatorMonitorWidget::~OperatorMonitorWidget() = default;

void OperatorMonitorWidget::applyScreenSelection()
{
    const QString wanted = presentation.value(QStringLiteral("screen")).toString();
    QScreen* chosen = nullptr;
    if (!wanted.isEmpty()) {
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->name() == wanted)
                chosen = screen; // the last match wins
    }
    // An unknown or empty name is stored as an empty name and area, which is also the state of a
    // new widget. Such a widget therefore returns below without being moved until a named screen
    // is found.
    const QString name = chosen ? wanted : QString();
    // The area is part of the comparison, so a change in the chosen screen's resolution or panels
    // places the window again.
    const QRect area = chosen ? chosen->availableGeometry() : QRect();
    if (name == placedScreenName && area == placedScreenArea)
        return;
    placedScreenName = name;
    placedScreenArea = area;
    QScreen* target = chosen ? chosen : QGuiApplication::primaryScreen();
    if (!target)
        return;
    // Changing a window flag hides the widget; showNormal() below brings it back.
    if (windowFlags() & Qt::FramelessWindowHint)
        setWindowFlag(Qt::FramelessWindowHint, false);
    // Forces the native window into being, since windowHandle() may be null before that.
    winId();
    if (QWindow* handle = windowHandle())
        handle->setScreen(target);
    resize(operatorMonitorWindowSize(target->availableGeometry()));
    showNormal();
    // Read after showing and resizing, because the frame includes the window decorations and it is
    // the frame that gets centred.
    QRect frame = frameGeometry();
    frame.moveCenter(target->availableGeometry().center());
    move(frame.topLeft());
}

void OperatorMonitorWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), Qt::black);

    const QJsonObject timer = presentation.value(QStringLiteral("timer")).toObject();
    const bool information = presentation.value(QStringLiteral("information")).toBool();
    const bool timerOn = timer.value(QStringLiteral("enabled")).toBool();
    const QString cue = presentation.value(QStringLiteral("cue")).toString();
    const bool overlay = information || timerOn || !cue.isEmpty();

    if (!picture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(operatorMonitorPictureRect(w, h, overlay), picture);
    }

    const QRect band = operatorMonitorBandRect(w, h);
    // The margin scales with the band: a 540 px high window has a 108 px band, a margin of 9 and
    // 90 px of inner height.
    const int m = std::max(6, band.height() / 12);
    const QRect inner = band.adjusted(m, m, -m, -m);
    painter.setPen(Qt::white);

    if (!cue.isEmpty()) {
        const int flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextWrapAnywhere;
        int size = 8;
        // Tries sizes downwards, from 52 px for a 90 px inner height, and takes the first whose
        // wrapped text fits both ways. The 10000 px high rectangle lets the text wrap to its
        // natural height. If even 9 px is too large, 8 px is used and the clip cuts off the
        // excess.
        for (int candidate = std::max(12, int(inner.height() * 0.58)); candidate >= 9; --candidate) {
            const QRect bounds = QFontMetrics(fontOf(painter.font(), 700, candidate))
                                     .boundingRect(QRect(0, 0, inner.width(), 10000), flags, cue);
            if (bounds.height() <= inner.height() && bounds.width() <= inner.width()) {
                size = candidate;
                break;
            }
        }
        painter.setFont(fontOf(painter.font(), 700, size));
        painter.setClipRect(inner);
        painter.drawText(inner, flags, cue);
        return;
    }

    const QJsonArray fields = presentation.value(QStringLiteral("fields")).toArray();
    if (timerOn) {
        const QJsonArray shown = information ? fields : QJsonArray();
        QRect area = inner;
        if (!shown.isEmpty())
            area.setWidth(3 * inner.width() / 4 - m);
        // The timer box is at most three times as wide as it is high, centred in its area: 270 px
        // wide for a height of 90.
        const int b = std::min(area.width(), 3 * area.height());
        const QRect box(area.left() + (area.width() - b) / 2, area.top(), b, area.height());
        const QRect textRect = box.adjusted(m, 0, -m, 0);
        const QString text = timer.value(QStringLiteral("text")).toString();
        int size = std::max(12, int(area.height() * 0.75));
        QFont font = fontOf(painter.font(), 700, size);
        while (size > 10 && QFontMetrics(font).horizontalAdvance(text) > textRect.width())
            font.setPixelSize(--size);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, text);

        const QColor warningColor(timer.value(QStringLiteral("warningColor")).toString());
        if (timer.value(QStringLiteral("warning")).toInt() >= 1 && warningColor.isValid()) {
            const int p = std::max(2, band.height() / 54);
            painter.setPen(QPen(warningColor, p, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.setBrush(Qt::NoBrush);
            // A pen straddles its path, so the rectangle is inset by half the pen width to keep
            // the frame inside the box.
            painter.drawRect(QRectF(box).adjusted(p / 2.0, p / 2.0, -p / 2.0, -p / 2.0));
        }
        if (!shown.isEmpty()) {
            const QJsonObject first = shown.at(0).toObject();
            painter.setFont(fontOf(painter.font(), 400, std::max(10, band.height() / 6)));
            painter.setPen(Qt::white);
            const QRect fieldRect(QPoint(area.right() + m, inner.top()), QPoint(inner.right() - m, inner.bottom()));
            painter.drawText(fieldRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap,
                             stringOf(first, "label") + QLatin1Char('\n') + stringOf(first, "value"));
        }
        return;
    }

    if (!information || fields.isEmpty())
        return;
    QRect remaining = inner;
    int index = 0;
    const auto field = [&fields](int i) { return fields.at(i).toObject(); };
    // This field is recognised in first place only. It takes 28 percent of the width, or the full
    // width when it stands alone.
    if (stringOf(field(0), "key") == QLatin1String("remaining")) {
        const int cellWidth = fields.size() == 1 ? inner.width() : inner.width() * 28 / 100;
        drawFieldCell(painter, field(0), QRect(inner.left(), inner.top(), cellWidth, inner.height()), true,
                      band.height());
        // setLeft() keeps the right edge, so the width shrinks with it. After a lone field the
        // rectangle is no longer usable, but then no cell is left to draw.
        remaining.setLeft(inner.left() + cellWidth + m);
        index = 1;
    }
    if (index < fields.size() && stringOf(field(index), "key") == QLatin1String("file")) {
        const bool last = index == fields.size() - 1;
        // Half the height is kept free for the fields that follow; with none following, the cell
        // takes it all.
        const int cellHeight = last ? remaining.height() : remaining.height() / 2;
        drawFieldCell(painter, field(index), QRect(remaining.left(), remaining.top(), remaining.width(), cellHeight),
                      false, band.height());
        remaining.setTop(remaining.top() + cellHeight);
        ++index;
    }
    const int k = int(fields.size()) - index;
    for (int i = 0; i < k; ++i) {
        // Multiplying before dividing keeps rounding from adding up across the cells. With a width
        // of 670 and three cells they start at offsets 0, 223 and 446, each 214 wide after a
        // margin of 9.
        const QRect cell(remaining.left() + remaining.width() * i / k, remaining.top(), remaining.width() / k - m,
                         remaining.height());
        drawFieldCell(painter, field(index + i), cell, false, band.height());
    }
}

} // namespace kelmar
