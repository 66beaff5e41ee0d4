#include "runtime/ui/windowfit.h"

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
    // the height the layout asks for (at this width, for wrapped words) holds every control whole.
    QSize size = window->size().expandedTo(window->minimumSizeHint());
    const int wanted = window->hasHeightForWidth() ? window->heightForWidth(size.width()) : window->sizeHint().height();
    size.setHeight(std::max(size.height(), wanted));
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
