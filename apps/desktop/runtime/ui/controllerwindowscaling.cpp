/*
 * Shrinks the contents of a window when it gets smaller than its reference size, down to 0.75 of
 * the starting UI scale, and never enlarges them beyond that scale. A resize starts a short timer,
 * and applyScale then records new or changed values, sets the scaled ones and reads them back.
 * Each value keeps a base and the scale that base belongs to, so results are computed from the
 * base and rounding does not add up. A value that differs from the one read back last was changed
 * elsewhere and becomes the new base.
 */
#include "runtime/ui/controllerwindowscaling.h"

#include "runtime/ui/controllerskins.h"
#include "runtime/uiscale.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHash>
#include <QLayout>
#include <QListView>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace kelmar {
namespace {

// Qt's limit for widget sizes and the default of maximumSize, where it means "no maximum".
// scaleLength leaves it alone, as a scaled one would turn into a real limit.
constexpr int kWidgetSizeLimit = 16777215;
constexpr int kRescaleDelayMs = 32;

// A baseScale of 0 means that nothing has been captured yet.
template <typename T>
struct ScaledValue {
    T base{};
    T lastApplied{};
    double baseScale = 0.0;
};

// A value that changed since it was last seen or set is taken as the new base at the scale in force.
template <typename T>
void capture(ScaledValue<T>& record, const T& current, double scale)
{
    // Example: a width of 100 captured at scale 1.0 is set to 80 at 0.8. If other code then sets
    // 120, the base becomes 120 at 0.8, and going back to 1.0 gives 150.
    if (record.baseScale == 0.0 || !(current == record.lastApplied)) {
        record.base = current;
        record.lastApplied = current;
        record.baseScale = scale;
    }
}

QMargins scaleMargins(const QMargins& margins, double factor)
{
    return QMargins(ControllerWindowScaling::scaleLength(margins.left(), factor),
                    ControllerWindowScaling::scaleLength(margins.top(), factor),
                    ControllerWindowScaling::scaleLength(margins.right(), factor),
                    ControllerWindowScaling::scaleLength(margins.bottom(), factor));
}

// A QFont has its size in points or in pixels, and the unused one reads as -1, so the one in use
// is scaled. Points keep their fraction, while pixels are rounded to whole numbers.
QFont scaleFont(const QFont& font, double factor)
{
    QFont scaled = font;
    if (font.pointSizeF() > 0)
        scaled.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0)
        scaled.setPixelSize(ControllerWindowScaling::scaleLength(font.pixelSize(), factor));
    return scaled;
}

// The factor is relative to the scale at which this value was captured, not to the window's base
// scale: captured at 0.8 and wanted at 1.0, it is 1.25. A value never captured gives 1.0.
template <typename T>
double factorOf(const ScaledValue<T>& record, double scale)
{
    return record.baseScale > 0.0 ? scale / record.baseScale : 1.0;
}

// The QPointer becomes null when the widget is destroyed, which the raw pointer used as the hash
// key cannot show.
struct WidgetScaleState {
    QPointer<QWidget> widget;
    ScaledValue<QSize> minimumSize;
    ScaledValue<QSize> maximumSize;
    ScaledValue<QSize> iconSize;
    ScaledValue<QSize> gridSize;
    ScaledValue<QFont> font;
    ScaledValue<QString> styleSheet;
    ScaledValue<int> spacing;
};

// A QSpacerItem is no QObject, so its deletion cannot be noticed. The pointer may be used only
// soon after rememberLayout has rebuilt the list from the layout's present items.
struct SpacerScaleState {
    QSpacerItem* spacer = nullptr;
    QSize base = QSize(-1, -1);
    QSize lastApplied = QSize(-1, -1);
    double baseScale = 0.0;
};

struct LayoutScaleState {
    QPointer<QLayout> layout;
    ScaledValue<QMargins> margins;
    ScaledValue<int> horizontalSpacing;
    ScaledValue<int> verticalSpacing;
    QList<SpacerScaleState> spacers;
};

// QGridLayout::spacing() gives -1 when its two spacings differ, so a grid is read per direction.
int horizontalSpacingOf(QLayout* layout)
{
    if (auto* grid = qobject_cast<QGridLayout*>(layout))
        return grid->horizontalSpacing();
    return layout->spacing();
}

int verticalSpacingOf(QLayout* layout)
{
    if (auto* grid = qobject_cast<QGridLayout*>(layout))
        return grid->verticalSpacing();
    return layout->spacing();
}

} // namespace

struct ControllerWindowScaling::Impl {
    QWidget* window = nullptr;
    // Size at which the contents have their full scale, measured once in the constructor.
    QSize referenceSize;
    // UI scale at construction and the upper limit for currentScale.
    double baseScale = 1.0;
    // Scale that the values now on the widgets belong to; new captures are recorded against it.
    double currentScale = 1.0;
    // True while applyScale runs, so that the resizes it causes do not start another round.
    bool applying = false;
    QTimer timer;
    ScaledValue<QFont> applicationFont;
    ScaledValue<QString> applicationStyleSheet;
    QHash<QWidget*, WidgetScaleState> widgets;
    // The window's descendants at the last refresh. The widgets hash can also hold living widgets
    // that have left the window, and those are not scaled.
    QList<QPointer<QWidget>> tracked;
    QHash<QLayout*, LayoutScaleState> layouts;

    void refreshTracking();
    void rememberWidget(WidgetScaleState& record, QWidget* widget, double scale);
    void rememberLayout(LayoutScaleState& record, QLayout* layout, double scale);
    void applyToWidget(WidgetScaleState& record, double scale);
    void applyToLayout(LayoutScaleState& record, double scale);
    void storeLastApplied();
    void applyScale();
};

// Drops the records of destroyed objects first, so that a new widget at a reused address does not
// inherit an old base. It then captures everything at currentScale, so it must run before that
// scale or any font or sheet is changed. The window itself is not among its children, so its own
// minimum size stays as the constructor set it.
void ControllerWindowScaling::Impl::refreshTracking()
{
    for (auto it = widgets.begin(); it != widgets.end();)
        it = it->widget ? std::next(it) : widgets.erase(it);
    for (auto it = layouts.begin(); it != layouts.end();)
        it = it->layout ? std::next(it) : layouts.erase(it);

    tracked.clear();
    const QList<QWidget*> children = window->findChildren<QWidget*>();
    for (QWidget* child : children) {
        tracked.append(child);
        rememberWidget(widgets[child], child, currentScale);
    }
    QList<QLayout*> allLayouts = window->findChildren<QLayout*>();
    for (QLayout* layout : allLayouts)
        rememberLayout(layouts[layout], layout, currentScale);
}

void ControllerWindowScaling::Impl::rememberWidget(WidgetScaleState& record, QWidget* widget, double scale)
{
    // A record with no widget is new or left over from a destroyed one, so it starts empty.
    if (!record.widget)
        record = WidgetScaleState();
    record.widget = widget;
    capture(record.minimumSize, widget->minimumSize(), scale);
    capture(record.maximumSize, widget->maximumSize(), scale);
    capture(record.font, widget->font(), scale);
    capture(record.styleSheet, widget->styleSheet(), scale);
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        capture(record.iconSize, button->iconSize(), scale);
    if (auto* list = qobject_cast<QListView*>(widget)) {
        capture(record.gridSize, list->gridSize(), scale);
        capture(record.spacing, list->spacing(), scale);
    }
}

void ControllerWindowScaling::Impl::rememberLayout(LayoutScaleState& record, QLayout* layout, double scale)
{
    if (!record.layout)
        record = LayoutScaleState();
    record.layout = layout;
    capture(record.margins, layout->contentsMargins(), scale);
    capture(record.horizontalSpacing, horizontalSpacingOf(layout), scale);
    capture(record.verticalSpacing, verticalSpacingOf(layout), scale);
    // Rebuilt from the items now in the layout: spacers still there keep their base, and removed
    // ones drop out together with their pointers.
    QList<SpacerScaleState> spacers;
    for (int i = 0; i < layout->count(); ++i) {
        QSpacerItem* spacer = layout->itemAt(i)->spacerItem();
        if (!spacer)
            continue;
        SpacerScaleState entry;
        for (const SpacerScaleState& old : record.spacers) {
            if (old.spacer == spacer) {
                entry = old;
                break;
            }
        }
        entry.spacer = spacer;
        const QSize hint = spacer->sizeHint();
        if (entry.baseScale == 0.0 || hint != entry.lastApplied) {
            entry.base = hint;
            entry.lastApplied = hint;
            entry.baseScale = scale;
        }
        spacers.append(entry);
    }
    record.spacers = spacers;
}

// Sets each property from its base with that property's own factor, as the properties may have
// been captured at different scales.
void ControllerWindowScaling::Impl::applyToWidget(WidgetScaleState& record, double scale)
{
    QWidget* widget = record.widget;
    if (!widget)
        return;
    widget->setFont(scaleFont(record.font.base, factorOf(record.font, scale)));
    // A widget without a sheet of its own is skipped, which spares it a needless restyling.
    if (!record.styleSheet.base.isEmpty())
        widget->setStyleSheet(scaleStyleSheetLengths(record.styleSheet.base, factorOf(record.styleSheet, scale)));
    widget->setMinimumSize(scaleSize(record.minimumSize.base, factorOf(record.minimumSize, scale)));
    widget->setMaximumSize(scaleSize(record.maximumSize.base, factorOf(record.maximumSize, scale)));
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        button->setIconSize(scaleSize(record.iconSize.base, factorOf(record.iconSize, scale)));
    if (auto* list = qobject_cast<QListView*>(widget)) {
        list->setGridSize(scaleSize(record.gridSize.base, factorOf(record.gridSize, scale)));
        list->setSpacing(scaleLength(record.spacing.base, factorOf(record.spacing, scale)));
        list->doItemsLayout();
    }
    widget->updateGeometry();
    widget->update();
}

void ControllerWindowScaling::Impl::applyToLayout(LayoutScaleState& record, double scale)
{
    QLayout* layout = record.layout;
    if (!layout)
        return;
    layout->setContentsMargins(scaleMargins(record.margins.base, factorOf(record.margins, scale)));
    const int horizontal = scaleLength(record.horizontalSpacing.base, factorOf(record.horizontalSpacing, scale));
    // Only a grid has two spacings. For other layouts both records hold the same value, and the
    // horizontal one is used.
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        grid->setHorizontalSpacing(horizontal);
        grid->setVerticalSpacing(scaleLength(record.verticalSpacing.base, factorOf(record.verticalSpacing, scale)));
    } else {
        layout->setSpacing(horizontal);
    }
    for (SpacerScaleState& entry : record.spacers) {
        const double factor = entry.baseScale > 0.0 ? scale / entry.baseScale : 1.0;
        const QSize size = scaleSize(entry.base, factor);
        // The policies are passed again because changeSize would otherwise reset both to Minimum,
        // and an expanding spacer would stop stretching.
        entry.spacer->changeSize(size.width(), size.height(), entry.spacer->sizePolicy().horizontalPolicy(),
                                 entry.spacer->sizePolicy().verticalPolicy());
    }
    // Qt needs this after changeSize, or the layout may go on using its cached sizes.
    layout->invalidate();
}

// Reads the values back instead of keeping the requested ones, since Qt may adjust them and a font
// or sheet set on one widget can affect its children. Without this, the next capture would take
// such differences for outside changes and make scaled values the new base. It has to run after
// everything has been applied.
void ControllerWindowScaling::Impl::storeLastApplied()
{
    for (WidgetScaleState& record : widgets) {
        QWidget* widget = record.widget;
        if (!widget)
            continue;
        record.minimumSize.lastApplied = widget->minimumSize();
        record.maximumSize.lastApplied = widget->maximumSize();
        record.font.lastApplied = widget->font();
        record.styleSheet.lastApplied = widget->styleSheet();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            record.iconSize.lastApplied = button->iconSize();
        if (auto* list = qobject_cast<QListView*>(widget)) {
            record.gridSize.lastApplied = list->gridSize();
            record.spacing.lastApplied = list->spacing();
        }
    }
    for (LayoutScaleState& record : layouts) {
        QLayout* layout = record.layout;
        if (!layout)
            continue;
        record.margins.lastApplied = layout->contentsMargins();
        record.horizontalSpacing.lastApplied = horizontalSpacingOf(layout);
        record.verticalSpacing.lastApplied = verticalSpacingOf(layout);
        for (SpacerScaleState& entry : record.spacers)
            entry.lastApplied = entry.spacer->sizeHint();
    }
    applicationStyleSheet.lastApplied = qApp->styleSheet();
    // Refreshed like the others: a pixel-sized font is then always scaled from its first base and
    // never from a rounded value, so going back and forth does not drift.
    applicationFont.lastApplied = QApplication::font();
}

void ControllerWindowScaling::Impl::applyScale()
{
    // A minimized window is skipped, as its size says nothing about the space for its contents.
    if (applying || window->isMinimized())
        return;
    if (referenceSize.width() <= 0 || referenceSize.height() <= 0)
        return;
    // The tighter direction decides. With a reference of 1600x1000 and a window of 1280x900 the
    // ratios are 0.8 and 0.9, so the factor is 0.8; a baseScale of 1.5 then gives a newScale of
    // 1.2.
    const double r = std::min(double(window->width()) / referenceSize.width(),
                              double(window->height()) / referenceSize.height());
    const double factor = r > 1.0 ? 1.0 : std::max(r, 0.75);
    const double newScale = baseScale * factor;
    // Changes under 0.2 percent of the base scale are not worth restyling every widget.
    if (std::abs(newScale - currentScale) < 0.002 * baseScale)
        return;

    const bool wasApplying = applying;
    applying = true;
    // These captures must see the old values at the old scale, so they come before the application
    // font and sheet change.
    refreshTracking();
    capture(applicationStyleSheet, qApp->styleSheet(), currentScale);
    capture(applicationFont, QApplication::font(), currentScale);
    // Set before the style sheet is scaled, because scaleStyleSheet is given no factor.
    setUiScale(newScale);
    window->setUpdatesEnabled(false);

    const QFont font = scaleFont(applicationFont.base, factorOf(applicationFont, newScale));
    QApplication::setFont(font);
    // Qt can hold a separate font for a widget class, so both menu classes are given the scaled
    // one by name.
    QApplication::setFont(font, "QMenuBar");
    QApplication::setFont(font, "QMenu");

    // A skin applied through applyControllerSkin leaves its unscaled sheet here, which is the best
    // source. Otherwise the captured application sheet is scaled from its own base.
    const QVariant unscaled = qApp->property(kControllerUnscaledStyleSheetProperty);
    if (unscaled.isValid())
        setApplicationStyleSheet(*qApp, scaleStyleSheet(unscaled.toString()));
    else
        setApplicationStyleSheet(
            *qApp, scaleStyleSheetLengths(applicationStyleSheet.base, factorOf(applicationStyleSheet, newScale)));

    for (LayoutScaleState& record : layouts)
        applyToLayout(record, newScale);
    // The pointers are checked one by one, because a widget may be destroyed while others are
    // being restyled.
    for (const QPointer<QWidget>& widget : tracked) {
        if (widget)
            applyToWidget(widgets[widget.data()], newScale);
    }
    currentScale = newScale;
    // Lays the window out now, while updates are off, so the new sizes appear in one repaint.
    if (QLayout* top = window->layout())
        top->activate();
    storeLastApplied();
    window->setUpdatesEnabled(true);
    applying = wasApplying;
}

// The window is both parent and target, so it must outlive the timer and the records, and as the
// QObject parent it does. It should already have its intended size here, because that size becomes
// the reference.
ControllerWindowScaling::ControllerWindowScaling(QWidget* window) : QObject(window), d(std::make_unique<Impl>())
{
    d->window = window;
    d->referenceSize = usableWindowSize(window);
    d->baseScale = uiScale();
    d->currentScale = d->baseScale;
    capture(d->applicationFont, QApplication::font(), d->currentScale);
    capture(d->applicationStyleSheet, qApp->styleSheet(), d->currentScale);
    d->refreshTracking();
    // Keeps the top layout from forcing its own minimum on the window, which would block the
    // shrinking.
    if (QLayout* top = window->layout())
        top->setSizeConstraint(QLayout::SetNoConstraint);
    // Uses the same 0.75 as the lower limit in applyScale: a reference of 1600x1000 allows
    // 1200x750.
    window->setMinimumSize(scaleSize(d->referenceSize, 0.75));
    d->timer.setSingleShot(true);
    d->timer.setInterval(kRescaleDelayMs);
    connect(&d->timer, &QTimer::timeout, window, [this] { d->applyScale(); });
    window->installEventFilter(this);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
ControllerWindowScaling::~ControllerWindowScaling() = default;

bool ControllerWindowScaling::eventFilter(QObject* watched, QEvent* event)
{
    // A running timer is not restarted, so a long drag rescales at intervals instead of only at
    // its end. applyScale reads the window's size when the timer fires, so skipped events lose
    // nothing.
    if (watched == d->window && event->type() == QEvent::Resize && !d->applying && !d->timer.isActive())
        d->timer.start();
    return QObject::eventFilter(watched, event);
}

// For a maximized window only the part inside the screen's work area counts, so space under a
// panel is not taken as usable.
QSize ControllerWindowScaling::usableWindowSize(QWidget* window)
{
    if (window->isMaximized() && window->width() >= 1 && window->height() >= 1) {
        QScreen* screen = window->screen();
        if (!screen)
            return window->size();
        const QRect work = screen->availableGeometry();
        const QPoint origin = window->mapToGlobal(QPoint(0, 0));
        // QRect::right() is the last column inside, hence the + 1: a work area from 0 to 1919 and
        // an origin at 0 give 1920.
        const int width = std::min(window->width(), work.right() + 1 - origin.x());
        const int height = std::min(window->height(), work.bottom() + 1 - origin.y());
        // At least 1, since applyScale divides by the reference size and refuses one of zero.
        return QSize(std::max(width, 1), std::max(height, 1));
    }
    return window->size();
}

// Negative values, which Qt uses for "not set", as well as zero and the widget limit come back
// unchanged. A positive length never drops below 1, so thin lines and gaps survive: at 0.75, 13
// becomes 10 and 1 stays 1.
int ControllerWindowScaling::scaleLength(int value, double factor)
{
    if (value < 0 || value == kWidgetSizeLimit)
        return value;
    if (value == 0)
        return 0;
    return std::max(roundHalfAway(value * factor), 1);
}

// Scales each side by itself, so one side may be unlimited or unset while the other is scaled.
QSize ControllerWindowScaling::scaleSize(const QSize& size, double factor)
{
    return QSize(scaleLength(size.width(), factor), scaleLength(size.height(), factor));
}

} // namespace kelmar
