#include "runtime/windowfit.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace kelmar {
namespace {

class GrowOnShow : public QObject {
public:
    explicit GrowOnShow(QWidget* window) : QObject(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        auto* window = static_cast<QWidget*>(watched);
        if (type == QEvent::Show || (type == QEvent::LayoutRequest && window->isVisible()))
            growToContents(window);
        return false;
    }
};

} // namespace

void growToContents(QWidget* window)
{
    if (!window)
        return;
    window->ensurePolished();
    if (QLayout* layout = window->layout())
        layout->activate();
    // A style sheet's min-height turns into a fixed minimum below what larger words need, so only
    // the height the layout asks for is sure to hold every control whole.
    QSize size = window->size().expandedTo(window->minimumSizeHint());
    size.setHeight(std::max(size.height(), window->sizeHint().height()));
    if (window->hasHeightForWidth())
        size.setHeight(std::max(size.height(), window->heightForWidth(size.width())));
    size = size.boundedTo(window->maximumSize());
    if (size != window->size())
        window->resize(size);
}

void growToContentsWhenShown(QWidget* window)
{
    if (window)
        window->installEventFilter(new GrowOnShow(window));
}

} // namespace kelmar
