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

namespace kelmar {

namespace {

QString fill(const char* key, const QStringList& arguments) { return kelmar::fillPlaceholders(kelmar::trId(key), arguments); }

// Indexed by the presentation state, so the order is fixed: 0 stopped, 1 loading, 2 playing, 3
// paused, 4 error. ProgramBgmModule::update tests 2, 3 and 4 directly and must change along with
// this table.
constexpr const char* kBgmStateKeys[5] = {"program.bgm.state.stopped", "program.bgm.state.loading",
                                          "program.bgm.state.playing", "program.bgm.state.paused",
                                          "program.bgm.state.error"};

// The texts of the navigation panel, by document kind.
struct NavigationTexts {
    // The fields hold translation keys, not finished texts; updateDocumentNavigation translates
    // them on each call. Both tables below fill the struct by position, so a new or moved field
    // needs the same change in each table.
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
    // Replaces nextTooltip on the next button when no further step is available.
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

// Draws a grey-framed sample of the colour for menu and button icons.
QPixmap colorSwatch(const QColor& color)
{
    QPixmap swatch(kelmar::scaledSize(22, 12));
    // A new pixmap has undefined content, so it is cleared before painting.
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setPen(QColor(0x92, 0x99, 0x9f));
    painter.setBrush(color);
    // With a one-pixel pen, drawRect reaches one pixel past the rectangle on the right and bottom;
    // without the adjustment those two edges would fall outside the pixmap.
    painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    return swatch;
}

} // namespace

void ProgramPanel::setBgmPresentation(int state, const QString& label, const QString& item, const QString& detail,
                                      bool fadedOut)
{
    // Compares with the stored values before they are overwritten, so a repeated report of the
    // same state and item is not logged again. A change in detail alone is not logged either.
    if (state != d->bgm.presentation || item != d->bgm.item)
        qInfo() << "STATE BGM presentation=" << state << "item=" << item << "detail=" << detail;
    d->bgm.presentation = state;
    d->bgm.label = label;
    d->bgm.item = item;
    d->bgm.detail = detail;
    d->bgm.fadedOut = fadedOut;
    d->bgm.update();
}

// The fade runs beside the presentation state: a track can be playing and fading at once. fadedOut
// arrives through both setters, and the latest call wins.
void ProgramPanel::setBgmFadeState(int fadeState, bool fadedOut)
{
    d->bgm.fadeState = fadeState;
    d->bgm.fadedOut = fadedOut;
    d->bgm.update();
}

// Keeps the full name apart from the text on display, which elide may shorten. sizeHint depends on
// that name, so the layout has to be told when it changes.
void BgmItemLabel::setName(const QString& name)
{
    if (name != m_name) {
        m_name = name;
        updateGeometry();
    }
    // Now too: a hidden label hears of a new size only once it is shown.
    elide();
}

// A few letters and the ellipsis at least; the whole name where the module has room for it.
QSize BgmItemLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("MMM\u2026")) + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

// Measures the full name, not the shortened text. Measuring the visible text would hold the label
// at its shortened width even after the module gained room.
QSize BgmItemLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_name) + margins.left() + margins.right(), QLabel::sizeHint().height()};
}

void BgmItemLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void BgmItemLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A different font or style changes the letter widths, so the point at which the name is cut
    // has to be found again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        elide();
}

// Cuts from the middle, which keeps both the start and the end of a name visible. setText can
// cause a new layout, and resizeEvent leads back here, so an unchanged text is not set again.
void BgmItemLabel::elide()
{
    const QString shown = fontMetrics().elidedText(m_name, Qt::ElideMiddle, contentsRect().width());
    if (shown != text())
        setText(shown);
}

void ProgramBgmModule::update()
{
    if (!module || !itemLabel)
        return;
    // A value outside 0 to 4 is shown as stopped, which also keeps the index into kBgmStateKeys in
    // range.
    const int state = presentation >= 0 && presentation <= 4 ? presentation : 0;
    setActiveProperty(play, state == 2);
    setActiveProperty(pause, state == 3);
    // The timer starts just once per fade, with the button lit. Restarting it on each update would
    // disturb the blink rhythm whenever a new state arrived in mid-fade.
    if (fadeState != 0) {
        if (!blinkTimer->isActive()) {
            blinkPhase = true;
            blinkTimer->start();
        }
    } else {
        blinkTimer->stop();
        blinkPhase = false;
    }
    // Has to follow the timer block, because the buttons are drawn from the blinkPhase set there.
    updateFadeButtons();

    QString stateText = kelmar::trId(kBgmStateKeys[state]);
    // A running fade outranks the faded-out flag. With state 2 and fadeState 1, the text joins the
    // playing and fade-in texts with a slash.
    const char* suffix = fadeState == 1   ? "program.bgm.state.fade_in"
                         : fadeState == 2 ? "program.bgm.state.fade_out"
                         : fadedOut       ? "program.bgm.state.faded_out"
                                          : nullptr;
    if (suffix)
        stateText = QStringLiteral("%1 / %2").arg(stateText, kelmar::trId(suffix));
    // The style sheet reads the property, and Qt does not restyle a widget by itself when a
    // dynamic property changes, hence the repolish.
    module->setProperty("error", state == 4);
    repolish(module);

    const QString itemText = item.isEmpty()    ? kelmar::trId("program.bgm.no_item")
                             : label.isEmpty() ? item
                                               : QStringLiteral("%1 / %2").arg(label, item);
    itemLabel->setName(itemText);
    // The tooltip falls back to the whole item text, so a name shortened in the label can still be
    // read in full.
    itemLabel->setToolTip(kelmar::plainToolTip(detail.isEmpty() ? itemText : detail));
    itemLabel->setAccessibleName(fill("program.bgm.current.accessible", {itemText}));
    module->setAccessibleDescription(QStringLiteral("%1. %2").arg(
        fill("program.bgm.state.accessible", {stateText}), fill("program.bgm.current.accessible", {itemText})));
}

// During a fade the matching button follows blinkPhase. After a fade-out its button stays lit for
// as long as fadedOut holds; during a fade-in it is dark even if fadedOut is still set.
void ProgramBgmModule::updateFadeButtons()
{
    const bool fadingIn = fadeState == 1;
    const bool fadingOut = fadeState == 2;
    setActiveProperty(fadeIn.button, fadingIn && blinkPhase);
    setActiveProperty(fadeOut.button,
                      fadingOut ? blinkPhase : (!fadingIn && fadedOut));
}

void ProgramPanel::setBgmSignalState(bool active, bool clipped)
{
    // Polled many times a second: the lamp is restyled only when its state changes.
    if (d->bgm.signalShown && d->bgm.signalActive == active && d->bgm.signalClipped == clipped)
        return;
    // signalShown lets the very first report through, even when both values equal the stored ones;
    // otherwise the lamp would start without its properties and description.
    d->bgm.signalActive = active;
    d->bgm.signalClipped = clipped;
    d->bgm.signalShown = true;
    d->bgm.showSignal();
}

// Clipping takes precedence in the spoken description, while the style sheet receives both
// properties and can tell the combinations apart.
void ProgramBgmModule::showSignal()
{
    if (!signal)
        return;
    signal->setProperty("active", signalActive);
    signal->setProperty("clipped", signalClipped);
    signal->setAccessibleDescription(kelmar::trId(signalClipped  ? "program.bgm.signal.clipped"
                                                  : signalActive ? "program.bgm.signal.active"
                                                                 : "program.bgm.signal.inactive"));
    repolish(signal);
}

void ProgramPanel::setDskState(int state, const QString& label, const QString& detail)
{
    d->dsk.state = state;
    d->dsk.label = label;
    d->dsk.detail = detail;
    d->dsk.update();
}

// Switching off also clears playing, so the next switch-on shows pause as active until
// setDskPlayback reports otherwise.
void ProgramPanel::setDskActive(bool on)
{
    d->dsk.on = on;
    if (!on)
        d->dsk.playing = false;
    d->dsk.update();
}

// Shows only while the DSK is off and in state 1; in other cases the flag is kept without effect
// on the texts.
void ProgramPanel::setDskQueued(bool queued)
{
    d->dsk.queued = queued;
    d->dsk.update();
}

void ProgramPanel::setDskPlayback(bool playing, bool available)
{
    d->dsk.playing = playing;
    d->dsk.playbackAvailable = available;
    d->dsk.update();
}

void ProgramPanel::setDskReady(bool ready)
{
    d->dsk.ready = ready;
    d->dsk.update();
}

// A DSK that is on can always be switched off. While off, it takes a toggle in state 1, before it
// is ready, or once ready is set.
bool ProgramDskStrip::acceptsToggle() const
{
    return on || state == 1 || ready;
}

void ProgramDskStrip::update()
{
    onButton->setEnabled(acceptsToggle());
    // Sets the button from the reported state, so the panel shows what was last reported to it and
    // not merely the last click.
    onButton->setChecked(on);
    onButton->setText(QStringLiteral("DSK"));
    playButton->setVisible(on);
    pauseButton->setVisible(on);
    playButton->setEnabled(on && playbackAvailable);
    pauseButton->setEnabled(on && playbackAvailable);
    setActiveProperty(playButton, on && playing);
    // Lit whenever the DSK is on and not playing, even where playback is unavailable and the
    // button is disabled.
    setActiveProperty(pauseButton, on && !playing);

    QString tooltip;
    QString accessible;
    // The order of the cases decides which text wins: being on hides any preparing or error state,
    // and an error with a detail comes before ready. An error without a detail falls through to
    // the send or select text.
    if (on) {
        tooltip = kelmar::trId("program.dsk.off_tooltip");
        accessible = kelmar::trId("program.dsk.on_accessible");
    } else if (state == 1 && queued) {
        tooltip = fill("program.dsk.queued_tooltip", {label});
        accessible = kelmar::trId("program.dsk.queued_accessible");
    } else if (state == 1) {
        tooltip = fill("program.dsk.preparing_tooltip", {label});
        accessible = kelmar::trId("program.dsk.preparing_accessible");
    } else if (state == 3 && !detail.isEmpty()) {
        tooltip = fill("program.dsk.error_tooltip", {detail});
        // With ready set, the operator can try the same item again; otherwise another one has to
        // be selected.
        accessible = fill(ready ? "program.dsk.retry_accessible" : "program.dsk.select_accessible", {detail});
    } else if (ready) {
        tooltip = kelmar::trId("program.dsk.send_tooltip");
        accessible = kelmar::trId("program.dsk.inactive_ready_accessible");
    } else {
        tooltip = kelmar::trId("program.dsk.select_tooltip");
        accessible = kelmar::trId("program.dsk.inactive_accessible");
    }
    onButton->setToolTip(kelmar::plainToolTip(tooltip));
    onButton->setAccessibleName(accessible);
}

void ProgramPanel::setFtbActive(bool active)
{
    if (d->transport.ftbActive != active)
        qInfo("STATE FTB active= %s", active ? "true" : "false");
    d->transport.ftbActive = active;
    setActiveProperty(d->transport.ftb, active);
}

// Changes the button's light alone and leaves ftbActive as it is. It shares the active property
// with setFtbActive, so a blink leaves its last phase behind until setFtbActive sets the steady
// state.
void ProgramPanel::setFtbBlinkLit(bool lit)
{
    setActiveProperty(d->transport.ftb, lit);
}

void ProgramPanel::setFtbControlsVisible(bool visible)
{
    d->transport.ftbControlsVisible = visible;
    d->transport.ftbPanel->setVisible(visible);
}

void ProgramPanel::setOffAirButtonVisible(bool visible) { d->transport.offAir->setVisible(visible); }

// busy blocks a step for both document kinds here, although the PowerPoint buttons stay enabled
// while busy.
bool ProgramDocumentNavigation::canStep(bool forward) const
{
    return shown && !busy && (forward ? nextAvailable : previousAvailable);
}

void ProgramPanel::setPowerPointNavigation(bool shown, bool previousAvailable, bool nextAvailable, int position,
                                           int count, bool busy)
{
    // The kind has to be set first, since updateDocumentNavigation picks the texts and the busy
    // rule from it. PowerPoint and PDF share one panel: the latest call decides what it shows, and
    // a call with shown false hides it for both.
    d->navigation.kind = DocumentKind::PowerPoint;
    updateDocumentNavigation(shown, previousAvailable, nextAvailable, position, count, busy);
}

void ProgramPanel::setPdfNavigation(bool shown, bool previousAvailable, bool nextAvailable, int position, int count,
                                    bool busy)
{
    d->navigation.kind = DocumentKind::Pdf;
    updateDocumentNavigation(shown, previousAvailable, nextAvailable, position, count, busy);
}

void ProgramPanel::updateDocumentNavigation(bool shown, bool previousAvailable, bool nextAvailable, int position,
                                            int count, bool busy)
{
    const NavigationTexts& texts = d->navigation.kind == DocumentKind::Pdf ? kPdfTexts : kPowerPointTexts;
    // Zeroed while hidden, so no old page number survives; transportSummary takes values below 1
    // as no page.
    d->navigation.position = shown ? position : 0;
    d->navigation.count = shown ? count : 0;
    d->navigation.panel->setAccessibleName(kelmar::trId(texts.panel));
    // The title is looked up by object name; if the label is renamed, the title silently stops
    // changing with the document kind.
    if (auto* title = d->navigation.panel->findChild<QLabel*>(QStringLiteral("programControlModuleTitle")))
        title->setText(kelmar::trId(texts.title));
    d->navigation.previous->setText(kelmar::trId(texts.previous));
    d->navigation.previous->setAccessibleName(kelmar::trId(texts.previousAccessible));
    d->navigation.next->setText(kelmar::trId(texts.next));
    d->navigation.next->setAccessibleName(kelmar::trId(texts.nextAccessible));
    d->navigation.panel->setVisible(shown);
    // A document has no time line to seek in, so the seek bar gives way while one is shown, as do
    // play and pause below.
    d->seekBar->setEnabled(!shown);
    d->navigation.shown = shown;
    // Combining each flag with shown keeps canStep from acting on values left by a hidden
    // document.
    d->navigation.busy = shown && busy;
    d->navigation.previousAvailable = shown && previousAvailable;
    d->navigation.nextAvailable = shown && nextAvailable;
    d->transport.pause->setEnabled(d->hasMedia && !shown);
    d->transport.play->setEnabled(d->hasMedia && !shown);
    // Tooltips and descriptions are left as they were; the next call with shown true rewrites
    // them.
    if (!shown) {
        d->navigation.previous->setEnabled(false);
        d->navigation.next->setEnabled(false);
        d->navigation.positionLabel->setText(QStringLiteral("0 / 0"));
        d->navigation.positionLabel->setAccessibleName(kelmar::trId(texts.noPosition));
        return;
    }
    // A PDF page still rendering takes no step; a slide show keeps what it reported.
    const bool blocked = d->navigation.kind == DocumentKind::Pdf && busy;
    d->navigation.previous->setEnabled(!blocked && previousAvailable);
    d->navigation.next->setEnabled(!blocked && nextAvailable);
    // Both numbers must be at least 1. Position 3 of 12 reads "3 / 12", while position 0 of 12
    // counts as unknown and reads "- / -".
    const bool known = position >= 1 && count >= 1;
    const QString positionText =
        known ? QStringLiteral("%1 / %2").arg(position).arg(count) : QStringLiteral("- / -");
    d->navigation.positionLabel->setText(positionText);
    d->navigation.positionLabel->setAccessibleName(
        known ? fill(texts.position, {QString::number(position), QString::number(count)}) : kelmar::trId(texts.noPosition));
    d->navigation.previous->setToolTip(fill(texts.previousTooltip, {positionText}));
    d->navigation.next->setToolTip(fill(nextAvailable ? texts.nextTooltip : texts.lastTooltip, {positionText}));
    // While busy, both buttons are described by the busy text in place of the position.
    const QString description = busy ? kelmar::trId(texts.busy) : positionText;
    d->navigation.previous->setAccessibleDescription(description);
    d->navigation.next->setAccessibleDescription(description);
}

// Takes the whole timer state as one JSON object and derives visibility, button states, text size
// and the room left for the faders from it. Missing flags count as false, so an empty object hides
// the module.
void ProgramPanel::updateOperatorTimer(const QJsonObject& timer)
{
    d->timer.state = timer;
    const bool enabled = timer.value(QStringLiteral("enabled")).toBool(false);
    d->timer.module->setVisible(enabled);
    d->timer.remaining->setText(timer.value(QStringLiteral("text")).toString(QStringLiteral("05:00")));
    for (QPushButton* button : {d->timer.start, d->timer.pause, d->timer.reset})
        button->setEnabled(enabled);
    const bool running = timer.value(QStringLiteral("running")).toBool(false);
    const bool started = timer.value(QStringLiteral("started")).toBool(false);
    // Start is lit while running and pause while stopped partway; before the first start neither
    // is lit.
    setActiveProperty(d->timer.start, enabled && running);
    setActiveProperty(d->timer.pause, enabled && started && !running);
    setActiveProperty(d->timer.reset, false);

    QString border;
    const QColor warningColor(timer.value(QStringLiteral("warningColor")).toString());
    // Without a warning, or with a colour that cannot be parsed, border stays empty and the skin's
    // own border colour applies.
    if (timer.value(QStringLiteral("warning")).toInt(0) > 0 && warningColor.isValid())
        border = QStringLiteral("border-color: %1;").arg(warningColor.name(QColor::HexRgb));

    // The largest size, from 0.8 of the remaining time's, at which the text fits its box.
    d->remaining.timeLabel->ensurePolished();
    // Read after polishing, because the style sheet's font is not in place before that; the same
    // goes for the box measured below.
    QFont font = d->remaining.timeLabel->font();
    double pointSize = font.pointSizeF() * 0.8;
    // Inside the skin's border and padding, which differ from skin to skin.
    d->timer.remaining->ensurePolished();
    const QRect box = d->timer.remaining->contentsRect();
    const int availableWidth = box.width();
    const int availableHeight = box.height();
    const QString text = d->timer.remaining->text();
    const double step = 0.25 * kelmar::uiScale();
    // Steps down until width and height both fit. With a 40 pt remaining time and a UI scale of 1,
    // it tries 32, 31.75, 31.5 and so on. It stops at 1 pt even if the text is still too large,
    // which keeps the loop finite.
    for (;;) {
        font.setPointSizeF(pointSize);
        const QFontMetrics metrics(font);
        const bool fits = metrics.horizontalAdvance(text) <= availableWidth && metrics.height() <= availableHeight;
        if (fits || pointSize <= 1.0)
            break;
        pointSize = std::max(1.0, pointSize - step);
    }
    d->timer.remaining->setFont(font);
    // The size is also written into the style sheet, which would otherwise override setFont. It is
    // divided by the UI scale first because scaleStyleSheet scales the sheet: 30 pt at a scale of
    // 1.5 goes in as 20.
    const QString sheet = kelmar::scaleStyleSheet(
        QStringLiteral("QLabel#operatorTimerRemaining { font-size: %1pt; %2 }"
                       "QWidget#operatorTimerControlModule QPushButton { padding: 1px 2px; min-width: 0px; }")
            .arg(QString::number(pointSize / kelmar::uiScale(), 'f', 4), border));
    // Setting a style sheet restyles the module and its children, so an unchanged one is not set
    // again on each timer update.
    if (d->timer.module->styleSheet() != sheet)
        d->timer.module->setStyleSheet(sheet);

    // Measured after the style sheet is in place, since the font size affects the size hint. The
    // audio panel gives up what the timer takes: at a scale of 1, a module 94 pixels high reserves
    // 100 and leaves a minimum of 300. The faders shrink too, or their own minimum heights would
    // hold the panel open.
    const int reserve = enabled ? d->timer.module->sizeHint().height() + kelmar::scaledPixels(6) : 0;
    d->audio.panel->setMinimumHeight(kelmar::scaledPixels(400) - reserve);
    const int faderHeight = kelmar::scaledPixels(enabled ? 140 : 250);
    for (QWidget* fader : {static_cast<QWidget*>(d->audio.itemFader), static_cast<QWidget*>(d->audio.bgmFader),
                           static_cast<QWidget*>(d->audio.masterFader)})
        fader->setMinimumHeight(faderHeight);
}

// An invalid colour becomes black. For others the alpha is dropped, so a half-transparent red is
// stored as plain #FF0000. The colour menu's equality test also takes alpha into account.
void ProgramPanel::setPlayerBackgroundColor(const QColor& color)
{
    // The program output has no transparency: the colour is stored opaque.
    d->background.color = color.isValid() ? QColor(color.rgb()) : QColor(Qt::black);
    d->background.update();
}

void ProgramBackgroundMenu::update()
{
    button->setIcon(colorSwatch(color));
    const QString text = kelmar::trId("settings.category.player_background") +
                         QStringLiteral(" (%1)").arg(color.name(QColor::HexRgb).toUpper());
    button->setToolTip(text);
    button->setAccessibleName(text);
    for (QAction* action : colorActions) {
        // The check marks follow the stored colour here. With signals blocked, setting them cannot
        // be mistaken for a choice by the user; the earlier blocking state is put back afterwards.
        const bool wasBlocked = action->blockSignals(true);
        action->setChecked(action->data().value<QColor>() == color);
        action->blockSignals(wasBlocked);
    }
    // Shows the current colour, whether or not it matches one of the listed actions.
    otherAction->setIcon(colorSwatch(color));
}

void ProgramPanel::setPlayPauseShortcutHint(const QString& shortcutText)
{
    // Kept as well as shown, so the hint remains available after the tooltips have been built.
    d->transport.playPauseShortcutText = shortcutText;
    d->transport.pause->setToolTip(fill("program.pause.shortcut_tooltip", {shortcutText}));
    d->transport.play->setToolTip(fill("program.play.shortcut_tooltip", {shortcutText}));
}

void ProgramPanel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The glow depends on the file text alone, so an error with a file still on the line keeps it.
    // setOnAirFile requests the repaint that makes it appear or vanish.
    if (!d->monitor || d->file.text.isEmpty())
        return;
    QPainter painter(this);
    // The monitor's corner is mapped into this panel's coordinates, because the monitor may sit
    // inside nested widgets. The panel paints before its children, so the monitor covers whatever
    // falls beneath it.
    paintPanelShadow(painter, QRectF(QRect(d->monitor->mapTo(this, QPoint(0, 0)), d->monitor->size())),
                     QColor(0xed, 0x55, 0x5c));
}

} // namespace kelmar
