/*
 * Sets up the screen that windows are laid out on and checks that windows make good use of it.
 * useTextFitScreen turns the size from the environment into a configuration file and points the
 * offscreen platform at it, which has an effect only before the application object is created. The
 * two checks run later, on windows already laid out, and compare geometry without looking at
 * pixels.
 */
#include "support/textfitscreen.h"

#include "support/textfit.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLayout>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>

#include <unistd.h>

namespace kelmar::test {

QSize textFitScreenSize()
{
    // Each side takes three to five digits: "1366x768" gives 1366 by 768, while "80x600", or an
    // unset variable, gives an invalid size, which counts as empty.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{3,5})x(\\d{3,5})$"));
    const QRegularExpressionMatch match = pattern.match(qEnvironmentVariable("KELMAR_TEXTFIT_SCREEN"));
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

void useTextFitScreen()
{
    const QSize size = textFitScreenSize();
    // The platform must be exactly "offscreen", so a real display is left alone and a second call,
    // which finds the configfile suffix, does nothing.
    if (size.isEmpty() || qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen"))
        return;
    // The platform reads its screens from a file named on its command line.
    const QString path = QDir::temp().filePath(QStringLiteral("kelmar-textfit-screen-%1.json").arg(::getpid()));
    // The process id in the name keeps test programs running side by side from overwriting each
    // other's screen.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QStringLiteral("{\"screens\": [{\"name\": \"textfit\", \"x\": 0, \"y\": 0, \"width\": %1, \"height\": %2, "
                              "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                   .arg(size.width())
                   .arg(size.height())
                   .toUtf8());
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(path));
}

QStringList windowPlacementProblems(QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen)
        return {QStringLiteral("%1: on no screen").arg(window->objectName())};
    const QRect available = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // What the window's frame adds around its contents; minimum sizes do not include it, so it is
    // taken off the screen below.
    const QSize margins = frame.size() - window->size();
    QStringList problems;
    const auto rect = [](const QRect& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    if (!available.contains(frame))
        problems << QStringLiteral("%1: lies at %2, outside the screen's %3").arg(window->objectName(), rect(frame), rect(available));
    // What the layout holds the window at (a window manager keeps it at least this large).
    QSize least = window->minimumSize();
    if (QLayout* layout = window->layout(); layout && layout->sizeConstraint() != QLayout::SetNoConstraint)
        least = least.expandedTo(layout->totalMinimumSize());
    // With 800x600 available and a frame that adds 2x30, the contents may need at most 798x570.
    const QSize room = available.size() - margins;
    if (least.width() > room.width() || least.height() > room.height())
        problems << QStringLiteral("%1: needs at least %2x%3, the screen holds %4x%5")
                        .arg(window->objectName())
                        .arg(least.width())
                        .arg(least.height())
                        .arg(room.width())
                        .arg(room.height());
    return problems;
}

QStringList contentScrollProblems(QScrollArea* area)
{
    QWidget* content = area ? area->widget() : nullptr;
    // The scroll bar's maximum is the number of pixels that do not fit, so zero means that nothing
    // is hidden.
    const int hidden = area ? area->verticalScrollBar()->maximum() : 0;
    if (!content || hidden <= 0)
        return {};
    const int view = area->viewport()->height();
    int least = content->minimumSizeHint().expandedTo(content->minimumSize()).height();
    // Wrapped text needs more height the narrower it gets, so the plain minimum can be too low;
    // the layout is asked for the height at the present width.
    if (QLayout* layout = content->layout(); layout && layout->hasHeightForWidth())
        least = std::max(least, layout->totalMinimumHeightForWidth(content->width()));
    // Scrolling is justified here, as the content cannot shrink to the view. With a view of 500, a
    // least height of 520 passes and 480 is reported.
    if (least > view)
        return {};
    return {QStringLiteral("%1: hides %2 px below its view of %3 px, though what it holds fits in %4 px")
                .arg(area->objectName())
                .arg(hidden)
                .arg(view)
                .arg(least)};
}

} // namespace kelmar::test
