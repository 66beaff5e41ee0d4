/*
 * Finds text in a window that is cut off, too faint, overlapped or out of bounds, judged on the
 * window as painted. textFitProblems() settles the layouts, takes one picture and lets Checker
 * walk the visible widgets, sending each to the check for its kind. Those checks ask the style for
 * the room a text gets, compare sizes in fits() and measure contrast in the picture in legible(),
 * and findings gather as lines of text. ScopedTextLook changes fonts, scale and skin for the whole
 * process, so it has to live until the check is done.
 */
#include "support/textfit.h"

#include "runtime/ui/controllerskins.h"
#include "runtime/uiscale.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kelmar::test {
namespace {

// The style options the widgets fill for themselves, reached as the style sees them.
struct PushButtonAccess : QPushButton {
    using QPushButton::initStyleOption;
};
struct CheckBoxAccess : QCheckBox {
    using QCheckBox::initStyleOption;
};
struct RadioButtonAccess : QRadioButton {
    using QRadioButton::initStyleOption;
};
struct LineEditAccess : QLineEdit {
    using QLineEdit::initStyleOption;
};

struct ComboBoxAccess : QComboBox {
    using QComboBox::initStyleOption;
};
struct TabBarAccess : QTabBar {
    using QTabBar::initStyleOption;
};
struct GroupBoxAccess : QGroupBox {
    using QGroupBox::initStyleOption;
};
struct SpinBoxAccess : QAbstractSpinBox {
    using QAbstractSpinBox::initStyleOption;
};

constexpr double kMinimumContrast = 4.5;
constexpr double kSignContrast = 3.0; // a picture or a sign: WCAG's ratio for graphics
// In pixels: a text that needs 81 passes in a room of 80, one that needs 82 is reported.
constexpr int kSlack = 1; // rounding of the style's rects

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. The lambda undoes the
// sRGB curve: a channel of 0x80 is 0.502 as stored but about 0.216 as light.
double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QString pathOf(const QWidget* widget, const QWidget* window)
{
    return widgetPath(widget, window);
}

// The rectangle the style leaves for the text, without the check mark, the radio dot or the frame.
// Other buttons, tool buttons among them, count their whole contents rectangle.
QRect buttonTextRect(QAbstractButton* b)
{
    QStyleOptionButton option;
    if (auto* check = qobject_cast<QCheckBox*>(b)) {
        static_cast<CheckBoxAccess*>(check)->initStyleOption(&option);
        return b->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, b);
    }
    if (auto* radio = qobject_cast<QRadioButton*>(b)) {
        static_cast<RadioButtonAccess*>(radio)->initStyleOption(&option);
        return b->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, b);
    }
    if (auto* push = qobject_cast<QPushButton*>(b)) {
        static_cast<PushButtonAccess*>(push)->initStyleOption(&option);
        return b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
    }
    return b->contentsRect();
}

// The edit field part of the box, so the drop-down arrow does not count as room for text.
QRect comboTextRect(QComboBox* c)
{
    QStyleOptionComboBox option;
    static_cast<ComboBoxAccess*>(c)->initStyleOption(&option);
    return c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
}

// Climbs the ancestors looking for the viewport of a scroll area. The walk starts at the parent,
// so a viewport itself is not taken for scrolled content unless a further scroll area surrounds
// it.
bool insideScrolledView(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* w = widget->parentWidget(); w && w != window; w = w->parentWidget())
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w)
            return true;
    return false;
}

// Searches nested layouts too. A null layout ends the loop at once, which covers items that are
// plain widgets or spacers.
bool layoutHolds(const QLayout* layout, const QWidget* widget)
{
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget || layoutHolds(item->layout(), widget))
            return true;
    }
    return false;
}

// Positions in window coordinates are used directly as pixels of shot, so the picture must have
// one pixel for each logical pixel. It is taken once before the walk, and the checks must not
// change the widgets.
struct Checker {
    QWidget* window;
    QImage shot;
    QStringList problems;

    void report(const QWidget* w, const QString& what)
    {
        problems << QStringLiteral("%1 (%2): %3").arg(pathOf(w, window), QLatin1String(w->metaObject()->className()), what);
    }
    QRect inWindow(const QWidget* w, const QRect& local) const
    {
        return QRect(w->mapTo(window, local.topLeft()), local.size());
    }
    // For a single line of text, whose height is taken from the widget's font.
    void fits(const QWidget* w, const QString& text, int width, const QRect& room)
    {
        fits(w, text, QSize(width, w->fontMetrics().height()), room);
    }
    void fits(const QWidget* w, const QString& text, QSize need, const QRect& room)
    {
        const int width = need.width();
        const int height = need.height();
        if (width > room.width() + kSlack || height > room.height() + kSlack)
            report(w, QStringLiteral("\"%1\" needs %2x%3, has %4x%5")
                          .arg(text)
                          .arg(width)
                          .arg(height)
                          .arg(room.width())
                          .arg(room.height()));
    }
    void legible(const QWidget* w, const QString& text, const QRect& local)
    {
        // WCAG asks nothing of an inactive control's text.
        if (!w->isEnabled())
            return;
        // Only what is on screen can be read off the window's picture (a scrolled page hides the rest).
        const QRect seen = local.intersected(w->visibleRegion().boundingRect());
        if (seen.width() < local.width() || seen.height() < local.height())
            return;
        const double ratio = pixelContrast(shot, inWindow(w, local));
        // The limit depends on the text: "Start" must reach 4.5, a sign such as "||" only 3.0.
        if (ratio < requiredContrast(text))
            report(w, QStringLiteral("\"%1\" contrast %2:1").arg(text).arg(ratio, 0, 'f', 2));
    }

    void label(QLabel* l)
    {
        const QString text = l->text();
        if (text.isEmpty() || !l->pixmap().isNull())
            return;
        // A negative indent means that none was set and counts as 0. A margin of 4 with an indent
        // of 10 takes 14 pixels from either side.
        const int inset = std::max(l->margin(), 0) + std::max(l->indent(), 0);
        const QRect room = l->contentsRect().adjusted(inset, 0, -inset, 0);
        // Plain metrics would measure the tags of rich text as words, so automatic labels are
        // sorted with the test QLabel itself relies on.
        const bool rich = l->textFormat() == Qt::RichText
            || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        if (rich || l->wordWrap()) {
            // Text that wraps answers a lack of width by growing taller, so height is what gets
            // compared.
            if (l->heightForWidth(l->width()) > l->height() + kSlack)
                report(l, QStringLiteral("\"%1\" needs %2 px of height, has %3")
                              .arg(text.left(40))
                              .arg(l->heightForWidth(l->width()))
                              .arg(l->height()));
        } else {
            // With this flag "&Open" is measured as "Open", and line breaks in the text add to the
            // height.
            const QSize need = l->fontMetrics().size(Qt::TextShowMnemonic, text);
            fits(l, text, need, room);
        }
        legible(l, text.left(40), l->contentsRect());
    }

    void button(QAbstractButton* b)
    {
        const QString text = b->text();
        if (text.isEmpty())
            return;
        const QRect room = buttonTextRect(b);
        // The ampersand marks the shortcut letter and takes no width of its own.
        int width = b->fontMetrics().horizontalAdvance(QString(text).remove(QLatin1Char('&')));
        // The icon shares the room with the text: one 16 pixels wide adds 20, the gap included.
        if (!b->icon().isNull())
            width += b->iconSize().width() + 4;
        fits(b, text, width, room);
        legible(b, text, room);
    }

    void combo(QComboBox* c)
    {
        // Judges the entry now shown; the other entries of the list are not measured.
        const QString text = c->currentText();
        if (text.isEmpty())
            return;
        const QRect room = comboTextRect(c);
        int width = c->fontMetrics().horizontalAdvance(text);
        if (!c->itemIcon(c->currentIndex()).isNull())
            width += c->iconSize().width() + 4;
        fits(c, text, width, room);
        legible(c, text, room);
    }

    void tabs(QTabBar* t)
    {
        for (int i = 0; i < t->count(); ++i) {
            if (!t->isTabVisible(i) || t->tabText(i).isEmpty())
                continue;
            QStyleOptionTab option;
            static_cast<TabBarAccess*>(t)->initStyleOption(&option, i);
            const QRect room = t->style()->subElementRect(QStyle::SE_TabBarTabText, &option, t);
            const QString text = t->tabText(i);
            fits(t, text, t->fontMetrics().horizontalAdvance(QString(text).remove(QLatin1Char('&'))), room);
            // The tab is shrunk by a pixel on each side first, so a style that lets it stick out
            // that far is not reported.
            if (!t->rect().contains(t->tabRect(i).adjusted(kSlack, kSlack, -kSlack, -kSlack)))
                report(t, QStringLiteral("tab \"%1\" lies outside the bar").arg(text));
            legible(t, text, room);
        }
    }

    void header(QHeaderView* h)
    {
        const QAbstractItemModel* model = h->model();
        if (!model)
            return;
        // The margin is lost at both ends: a section of 100 with a margin of 4 leaves 92 for the
        // text.
        const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
        for (int logical = 0; logical < h->count(); ++logical) {
            if (h->isSectionHidden(logical) || h->sectionSize(logical) == 0)
                continue;
            const QString text = model->headerData(logical, h->orientation(), Qt::DisplayRole).toString();
            if (text.isEmpty())
                continue;
            const int size = h->sectionSize(logical) - 2 * margin;
            int width = h->fontMetrics().horizontalAdvance(text);
            // The sort arrow stands beside the text and takes its own width and one more margin.
            if (h->isSortIndicatorShown() && h->sortIndicatorSection() == logical)
                width += h->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, h) + margin;
            // In a vertical header the section size is a height, which says nothing about the
            // width of the text.
            if (h->orientation() == Qt::Horizontal && width > size + kSlack)
                report(h, QStringLiteral("header \"%1\" needs %2, has %3").arg(text).arg(width).arg(size));
        }
    }

    void spin(QAbstractSpinBox* s)
    {
        // The box shows its value in a child line edit, prefix and suffix included, so text and
        // room are both read there.
        QLineEdit* edit = s->findChild<QLineEdit*>();
        if (!edit)
            return;
        const QString text = edit->text();
        if (text.isEmpty())
            return;
        // QLineEdit keeps two pixels free at each side of its text.
        const QRect room = edit->contentsRect().adjusted(2, 0, -2, 0);
        fits(s, text, edit->fontMetrics().horizontalAdvance(text), room);
        // Uses the edit, not the box, because the rectangle is in the edit's own coordinates.
        legible(edit, text, edit->contentsRect());
        stepButtons(s);
    }

    // Step buttons the box draws itself show their arrows: a sheet that styles the box and not its
    // buttons leaves two blank slivers.
    void stepButtons(QAbstractSpinBox* s)
    {
        if (s->buttonSymbols() == QAbstractSpinBox::NoButtons || !s->isEnabled())
            return;
        QStyleOptionSpinBox option;
        static_cast<SpinBoxAccess*>(s)->initStyleOption(&option);
        for (const auto& [control, name] : {std::pair{QStyle::SC_SpinBoxUp, "up"}, std::pair{QStyle::SC_SpinBoxDown, "down"}}) {
            const QRect button = s->style()->subControlRect(QStyle::CC_SpinBox, &option, control, s);
            const QRect seen = button.intersected(s->visibleRegion().boundingRect());
            // A button that is missing or partly hidden cannot be judged from the picture.
            if (button.isEmpty() || seen != button)
                continue;
            // A flat button without an arrow holds a single colour, which gives a ratio of 1.0 and
            // a report.
            const double ratio = pixelContrast(shot, inWindow(s, button));
            if (ratio < kSignContrast)
                report(s, QStringLiteral("its %1 button shows no arrow (%2:1)").arg(QLatin1String(name)).arg(ratio, 0, 'f', 2));
        }
    }

    // A field sized for a value of bounded length (a time, a count) shows all of it; a free text
    // longer than its field scrolls as the operator types.
    void field(QLineEdit* e)
    {
        // 32767 is QLineEdit's default limit, so reaching it means that no length was set. Edits
        // inside spin and combo boxes are measured by the checks of those boxes.
        if (e->maxLength() >= 32767 || qobject_cast<QAbstractSpinBox*>(e->parentWidget())
            || qobject_cast<QComboBox*>(e->parentWidget()))
            return;
        const QString text = e->text();
        if (text.isEmpty())
            return;
        QStyleOptionFrame option;
        static_cast<LineEditAccess*>(e)->initStyleOption(&option);
        // QLineEdit keeps two pixels free at each side of its text.
        const QRect room = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e).adjusted(2, 0, -2, 0);
        // A height of 0 always fits, which leaves the width as the one thing checked.
        fits(e, text, QSize(e->fontMetrics().horizontalAdvance(text), 0), room);
    }

    void groupTitle(QGroupBox* g)
    {
        if (g->title().isEmpty())
            return;
        QStyleOptionGroupBox option;
        static_cast<GroupBoxAccess*>(g)->initStyleOption(&option);
        const QRect room = g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
        const QString text = QString(g->title()).remove(QLatin1Char('&'));
        // The style clips the title to its label rectangle: it is cut only where both its advance and
        // its drawn ink pass it (the style's own measure may leave out the right bearing).
        const QFontMetrics metrics = g->fontMetrics();
        // right() is the last column with ink, hence the 1: an advance of 60 with ink up to column
        // 57 counts as 58.
        const int width = std::min(metrics.horizontalAdvance(text), metrics.boundingRect(text).right() + 1);
        if (width > room.width() + kSlack || room.right() > g->width())
            report(g, QStringLiteral("title \"%1\" needs %2, has %3").arg(text).arg(width).arg(room.width()));
    }

    void place(QWidget* w)
    {
        // Content of a scroll area may reach past the window, since scrolling brings it into view.
        if (insideScrolledView(w, window))
            return;
        const QRect r = inWindow(w, w->rect());
        if (!window->rect().adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(r))
            report(w, QStringLiteral("lies outside its window at %1,%2 %3x%4")
                          .arg(r.x())
                          .arg(r.y())
                          .arg(r.width())
                          .arg(r.height()));
    }

    // Compares only children that the parent's layout places, because a widget positioned by hand
    // may cover others on purpose.
    void siblings(QWidget* parent)
    {
        QList<QWidget*> laidOut;
        for (QObject* child : parent->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (w && !w->isWindow() && w->isVisible() && !w->size().isEmpty() && layoutHolds(parent->layout(), w))
                laidOut << w;
        }
        for (int i = 0; i < laidOut.size(); ++i)
            for (int j = i + 1; j < laidOut.size(); ++j) {
                // An overlap counts when it exceeds one pixel in both directions, so neighbours
                // that share a border line pass. The inner loop starts at i + 1, so a pair is
                // reported once, under its earlier child.
                const QRect both = laidOut[i]->geometry().intersected(laidOut[j]->geometry());
                if (both.width() > kSlack && both.height() > kSlack)
                    report(laidOut[i], QStringLiteral("overlaps %1").arg(pathOf(laidOut[j], window)));
            }
    }

    void walk()
    {
        const QList<QWidget*> all = window->findChildren<QWidget*>();
        for (QWidget* w : all) {
            // Dialogs and popups are children in the object tree but windows on screen, and have
            // no pixels in this picture.
            if (w->isWindow() || !w->isVisible() || w->size().isEmpty())
                continue;
            // Drops what lies inside such a child window, where the widgets themselves are not
            // windows.
            if (w->window() != window)
                continue;
            place(w);
            if (w->layout())
                siblings(w);
            if (auto* l = qobject_cast<QLabel*>(w))
                label(l);
            else if (auto* b = qobject_cast<QAbstractButton*>(w))
                button(b);
            else if (auto* c = qobject_cast<QComboBox*>(w))
                combo(c);
            else if (auto* t = qobject_cast<QTabBar*>(w))
                tabs(t);
            else if (auto* h = qobject_cast<QHeaderView*>(w))
                header(h);
            else if (auto* s = qobject_cast<QAbstractSpinBox*>(w))
                spin(s);
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                groupTitle(g);
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                field(e);
        }
        // findChildren() does not return the window itself, so the children of its own layout are
        // compared here.
        siblings(window);
    }
};

} // namespace

// The colour of the rect's edges, and the contrast of the pixel that stands out most from it.
double pixelContrast(const QImage& shot, const QRect& area)
{
    // An area too small to hold both a face and a sign on it gets 21, the highest ratio there is,
    // and so never counts as faint.
    const QRect r = area.intersected(shot.rect());
    if (r.width() < 2 || r.height() < 2)
        return 21.0;
    // A set, so the contrast is worked out once per colour and not once per pixel.
    QSet<QRgb> colours;
    // The background is read off the area's edges, where words seldom reach: inside, the strokes of
    // a sign such as "||" on a gradient face can be the commonest colour of all. Of the edges, the
    // middle one in brightness: on a flat face it is the face, on a gradient the face behind the
    // middle of the sign, where the commonest one is a tie between its two ends.
    std::vector<QRgb> edges;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb pixel = shot.pixel(x, y) | 0xFF000000u;
            colours.insert(pixel);
            if (y == r.top() || y == r.bottom() || x == r.left() || x == r.right())
                edges.push_back(pixel);
        }
    // Sorted by brightness; the raw value breaks ties between colours equally bright, so the
    // middle one does not depend on the order of the pixels.
    std::sort(edges.begin(), edges.end(), [](QRgb a, QRgb b) {
        const double la = luminance(QColor(a));
        const double lb = luminance(QColor(b));
        return la != lb ? la < lb : a < b;
    });
    // An area of 40x20 has 116 edge pixels, and entry 58 of the sorted list is taken.
    const QColor background(edges[edges.size() / 2]);
    // The strongest pixel decides, so the paler pixels that smooth the edges of letters do not
    // lower the result.
    double best = 1.0;
    for (const QRgb colour : colours)
        best = std::max(best, contrastRatio(background, QColor(colour)));
    return best;
}

// One letter or digit makes it a text for reading. Blank text gets the stricter limit as well,
// leaving the lower one to signs alone.
double requiredContrast(const QString& text)
{
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            return kMinimumContrast;
    return text.trimmed().isEmpty() ? kMinimumContrast : kSignContrast;
}

// The order of the colours does not matter. Black on white gives 1.05 / 0.05 = 21; a grey of 0x80
// on white gives about 1.05 / 0.266 = 3.9, enough for a sign but not for words.
double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ScopedTextLook::ScopedTextLook(const QString& skin, double scale, int textSizeLevel)
    : m_font(QApplication::font()), m_palette(QApplication::palette()), m_styleSheet(qApp->styleSheet())
{
    // Level and scale are set before the font, because the factors read back below depend on them.
    setTextSizeLevel(textSizeLevel);
    setUiScale(scale);
    QFont font = m_font;
    // A font defined in pixels reports a point size of -1, and is then scaled by its pixel size
    // instead.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * uiScale() * textScaleFactor());
    else
        font.setPixelSize(scaledFontPixels(font.pixelSize()));
    QApplication::setFont(font);
    m_applied = applyControllerSkin(*qApp, skin);
}

// Takes the look from the current data row, so it works only in a test function whose data
// function called addTextLookRows(). Column names and types must match in both places.
ScopedTextLook::ScopedTextLook()
    : ScopedTextLook(*static_cast<QString*>(QTest::qData("skin", qMetaTypeId<QString>())),
                     *static_cast<double*>(QTest::qData("scale", qMetaTypeId<double>())),
                     *static_cast<int*>(QTest::qData("textSize", qMetaTypeId<int>())))
{
}

// Gives six rows for each skin: two scales times three text sizes.
void addTextLookRows()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("textSize");
    for (const ControllerSkin& skin : controllerSkins())
        for (const double scale : {1.0, 0.8})
            for (int textSize = 0; textSize < 3; ++textSize)
                QTest::addRow("%s %.1f text %d", qPrintable(skin.key), scale, textSize) << skin.key << scale << textSize;
}

// Font, palette and sheet return to what the constructor saved, but text size and scale go to
// fixed values. Two looks must therefore not be nested: the end of the inner one would undo the
// scale of the outer.
ScopedTextLook::~ScopedTextLook()
{
    setTextSizeLevel(0);
    setUiScale(1.0);
    qApp->setStyleSheet(m_styleSheet);
    QApplication::setPalette(m_palette);
    QApplication::setFont(m_font);
}

// Runs from just below the window down to the widget, with the class name standing in where no
// object name is set. The window itself gives an empty path.
QString widgetPath(const QWidget* widget, const QWidget* window)
{
    QStringList parts;
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget())
        parts.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    return parts.join(QLatin1Char('/'));
}

// The result is in the widget's own coordinates. It is empty for a widget without text, a label
// showing a picture and the kinds not handled here.
QRect shownTextRect(QWidget* widget)
{
    if (auto* l = qobject_cast<QLabel*>(widget))
        return l->text().isEmpty() || !l->pixmap().isNull() ? QRect() : l->contentsRect();
    if (auto* b = qobject_cast<QAbstractButton*>(widget))
        return b->text().isEmpty() ? QRect() : buttonTextRect(b);
    if (auto* c = qobject_cast<QComboBox*>(widget))
        return c->currentText().isEmpty() ? QRect() : comboTextRect(c);
    if (auto* s = qobject_cast<QAbstractSpinBox*>(widget)) {
        QLineEdit* edit = s->findChild<QLineEdit*>();
        if (!edit || edit->text().isEmpty())
            return QRect();
        // The edit sits somewhere inside the box, so its corner is moved into the box's
        // coordinates.
        return QRect(edit->mapTo(s, edit->contentsRect().topLeft()), edit->contentsRect().size());
    }
    return QRect();
}

// The window has to be shown first: in a hidden one no child counts as visible, the walk skips
// them and the list comes back empty as if nothing were wrong.
QStringList textFitProblems(QWidget* window)
{
    // Measure the window as it is painted: a text set just before the call has its layout pass
    // still queued, and each pass may queue one for the layout above it.
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Widgets are measured after the grab, so picture and geometry describe the same settled
    // layout.
    Checker checker{window, window->grab().toImage().convertToFormat(QImage::Format_RGB32), {}};
    checker.walk();
    return checker.problems;
}

} // namespace kelmar::test
