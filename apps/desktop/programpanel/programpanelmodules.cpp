// The ON AIR panel's smaller modules: BGM, DSK, FTB, document navigation, the operator timer, the
// background colour, the play/pause hints and the red glow around the program monitor.
#include "panelkit/panelrules.h"
#include "programpanel/programpanel.h"
#include "programpanel/programpanel_p.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "runtime/userinfo.h"
#include "widgets/audiofaderwidget.h"
#include "widgets/hardwarepanelwidget.h"
#include "widgets/rangemarkerslider.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

QString fill(const char* key, const QStringList& arguments) { return kelmar::fillPlaceholders(kelmar::trId(key), arguments); }

constexpr const char* kBgmStateKeys[5] = {"program.bgm.state.stopped", "program.bgm.state.loading",
                                          "program.bgm.state.playing", "program.bgm.state.paused",
                                          "program.bgm.state.error"};

// The texts of the navigation panel, by document kind.
struct NavigationTexts {
    const char* panel;
    const char* title;
    const char* previous;
    const char* previousAccessible;
    const char* next;
    const char* nextAccessible;
    const char* position;
    const char* noPosition;
    const char* previousTooltip;
    const char* nextTooltip;
    const char* lastTooltip;
    const char* busy;
};
constexpr NavigationTexts kPowerPointTexts{
    "program.powerpoint.panel_accessible", "program.powerpoint.title", "program.powerpoint.previous",
    "program.powerpoint.previous.accessible", "program.powerpoint.next", "program.powerpoint.next.accessible",
    "program.powerpoint.position_accessible", "program.powerpoint.position_unavailable",
    "program.powerpoint.previous.tooltip", "program.powerpoint.next.tooltip", "program.powerpoint.last.tooltip",
    "program.powerpoint.busy"};
constexpr NavigationTexts kPdfTexts{
    "program.pdf.panel_accessible", "program.pdf.title", "program.pdf.previous", "program.pdf.previous.accessible",
    "program.pdf.next", "program.pdf.next.accessible", "program.pdf.position_accessible",
    "program.pdf.position_unavailable", "program.pdf.previous.tooltip", "program.pdf.next.tooltip",
    "program.pdf.last.tooltip", "program.pdf.busy"};

QPixmap colorSwatch(const QColor& color)
{
    QPixmap swatch(kelmar::scaledSize(22, 12));
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setPen(QColor(0x92, 0x99, 0x9f));
    painter.setBrush(color);
    painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    return swatch;
}

} // namespace

void ProgramPanel::setBgmPresentation(int state, const QString& label, const QString& item, const QString& detail,
                                      bool fadedOut)
{
    if (state != d->bgmPresentation || item != d->bgmItem)
        qInfo() << "STATE BGM presentation=" << state << "item=" << item << "detail=" << detail;
    d->bgmPresentation = state;
    d->bgmLabel = label;
    d->bgmItem = item;
    d->bgmDetail = detail;
    d->bgmFadedOut = fadedOut;
    updateBgmState();
}

void ProgramPanel::setBgmFadeState(int fadeState, bool fadedOut)
{
    d->bgmFadeState = fadeState;
    d->bgmFadedOut = fadedOut;
    updateBgmState();
}

void ProgramPanel::updateBgmState()
{
    if (!d->bgmModule || !d->bgmItemLabel)
        return;
    const int state = d->bgmPresentation >= 0 && d->bgmPresentation <= 4 ? d->bgmPresentation : 0;
    setActiveProperty(d->bgmPlay, state == 2);
    setActiveProperty(d->bgmPause, state == 3);
    if (d->bgmFadeState != 0) {
        if (!d->bgmBlinkTimer->isActive()) {
            d->bgmBlinkPhase = true;
            d->bgmBlinkTimer->start();
        }
    } else {
        d->bgmBlinkTimer->stop();
        d->bgmBlinkPhase = false;
    }
    updateBgmFadeButtons();

    QString stateText = kelmar::trId(kBgmStateKeys[state]);
    const char* suffix = d->bgmFadeState == 1   ? "program.bgm.state.fade_in"
                         : d->bgmFadeState == 2 ? "program.bgm.state.fade_out"
                         : d->bgmFadedOut       ? "program.bgm.state.faded_out"
                                                : nullptr;
    if (suffix)
        stateText = QStringLiteral("%1 / %2").arg(stateText, kelmar::trId(suffix));
    d->bgmModule->setProperty("error", state == 4);
    repolish(d->bgmModule);

    const QString itemText = d->bgmItem.isEmpty()    ? kelmar::trId("program.bgm.no_item")
                             : d->bgmLabel.isEmpty() ? d->bgmItem
                                                     : QStringLiteral("%1 / %2").arg(d->bgmLabel, d->bgmItem);
    const int width = std::max(d->bgmItemLabel->width(), kelmar::scaledPixels(80));
    d->bgmItemLabel->setText(d->bgmItemLabel->fontMetrics().elidedText(itemText, Qt::ElideMiddle, width));
    d->bgmItemLabel->setToolTip(kelmar::plainToolTip(d->bgmDetail.isEmpty() ? itemText : d->bgmDetail));
    d->bgmItemLabel->setAccessibleName(fill("program.bgm.current.accessible", {itemText}));
    d->bgmModule->setAccessibleDescription(QStringLiteral("%1. %2").arg(
        fill("program.bgm.state.accessible", {stateText}), fill("program.bgm.current.accessible", {itemText})));
}

void ProgramPanel::updateBgmFadeButtons()
{
    const bool fadingIn = d->bgmFadeState == 1;
    const bool fadingOut = d->bgmFadeState == 2;
    setActiveProperty(d->bgmFadeIn.button, fadingIn && d->bgmBlinkPhase);
    setActiveProperty(d->bgmFadeOut.button,
                      fadingOut ? d->bgmBlinkPhase : (!fadingIn && d->bgmFadedOut));
}

void ProgramPanel::setBgmSignalState(bool active, bool clipped)
{
    d->bgmSignalActive = active;
    d->bgmSignalClipped = clipped;
    if (!d->bgmSignal)
        return;
    d->bgmSignal->setProperty("active", active);
    d->bgmSignal->setProperty("clipped", clipped);
    d->bgmSignal->setAccessibleDescription(kelmar::trId(clipped  ? "program.bgm.signal.clipped"
                                                        : active ? "program.bgm.signal.active"
                                                                 : "program.bgm.signal.inactive"));
    repolish(d->bgmSignal);
}

void ProgramPanel::setDskState(int state, const QString& label, const QString& detail)
{
    d->dskState = state;
    d->dskLabel = label;
    d->dskDetail = detail;
    updateDskState();
}

void ProgramPanel::setDskActive(bool on)
{
    d->dskOn = on;
    if (!on)
        d->dskPlaying = false;
    updateDskState();
}

void ProgramPanel::setDskQueued(bool queued)
{
    d->dskQueued = queued;
    updateDskState();
}

void ProgramPanel::setDskPlayback(bool playing, bool available)
{
    d->dskPlaying = playing;
    d->dskPlaybackAvailable = available;
    updateDskState();
}

void ProgramPanel::setDskReady(bool ready)
{
    d->dskReady = ready;
    updateDskState();
}

void ProgramPanel::updateDskState()
{
    d->dskOnButton->setEnabled(d->dskOn || d->dskState == 1 || d->dskReady);
    d->dskOnButton->setChecked(d->dskOn);
    d->dskOnButton->setText(QStringLiteral("DSK"));
    d->dskPlayButton->setVisible(d->dskOn);
    d->dskPauseButton->setVisible(d->dskOn);
    d->dskPlayButton->setEnabled(d->dskOn && d->dskPlaybackAvailable);
    d->dskPauseButton->setEnabled(d->dskOn && d->dskPlaybackAvailable);
    setActiveProperty(d->dskPlayButton, d->dskOn && d->dskPlaying);
    setActiveProperty(d->dskPauseButton, d->dskOn && !d->dskPlaying);

    QString tooltip;
    QString accessible;
    if (d->dskOn) {
        tooltip = kelmar::trId("program.dsk.off_tooltip");
        accessible = kelmar::trId("program.dsk.on_accessible");
    } else if (d->dskState == 1 && d->dskQueued) {
        tooltip = fill("program.dsk.queued_tooltip", {d->dskLabel});
        accessible = kelmar::trId("program.dsk.queued_accessible");
    } else if (d->dskState == 1) {
        tooltip = fill("program.dsk.preparing_tooltip", {d->dskLabel});
        accessible = kelmar::trId("program.dsk.preparing_accessible");
    } else if (d->dskState == 3 && !d->dskDetail.isEmpty()) {
        tooltip = fill("program.dsk.error_tooltip", {d->dskDetail});
        accessible = fill(d->dskReady ? "program.dsk.retry_accessible" : "program.dsk.select_accessible", {d->dskDetail});
    } else if (d->dskReady) {
        tooltip = kelmar::trId("program.dsk.send_tooltip");
        accessible = kelmar::trId("program.dsk.inactive_ready_accessible");
    } else {
        tooltip = kelmar::trId("program.dsk.select_tooltip");
        accessible = kelmar::trId("program.dsk.inactive_accessible");
    }
    d->dskOnButton->setToolTip(kelmar::plainToolTip(tooltip));
    d->dskOnButton->setAccessibleName(accessible);
}

void ProgramPanel::setFtbActive(bool active)
{
    if (d->ftbActive != active)
        qInfo("STATE FTB active= %s", active ? "true" : "false");
    d->ftbActive = active;
    setActiveProperty(d->ftb, active);
}

void ProgramPanel::setFtbBlinkLit(bool lit)
{
    setActiveProperty(d->ftb, lit);
}

void ProgramPanel::setFtbControlsVisible(bool visible)
{
    d->ftbControlsVisible = visible;
    d->ftbPanel->setVisible(visible);
}

void ProgramPanel::setOffAirButtonVisible(bool visible) { d->offAir->setVisible(visible); }

void ProgramPanel::setPowerPointNavigation(bool shown, bool previousAvailable, bool nextAvailable, int position,
                                           int count, bool busy)
{
    d->documentKind = DocumentKind::PowerPoint;
    updateDocumentNavigation(shown, previousAvailable, nextAvailable, position, count, busy);
}

void ProgramPanel::setPdfNavigation(bool shown, bool previousAvailable, bool nextAvailable, int position, int count,
                                    bool busy)
{
    d->documentKind = DocumentKind::Pdf;
    updateDocumentNavigation(shown, previousAvailable, nextAvailable, position, count, busy);
}

void ProgramPanel::updateDocumentNavigation(bool shown, bool previousAvailable, bool nextAvailable, int position,
                                            int count, bool busy)
{
    const NavigationTexts& texts = d->documentKind == DocumentKind::Pdf ? kPdfTexts : kPowerPointTexts;
    d->documentPosition = shown ? position : 0;
    d->documentCount = shown ? count : 0;
    d->navigationPanel->setAccessibleName(kelmar::trId(texts.panel));
    if (auto* title = d->navigationPanel->findChild<QLabel*>(QStringLiteral("programControlModuleTitle")))
        title->setText(kelmar::trId(texts.title));
    d->navigationPrevious->setText(kelmar::trId(texts.previous));
    d->navigationPrevious->setAccessibleName(kelmar::trId(texts.previousAccessible));
    d->navigationNext->setText(kelmar::trId(texts.next));
    d->navigationNext->setAccessibleName(kelmar::trId(texts.nextAccessible));
    d->navigationPanel->setVisible(shown);
    d->seekBar->setEnabled(!shown);
    d->documentNavigationShown = shown;
    d->documentNavigationBusy = shown && busy;
    d->documentPreviousAvailable = shown && previousAvailable;
    d->documentNextAvailable = shown && nextAvailable;
    d->pause->setEnabled(d->hasMedia && !shown);
    d->play->setEnabled(d->hasMedia && !shown);
    if (!shown) {
        d->navigationPrevious->setEnabled(false);
        d->navigationNext->setEnabled(false);
        d->navigationPosition->setText(QStringLiteral("0 / 0"));
        d->navigationPosition->setAccessibleName(kelmar::trId(texts.noPosition));
        return;
    }
    // A PDF page still rendering takes no step; a slide show keeps what it reported.
    const bool blocked = d->documentKind == DocumentKind::Pdf && busy;
    d->navigationPrevious->setEnabled(!blocked && previousAvailable);
    d->navigationNext->setEnabled(!blocked && nextAvailable);
    const bool known = position >= 1 && count >= 1;
    const QString positionText =
        known ? QStringLiteral("%1 / %2").arg(position).arg(count) : QStringLiteral("- / -");
    d->navigationPosition->setText(positionText);
    d->navigationPosition->setAccessibleName(
        known ? fill(texts.position, {QString::number(position), QString::number(count)}) : kelmar::trId(texts.noPosition));
    d->navigationPrevious->setToolTip(fill(texts.previousTooltip, {positionText}));
    d->navigationNext->setToolTip(fill(nextAvailable ? texts.nextTooltip : texts.lastTooltip, {positionText}));
    const QString description = busy ? kelmar::trId(texts.busy) : positionText;
    d->navigationPrevious->setAccessibleDescription(description);
    d->navigationNext->setAccessibleDescription(description);
}

void ProgramPanel::updateOperatorTimer(const QJsonObject& timer)
{
    d->operatorTimerState = timer;
    const bool enabled = timer.value(QStringLiteral("enabled")).toBool(false);
    d->timerModule->setVisible(enabled);
    d->timerRemaining->setText(timer.value(QStringLiteral("text")).toString(QStringLiteral("05:00")));
    for (QPushButton* button : {d->timerStart, d->timerPause, d->timerReset})
        button->setEnabled(enabled);
    const bool running = timer.value(QStringLiteral("running")).toBool(false);
    const bool started = timer.value(QStringLiteral("started")).toBool(false);
    setActiveProperty(d->timerStart, enabled && running);
    setActiveProperty(d->timerPause, enabled && started && !running);
    setActiveProperty(d->timerReset, false);

    QString border;
    const QColor warningColor(timer.value(QStringLiteral("warningColor")).toString());
    if (timer.value(QStringLiteral("warning")).toInt(0) > 0 && warningColor.isValid())
        border = QStringLiteral("border-color: %1;").arg(warningColor.name(QColor::HexRgb));

    // The largest size, from 0.8 of the remaining time's, at which the text fits its box.
    d->remainingTime->ensurePolished();
    QFont font = d->remainingTime->font();
    double pointSize = font.pointSizeF() * 0.8;
    const int availableWidth = d->timerRemaining->width() - kelmar::scaledPixels(16);
    const int availableHeight = d->timerRemaining->height() - 2 * kelmar::scaledPixels(2);
    const QString text = d->timerRemaining->text();
    const double step = 0.25 * kelmar::uiScale();
    for (;;) {
        font.setPointSizeF(pointSize);
        const QFontMetrics metrics(font);
        const bool fits = metrics.horizontalAdvance(text) <= availableWidth && metrics.height() <= availableHeight;
        if (fits || pointSize <= 1.0)
            break;
        pointSize = std::max(1.0, pointSize - step);
    }
    d->timerRemaining->setFont(font);
    const QString sheet = kelmar::scaleStyleSheet(
        QStringLiteral("QLabel#operatorTimerRemaining { font-size: %1pt; %2 }"
                       "QWidget#operatorTimerControlModule QPushButton { padding: 1px 2px; min-width: 0px; }")
            .arg(QString::number(pointSize / kelmar::uiScale(), 'f', 4), border));
    if (d->timerModule->styleSheet() != sheet)
        d->timerModule->setStyleSheet(sheet);

    const int reserve = enabled ? d->timerModule->sizeHint().height() + kelmar::scaledPixels(6) : 0;
    d->strip->setMinimumHeight(kelmar::scaledPixels(400) - reserve);
    const int faderHeight = kelmar::scaledPixels(enabled ? 140 : 250);
    for (QWidget* fader : {static_cast<QWidget*>(d->itemFader), static_cast<QWidget*>(d->bgmFader),
                           static_cast<QWidget*>(d->masterFader)})
        fader->setMinimumHeight(faderHeight);
}

void ProgramPanel::setPlayerBackgroundColor(const QColor& color)
{
    // The program output has no transparency: the colour is stored opaque.
    d->playerBackgroundColor = color.isValid() ? QColor(color.rgb()) : QColor(Qt::black);
    updateBackgroundColorButton();
}

void ProgramPanel::updateBackgroundColorButton()
{
    const QColor color = d->playerBackgroundColor;
    d->backgroundColorButton->setIcon(colorSwatch(color));
    const QString text = kelmar::trId("settings.category.player_background") +
                         QStringLiteral(" (%1)").arg(color.name(QColor::HexRgb).toUpper());
    d->backgroundColorButton->setToolTip(text);
    d->backgroundColorButton->setAccessibleName(text);
    for (QAction* action : d->colorActions) {
        const bool wasBlocked = action->blockSignals(true);
        action->setChecked(action->data().value<QColor>() == color);
        action->blockSignals(wasBlocked);
    }
    d->otherColorAction->setIcon(colorSwatch(color));
}

void ProgramPanel::setPlayPauseShortcutHint(const QString& shortcutText)
{
    d->playPauseShortcutText = shortcutText;
    d->pause->setToolTip(fill("program.pause.shortcut_tooltip", {shortcutText}));
    d->play->setToolTip(fill("program.play.shortcut_tooltip", {shortcutText}));
}

void ProgramPanel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!d->monitor || d->onAirFileText.isEmpty())
        return;
    QPainter painter(this);
    paintPanelShadow(painter, QRectF(QRect(d->monitor->mapTo(this, QPoint(0, 0)), d->monitor->size())),
                     QColor(0xed, 0x55, 0x5c));
}
