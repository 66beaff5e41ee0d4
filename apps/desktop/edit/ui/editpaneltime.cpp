// The EDIT panel's times: the In/Out fields, the custom-point highlight, the seek bar and the
// wheel frame steps over the monitor.
#include "edit/ui/editpanel.h"
#include "edit/ui/editpanel_p.h"
#include "panelkit/panelrules.h"
#include "widgets/rangemarkerslider.h"
#include "runtime/uilanguage.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace kelmar {

namespace {

// Converts between milliseconds and the typed In/Out times, and keeps the fields, highlights and
// seek bar in line with the panel's settings and duration. showTexts() stores what it displays in
// the property named here, and commitPointText() compares the operator's entry with it before
// parsing. A valid new time leaves as a signal, with settings and field untouched by that step. A
// negative duration means unknown: the Out field is then empty unless an Out point is set, and no
// Out point counts as custom.
constexpr char kDisplayedPointText[] = "displayedPointText";

// HH:MM:SS.cc; the last millisecond digit is dropped, hours are not wrapped.
QString formatEditTime(qint64 ms)
{
    // Negative times count as zero. For example, 3723456 ms gives 372345 hundredths, 3723 seconds
    // and 62 minutes, shown as 01:02:03.45.
    const qint64 hundredths = std::max<qint64>(ms, 0) / 10;
    const qint64 totalSeconds = hundredths / 100;
    const qint64 totalMinutes = totalSeconds / 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1:%2:%3.%4")
        .arg(two(totalMinutes / 60), two(totalMinutes % 60), two(totalSeconds % 60), two(hundredths % 100));
}

// Reverses formatEditTime() down to hundredths: 01:02:03.45 becomes 3723450 ms. Minutes and
// seconds stop at 59 and both fraction digits are required, so 1:60:00.00 and 1:02:03.4 give no
// value. At most six hour digits keep the result far inside the range of qint64.
std::optional<qint64> parseEditTime(const QString& text)
{
    // \d without the Unicode option: ASCII digits only, so full-width digits are refused.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,6}):([0-5]\\d):([0-5]\\d)\\.(\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 hours = match.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const qint64 minutes = match.captured(2).toLongLong();
    const qint64 seconds = match.captured(3).toLongLong();
    const qint64 hundredths = match.captured(4).toLongLong();
    return (((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths) * 10;
}

} // namespace

// Overlapping flashes are told apart by a number kept on the button. With calls at 0 and 100 ms,
// the timer due at 140 finds a newer number and does nothing, and the one due at 240 ends the
// highlight. The button is also the timer's context, so nothing runs once it is destroyed.
void flashButton(QWidget* button)
{
    const int generation = button->property("flashGeneration").toInt() + 1;
    button->setProperty("flashGeneration", generation);
    setActiveProperty(button, true);
    QTimer::singleShot(140, button, [button, generation] {
        if (button->property("flashGeneration").toInt() == generation)
            setActiveProperty(button, false);
    });
}

void EditPanel::setDuration(qint64 durationMs)
{
    const bool changed = durationMs != d->durationMs;
    d->durationMs = durationMs;
    d->seekBar->setDuration(durationMs);
    // An unchanged duration stops here, which leaves a half-typed time in a field alone. A new one
    // affects both refreshes, since an unset Out point is shown as the duration and a set one is
    // compared with it.
    if (!changed)
        return;
    refreshPointTexts();
    refreshPointIndicators();
}

void EditPanel::setPosition(qint64 positionMs) { d->seekBar->setPosition(positionMs); }

void EditPanel::resetMediaDisplay()
{
    setDuration(-1);
    d->seekBar->setPosition(0);
    resetMeter();
}

bool EditPanel::isSeekBarDown() const { return d->seekBar->isSliderDown(); }

void EditPanel::commitPointText(QLineEdit* field, bool isIn)
{
    if (!d->settings || !field || !field->isEnabled()) {
        refreshPointTexts();
        return;
    }
    const QString text = field->text().trimmed();
    // Compared as text because the display drops a digit: a stored 3723456 ms shows as 01:02:03.45
    // and would parse to 3723450, so leaving the field without an edit would request a different
    // point.
    if (text == field->property(kDisplayedPointText).toString()) {
        refreshPointTexts();
        return;
    }
    const std::optional<qint64> parsed = parseEditTime(text);
    if (!parsed) {
        refreshPointTexts();
        setPendingErrorDetail(kelmar::trId("edit.time_format.tooltip"));
        showStatusKey(TranslatableText("edit.time_format.invalid"), true);
        return;
    }
    // Without an Out point the duration is the current value, matching what showTexts() displays;
    // 0 is used while it is unknown.
    const qint64 current = isIn ? d->settings->inPointMs
                                : d->settings->outPointMs.value_or(d->durationMs >= 0 ? d->durationMs : 0);
    if (*parsed == current) {
        refreshPointTexts();
        return;
    }
    if (isIn)
        emit inPointTimeRequested(*parsed);
    else
        emit outPointTimeRequested(*parsed);
}

void EditPointsRow::setEnabled(bool enabled)
{
    // The casts give the list a single element type. Disabling a field also makes
    // commitPointText() discard what was typed in it.
    for (QWidget* w : {static_cast<QWidget*>(setIn), static_cast<QWidget*>(setOut), static_cast<QWidget*>(inTime),
                       static_cast<QWidget*>(outTime)})
        w->setEnabled(enabled);
}

void EditPointsRow::showTexts(const std::optional<PlaylistItemSettings>& settings, qint64 durationMs)
{
    QString inText;
    QString outText;
    if (settings) {
        inText = formatEditTime(settings->inPointMs);
        if (settings->outPointMs)
            outText = formatEditTime(*settings->outPointMs);
        else if (durationMs >= 0)
            outText = formatEditTime(durationMs);
    }
    inTime->setText(inText);
    inTime->setProperty(kDisplayedPointText, inText);
    outTime->setText(outText);
    outTime->setProperty(kDisplayedPointText, outText);
}

void EditPointsRow::showIndicators(const std::optional<PlaylistItemSettings>& settings, qint64 durationMs)
{
    const bool inCustom = settings && settings->inPointMs != 0;
    // An Out point at the media's end, or any while the duration is unknown, is the default.
    const bool outCustom = settings && settings->outPointMs && durationMs >= 0 && *settings->outPointMs != durationMs;
    // The highlight is also put into words as the accessible description, so the state does not
    // depend on sight.
    setActiveProperty(setIn, inCustom);
    setIn->setAccessibleDescription(kelmar::trId(inCustom ? "edit.in_point.custom" : "edit.in_point.default"));
    setActiveProperty(setOut, outCustom);
    setOut->setAccessibleDescription(kelmar::trId(outCustom ? "edit.out_point.custom" : "edit.out_point.default"));
}

void EditPanel::refreshPointTexts() { d->points.showTexts(d->settings, d->durationMs); }

void EditPanel::refreshPointIndicators() { d->points.showIndicators(d->settings, d->durationMs); }

bool EditPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != d->monitor)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::Leave) {
        // A partial notch is dropped when the pointer leaves, so it cannot add to the scrolling of
        // the next visit.
        d->wheelRemainder = 0;
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Wheel && d->seekBar->isEnabled()) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const int dy = wheel->angleDelta().y();
        if (dy != 0) {
            // Small deltas add up to whole notches of 120: three of 50 reach 150, which requests
            // one step back and keeps 30. Division truncates toward zero, so -150 gives one step
            // forward and keeps -30.
            const int accumulated = d->wheelRemainder + dy;
            const int steps = accumulated / 120;
            d->wheelRemainder = accumulated - steps * 120;
            wheel->accept();
            // A notch away from the operator steps back, toward the operator forward.
            if (steps != 0)
                emit frameStepRequested(-steps);
            // Consumed even when no full step was reached, so the monitor does not handle the same
            // movement a second time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kelmar
