/*
 * Checks how controls look in their different states, by comparing pictures of the shown window.
 * StateChecker::walk visits the window's widgets and sends each to the checks that suit it;
 * Toggled and Enabled switch a control to its other state just long enough for a second picture
 * and then restore it. The pictures go to pixelContrast, for text or an icon against its
 * background, and to stateContrast, for one state against the other. Font sizes are found another
 * way: a view paints onto TextSizeRecorder, which notes the size of each text and draws nothing.
 */
#include "support/textfitstates.h"

#include "support/textfit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <array>

namespace kelmar::test {
namespace {

constexpr double kStateContrast = 3.0;    // a checked look against the unchecked one
constexpr double kIndicatorContrast = 3.0; // an indicator or a picture against what is behind it
constexpr double kDisabledContrast = 4.5;  // a disabled control's words, as readable as any
constexpr double kEnabledContrast = 4.5;   // the same words once enabled
constexpr double kDisabledDifference = 1.5; // a disabled look against the enabled one
constexpr int kSmallestText = 7;           // pixels: below it letters lose their shapes

// Makes the protected initStyleOption public, so that indicatorArea can fill a style option with
// the box's real state; RadioButtonAccess does the same for radio buttons.
struct CheckBoxAccess : QCheckBox {
    using QCheckBox::initStyleOption;
};
struct RadioButtonAccess : QRadioButton {
    using QRadioButton::initStyleOption;
};

// Grabs through the window and not the control, so that backgrounds painted by its ancestors are
// in the picture. The area is clipped to the window, and one wholly outside gives a null image,
// which callers must expect. RGB32 gives stateContrast the 32-bit pixels it reads.
QImage grabArea(QWidget* window, const QWidget* w, const QRect& local)
{
    const QRect area = QRect(w->mapTo(window, local.topLeft()), local.size()).intersected(window->rect());
    if (area.isEmpty())
        return QImage();
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

// The indicator of a check box or radio button, with a little of what is around it; the whole
// control for a button.
QRect indicatorArea(QAbstractButton* b)
{
    QStyleOptionButton option;
    QRect indicator;
    if (auto* check = qobject_cast<QCheckBox*>(b)) {
        static_cast<CheckBoxAccess*>(check)->initStyleOption(&option);
        indicator = b->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, b);
    } else if (auto* radio = qobject_cast<QRadioButton*>(b)) {
        static_cast<RadioButtonAccess*>(radio)->initStyleOption(&option);
        indicator = b->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, b);
    } else {
        return b->rect();
    }
    // The two extra pixels put the surroundings along the edges of the picture, where
    // pixelContrast looks for the background colour.
    return indicator.adjusted(-2, -2, 2, 2).intersected(b->rect());
}

// The other checked state for a moment, whatever group would keep it; back as it was on destruction.
class Toggled {
public:
    // The initialisers save both exclusive settings before the body changes them. Exclusivity has
    // to go first: the checked button of an exclusive group refuses to be unchecked, and checking
    // another one would uncheck it. The blocker keeps the button's own signals from setting off
    // the program's reactions.
    explicit Toggled(QAbstractButton* button)
        : m_button(button), m_group(button->group()), m_exclusive(m_group && m_group->exclusive()),
          m_autoExclusive(button->autoExclusive()), m_blocker(button)
    {
        if (m_group)
            m_group->setExclusive(false);
        m_button->setAutoExclusive(false);
        m_button->setChecked(!m_button->isChecked());
    }
    // Undoes the steps in the order that works: the button goes back while nothing is exclusive,
    // because a button that was unchecked at first could not be unchecked again once its group is
    // exclusive.
    ~Toggled()
    {
        m_button->setChecked(!m_button->isChecked());
        m_button->setAutoExclusive(m_autoExclusive);
        if (m_group)
            m_group->setExclusive(m_exclusive);
    }
    Toggled(const Toggled&) = delete;
    Toggled& operator=(const Toggled&) = delete;

private:
    QAbstractButton* m_button;
    QButtonGroup* m_group;
    bool m_exclusive;
    bool m_autoExclusive;
    // Members are destroyed after the destructor's body, so the button is still silent while its
    // state is put back.
    QSignalBlocker m_blocker;
};

// The control enabled for a moment (through whichever ancestor disabled it); disabled again on destruction.
class Enabled {
public:
    // A child of a disabled parent stays disabled whatever its own setting, so this climbs to the
    // topmost ancestor in the disabled chain, at most to the window. For a button in a disabled
    // group box on an enabled panel, the group box is what gets enabled.
    Enabled(QWidget* widget, QWidget* window) : m_widget(widget)
    {
        while (m_widget->parentWidget() && m_widget != window && !m_widget->parentWidget()->isEnabled())
            m_widget = m_widget->parentWidget();
        m_widget->setEnabled(true);
    }
    // Always disables, so the object must be made only for a widget that is disabled, as in
    // walk().
    ~Enabled() { m_widget->setEnabled(false); }
    Enabled(const Enabled&) = delete;
    Enabled& operator=(const Enabled&) = delete;

private:
    QWidget* m_widget;
};

bool showsWords(QWidget* w)
{
    return qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)
        || qobject_cast<QAbstractSpinBox*>(w);
}

// Where a button without words shows its picture: the icon's place, or its middle half when it
// paints one of its own, with a little of the face around it.
QRect pictureArea(QAbstractButton* b)
{
    // A 40x30 button without an icon gives its middle 20x15, which the margin below widens to
    // 24x19; a 16x16 icon gives 20x20.
    const QSize icon = b->icon().isNull() ? b->size() / 2 : b->iconSize().boundedTo(b->size());
    QRect area(QPoint(), icon);
    area.moveCenter(b->rect().center());
    return area.adjusted(-2, -2, 2, 2).intersected(b->rect());
}

bool wordless(const QAbstractButton* b)
{
    // The ampersand marks a shortcut letter and is not shown as a word, so a text of "&" alone
    // counts as wordless.
    return QString(b->text()).remove(QLatin1Char('&')).trimmed().isEmpty();
}

struct StateChecker {
    QWidget* window;
    QStringList problems;

    void report(const QWidget* w, const QString& what)
    {
        problems << QStringLiteral("%1 (%2): %3").arg(widgetPath(w, window), QLatin1String(w->metaObject()->className()), what);
    }

    // Compares the button as it is with its toggled self. The same two pictures serve three tests:
    // whether the states can be told apart, whether the unchecked indicator shows at all, and
    // whether the words stay readable in the state that is not on screen now.
    void checkable(QAbstractButton* b)
    {
        const QRect area = indicatorArea(b);
        const QRect words = shownTextRect(b);
        const QImage now = grabArea(window, b, area);
        QImage other;
        QImage otherWords;
        {
            // The inner block ends the toggling before isChecked() is read below; inside it the
            // answer would be the opposite one.
            Toggled toggled(b);
            other = grabArea(window, b, area);
            if (!words.isEmpty())
                otherWords = grabArea(window, b, words);
        }
        // Names the state in the second picture: a button that is checked now was photographed
        // unchecked.
        const QString state = b->isChecked() ? QStringLiteral("unchecked") : QStringLiteral("checked");
        const double difference = stateContrast(now, other);
        if (difference < kStateContrast)
            report(b, QStringLiteral("checked and unchecked differ by %1:1").arg(difference, 0, 'f', 2));
        // Picks whichever picture shows the empty box, the state in which a faint outline is all
        // there is to see.
        const QImage unchecked = b->isChecked() ? other : now;
        if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) {
            const double seen = pixelContrast(unchecked, unchecked.rect());
            if (seen < kIndicatorContrast)
                report(b, QStringLiteral("unchecked indicator contrast %1:1").arg(seen, 0, 'f', 2));
        }
        if (!otherWords.isNull()) {
            const double ratio = pixelContrast(otherWords, otherWords.rect());
            // requiredContrast gives 3 for a caption of signs alone, such as "||", and the minimum
            // keeps that lower demand; words need 4.5.
            if (ratio < std::min(kEnabledContrast, requiredContrast(b->text())))
                report(b, QStringLiteral("\"%1\" %2 contrast %3:1").arg(b->text(), state).arg(ratio, 0, 'f', 2));
        }
    }

    // Takes the words disabled and then enabled. Both must be readable, and the two must also
    // differ, or the operator could not tell that the control is off.
    void disabled(QWidget* w)
    {
        const QRect words = shownTextRect(w);
        if (words.isEmpty())
            return;
        const QImage off = grabArea(window, w, words);
        QImage on;
        {
            // The block limits the enabling to the one grab, so the ancestor is disabled again
            // before anything is judged.
            Enabled enabled(w, window);
            on = grabArea(window, w, words);
        }
        if (off.isNull() || on.isNull())
            return;
        const double offRatio = pixelContrast(off, off.rect());
        const double onRatio = pixelContrast(on, on.rect());
        const QString text = words.isEmpty() ? QString() : shownText(w);
        const double needed = requiredContrast(text);
        if (offRatio < std::min(kDisabledContrast, needed))
            report(w, QStringLiteral("\"%1\" disabled contrast %2:1").arg(text).arg(offRatio, 0, 'f', 2));
        if (onRatio < std::min(kEnabledContrast, needed))
            report(w, QStringLiteral("\"%1\" enabled contrast %2:1").arg(text).arg(onRatio, 0, 'f', 2));
        const double difference = stateContrast(off, on);
        // A far lower bar than for checked states: 1.4:1 between the two looks is reported, 1.6:1
        // passes.
        if (difference < kDisabledDifference)
            report(w, QStringLiteral("\"%1\" looks alike enabled and disabled (%2:1)").arg(text).arg(difference, 0, 'f', 2));
    }

    void picture(QAbstractButton* b)
    {
        const QImage shown = grabArea(window, b, pictureArea(b));
        // With no picture to judge, the ratio is 1, the lowest there is, so the button is reported
        // and not passed over.
        const double ratio = shown.isNull() ? 1.0 : pixelContrast(shown, shown.rect());
        if (ratio < kIndicatorContrast)
            report(b, QStringLiteral("shows no words and its picture has contrast %1:1").arg(ratio, 0, 'f', 2));
    }

    // A tool button without words that is smaller than it asks to be keeps for its icon, or a tab
    // bar's scroll arrow, only what its frame and padding leave. (The skins draw the arrows of the
    // spin boxes' step buttons as images of their own size.)
    void pictureRoom(QToolButton* b)
    {
        if (b->icon().isNull() && !qobject_cast<QTabBar*>(b->parentWidget()))
            return;
        const QSize icon = b->iconSize();
        // The size hint less the icon is what frame and padding take. With a hint of 30x30 and an
        // icon of 16x16 that is 14 each way, so a 20x20 button leaves 6x6, under half the icon,
        // and is reported.
        const QSize room = b->size() - (b->sizeHint() - icon);
        if (room.width() < icon.width() / 2 || room.height() < icon.height() / 2)
            report(b, QStringLiteral("leaves its picture %1x%2 px of its %3x%4")
                          .arg(std::max(room.width(), 0))
                          .arg(std::max(room.height(), 0))
                          .arg(icon.width())
                          .arg(icon.height()));
    }

    // A page wider than its view is cut at the side, whether or not a scroll bar shows it.
    void scrolled(QScrollArea* area)
    {
        // For a page 640 wide in a view of 600 this is 40; a page that fits gives zero or less, as
        // does an area without a page.
        const int wider = area->widget() ? area->widget()->width() - area->viewport()->width() : 0;
        if (wider > 0)
            report(area, QStringLiteral("its page is cut at the side: %1 px wider than its view").arg(wider));
    }

    static QString shownText(QWidget* w)
    {
        // Long label texts are cut to 40 characters to keep a report to one short line; that
        // shortened text is also what requiredContrast judges.
        if (auto* l = qobject_cast<QLabel*>(w))
            return l->text().left(40);
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            return b->text();
        if (auto* c = qobject_cast<QComboBox*>(w))
            return c->currentText();
        if (auto* s = qobject_cast<QAbstractSpinBox*>(w))
            return s->text();
        return QString();
    }

    static bool inScrolledOutPart(QWidget* w)
    {
        // The visible region is clipped by the ancestors: a 100x20 label with 12 rows in view has
        // a region 100x12, which differs from its size.
        const QRect seen = w->visibleRegion().boundingRect();
        return seen.size() != w->size();
    }

    // The order of the tests matters. Page width comes first because it needs no pixels, so a
    // scroll area partly out of view is still measured. Picture room comes before the enabled
    // test, so disabled tool buttons and the tab bar's arrows are measured too.
    void walk()
    {
        const QList<QWidget*> all = window->findChildren<QWidget*>();
        for (QWidget* w : all) {
            if (w->isWindow() || w->window() != window || !w->isVisible() || w->size().isEmpty())
                continue;
            if (auto* area = qobject_cast<QScrollArea*>(w))
                scrolled(area);
            // Only what is on screen can be read off the window's picture.
            if (inScrolledOutPart(w))
                continue;
            auto* b = qobject_cast<QAbstractButton*>(w);
            if (auto* tool = qobject_cast<QToolButton*>(w); tool && wordless(tool))
                pictureRoom(tool);
            // The tab bar's scroll arrows and a combo box's parts are the toolkit's own.
            const bool own = b && (qobject_cast<QTabBar*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget()));
            if (!w->isEnabled()) {
                if (showsWords(w) && !(own))
                    disabled(w);
                // A disabled control gets no checked-state or picture test; the walk goes on to
                // the next widget.
                continue;
            }
            if (!b || own)
                continue;
            if (b->isCheckable())
                checkable(b);
            // Not an alternative to the test above: a checkable button with just an icon goes
            // through both.
            if (wordless(b))
                picture(b);
        }
    }
};

// A paint device that keeps only the font sizes of the texts painted on it.
class TextSizeRecorder : public QPaintDevice {
public:
    explicit TextSizeRecorder(QSize size) : m_size(size) {}
    // Qt asks for the engine through a const method but paints with it, which is why the member is
    // mutable.
    QPaintEngine* paintEngine() const override { return &m_engine; }
    QList<int> sizes() const { return m_engine.sizes; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            // A fixed resolution turns point sizes into the same pixels on any screen: 9 points
            // are 9 * 96 / 72 = 12 pixels.
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt reads this metric as a fixed-point number, so the scale factor itself stands for
            // a ratio of 1.
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    struct Engine : QPaintEngine {
        mutable QList<int> sizes;
        // A false here would leave the painter inactive, and no text would reach drawTextItem.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        // The defaults of the two call each other; nothing but texts is kept.
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override
        {
            // Blank texts are left out, as they have no letters to read. QFontInfo reports the
            // font in use, so a size set in points still comes out in pixels.
            if (!item.text().trimmed().isEmpty())
                sizes << QFontInfo(item.font()).pixelSize();
        }
        Type type() const override { return User; }
    };
    QSize m_size;
    mutable Engine m_engine;
};

} // namespace

// Renders the widget into the recorder and returns one entry for each text item painted, smallest
// first, with repeats kept. The list is empty when no text was painted.
QList<int> paintedTextSizes(QWidget* widget)
{
    TextSizeRecorder recorder(widget->size());
    widget->render(&recorder);
    QList<int> sizes = recorder.sizes();
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

QStringList smallTextProblems(QWidget* window)
{
    QStringList problems;
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
        // A view without a model or without rows is skipped.
        if (!view->isVisible() || view->window() != window || !view->model() || view->model()->rowCount() == 0)
            continue;
        // Rendering the viewport covers the items now in view. Table headers are item views
        // themselves, so findChildren brings them up separately.
        const QList<int> sizes = paintedTextSizes(view->viewport());
        // The list is sorted, so its first entry decides: 6 pixels is reported, 7 passes.
        if (!sizes.isEmpty() && sizes.constFirst() < kSmallestText)
            problems << QStringLiteral("%1 (%2): draws text %3 px high, under %4 px")
                            .arg(widgetPath(view, window), QLatin1String(view->metaObject()->className()))
                            .arg(sizes.constFirst())
                            .arg(kSmallestText);
    }
    return problems;
}

// Gives the third highest contrast between pixels at the same place, so one or two stray pixels
// cannot make two looks count as different. Differing pixels at 5.0, 4.0 and 3.2 give 3.2; with
// only two differing pixels the result stays 1. Pictures that are null or of unequal size also
// give 1, meaning no difference.
double stateContrast(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    std::array<double, 3> most{1.0, 1.0, 1.0};
    for (int y = 0; y < a.height(); ++y) {
        // Reading whole rows as QRgb needs 32-bit pixels, so callers must pass converted images,
        // as grabArea returns them.
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (left[x] == right[x])
                continue;
            const double ratio = contrastRatio(QColor(left[x]), QColor(right[x]));
            // Replaces the lowest of the three and sorts them downwards again: 3 coming to 5, 2, 1
            // gives 5, 3, 2.
            if (ratio > most[2]) {
                most[2] = ratio;
                std::sort(most.begin(), most.end(), std::greater<>());
            }
        }
    }
    return most[2];
}

QStringList pictureRoomProblems(QWidget* root)
{
    // The root may be a single panel; its window is passed on so that paths in the report start
    // from there.
    StateChecker checker{root->window(), {}};
    for (QToolButton* b : root->findChildren<QToolButton*>())
        if (b->isVisible() && wordless(b))
            checker.pictureRoom(b);
    return checker.problems;
}

QStringList controlStateProblems(QWidget* window)
{
    // The window must be shown, since walk() passes over widgets that are not visible and a hidden
    // window would give an empty list.
    StateChecker checker{window, {}};
    checker.walk();
    return checker.problems;
}

} // namespace kelmar::test
