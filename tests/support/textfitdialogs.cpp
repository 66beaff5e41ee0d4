/*
 * Reads the text out of text views and line edits, grabs the surface each paints on and has
 * pixelContrast judge the picture, so the verdict rests on painted pixels and not on palette
 * values. windowTextProblems puts these lines after those of textFitProblems. outOfViewProblem
 * takes no picture: it compares one widget's rectangle with the ancestors that can clip it. An
 * empty result means no fault was found.
 */
#include "support/textfitdialogs.h"

#include "support/textfit.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace kelmar::test {
namespace {

constexpr double kMinimumContrast = 4.5;

QString pathOf(const QWidget* widget, const QWidget* window)
{
    // Climbs from the widget and prepends, so the outermost name comes first; the window itself is
    // left out, and its own path is therefore empty.
    QStringList parts;
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget())
        parts.prepend(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    return parts.join(QLatin1Char('/'));
}

QString shownText(const QWidget* w)
{
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return plain->toPlainText();
    if (auto* rich = qobject_cast<const QTextEdit*>(w))
        return rich->toPlainText();
    // An edit that masks or hides its input returns no text, so the caller skips it and no
    // password reaches a report.
    if (auto* line = qobject_cast<const QLineEdit*>(w))
        return line->echoMode() == QLineEdit::Normal ? line->text() : QString();
    return QString();
}

} // namespace

QStringList textViewProblems(QWidget* window)
{
    QStringList problems;
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* w : all) {
        // findChildren also returns the contents of child dialogs; the window() test leaves those
        // to a check of their own window.
        if (!w->isVisible() || !w->isEnabled() || w->window() != window || w->size().isEmpty())
            continue;
        const QString text = shownText(w).trimmed();
        if (text.isEmpty())
            continue;
        // A spin box's or combo box's edit is the other checker's.
        if (qobject_cast<QLineEdit*>(w)
            && (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) || qobject_cast<QComboBox*>(w->parentWidget())))
            continue;
        // What the view paints: its viewport for the scrolled ones, the whole edit otherwise.
        QWidget* surface = w;
        // The viewport leaves out the frame and scroll bars, whose pixels could otherwise pass for
        // the background or for text.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
            surface = area->viewport();
        const QImage picture = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (picture.width() < 2 || picture.height() < 2)
            continue;
        const double ratio = pixelContrast(picture, picture.rect());
        if (ratio < kMinimumContrast)
            problems << QStringLiteral("%1 (%2): \"%3\" contrast %4:1")
                            .arg(pathOf(w, window), QLatin1String(w->metaObject()->className()),
                                 text.left(40).replace(QLatin1Char('\n'), QLatin1Char(' ')))
                            .arg(ratio, 0, 'f', 2);
    }
    return problems;
}

QStringList windowTextProblems(QWidget* window)
{
    return textFitProblems(window) + textViewProblems(window);
}

QString outOfViewProblem(const QWidget* widget)
{
    const QWidget* window = widget->window();
    if (!widget->isVisible())
        return QStringLiteral("%1 is not shown").arg(pathOf(widget, window));
    // Plain containers are passed over: the view of a scroll area and the window are the two kinds
    // of bounds tested. With nested scroll areas the innermost one that cuts the widget is
    // reported.
    for (const QWidget* w = widget->parentWidget(); w; w = w->parentWidget()) {
        const QWidget* clip = w;
        if (auto* area = qobject_cast<const QAbstractScrollArea*>(w))
            clip = area->viewport();
        else if (!w->isWindow())
            continue;
        // In the viewport's coordinates a scrolled-off widget gets a position outside it: at y 190
        // and 20 high it ends at 210, beyond a view 200 high.
        const QRect inClip(widget->mapTo(clip, QPoint(0, 0)), widget->size());
        if (!clip->rect().contains(inClip))
            return QStringLiteral("%1 lies at %2,%3 %4x%5 outside the %6x%7 view of %8")
                .arg(pathOf(widget, window))
                .arg(inClip.x())
                .arg(inClip.y())
                .arg(inClip.width())
                .arg(inClip.height())
                .arg(clip->width())
                .arg(clip->height())
                .arg(pathOf(w, window).isEmpty() ? QStringLiteral("its window") : pathOf(w, window));
        // Stops at the widget's own window, since a dialog's parent does not clip it.
        if (w->isWindow())
            break;
    }
    return QString();
}

} // namespace kelmar::test
