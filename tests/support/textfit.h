#pragma once

// Checks that the words a window shows can be read: every visible text fits the rect the style
// gives it, no widget lies outside its window, no two laid-out siblings overlap, and text stands
// out from what is painted behind it by at least WCAG's 4.5:1.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QStringList>

class QImage;
class QRect;
class QWidget;

namespace kelmar::test {

// WCAG 2 contrast ratio of two colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// The contrast a shown text needs: 4.5:1 for words; a caption of signs alone ("||", ">|", "▲") is a
// picture drawn with a font, and a picture needs 3:1 (WCAG's rule for graphical objects).
double requiredContrast(const QString& text);

// The colour painted most often along the area's edges is the background; the contrast of the pixel that stands
// out most from it (21 for an area too small to judge).
double pixelContrast(const QImage& shot, const QRect& area);

// One line per fault, each naming the widget by its object name path; empty when all is legible.
// The window must be shown and laid out.
QStringList textFitProblems(QWidget* window);

// Where a label, button, combo box or spin box draws its words, in its own coordinates; empty for
// a widget that shows none.
QRect shownTextRect(QWidget* widget);

// "controllerWindow/editControlPanel/editGotoTargetLabel": a widget named by the path of object (or
// class) names from its window down.
QString widgetPath(const QWidget* widget, const QWidget* window);

// A skin, UI scale and text size applied as the program applies them at start-up, for the widgets
// built while it lasts; the application's font, palette, style sheet, scale and text size come back
// at its end.
class ScopedTextLook {
public:
    ScopedTextLook(const QString& skin, double scale, int textSizeLevel);
    // The look of the current row of a table that addTextLookRows() made.
    ScopedTextLook();
    ~ScopedTextLook();
    ScopedTextLook(const ScopedTextLook&) = delete;
    ScopedTextLook& operator=(const ScopedTextLook&) = delete;
    bool applied() const { return m_applied; }

private:
    QFont m_font;
    QPalette m_palette;
    QString m_styleSheet;
    bool m_applied = false;
};

// A data table of the looks a panel must stay legible in: each skin, at the UI scales of the
// screenshot sheets (1.0 and 0.8) and at every text size.
void addTextLookRows();

} // namespace kelmar::test
