// The slide and slide-show members of the office model.

#include "presentation/officeuno.h"

#include <QDir>

#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/document/XExporter.hpp>
#include <com/sun/star/document/XFilter.hpp>
#include <com/sun/star/drawing/GraphicExportFilter.hpp>
#include <com/sun/star/drawing/XDrawPage.hpp>
#include <com/sun/star/drawing/XShape.hpp>
#include <com/sun/star/drawing/XShapeDescriptor.hpp>
#include <com/sun/star/drawing/XShapes.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/presentation/XPresentation2.hpp>
#include <com/sun/star/presentation/XPresentationSupplier.hpp>
#include <com/sun/star/presentation/XSlideShowController.hpp>
#include <com/sun/star/presentation/XSlideShowListener.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelmar::platform::office {

using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

// The longest time Run polls for a running show before it gives up with an error.
constexpr int kShowStartWaitMs = 15000;

// PowerPoint's shape types, which the online-video check reads.
constexpr std::int32_t kShapeGroup = 6;
constexpr std::int32_t kShapeMedia = 16;
constexpr std::int32_t kShapeOnlineVideo = 26;
constexpr std::int32_t kShapeOther = 1;

// An empty address counts as local, as do file and package addresses in upper or lower case. Any
// other scheme, such as "https:", makes the shape an online video.
bool isLocalMediaUrl(const QString& url)
{
    return url.isEmpty() || url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("vnd.sun.star.Package:"), Qt::CaseInsensitive);
}

// Declared ahead because a shape and a shape collection build each other: a group's items are
// again a collection of shapes.
AutomationPtr makeShapes(const Reference<css::drawing::XShapes>& shapes);

// Nothing is read from the shape here. The lambdas hold a reference to it and ask the office on
// each access, so a type or media address that changes later shows up in the next read.
AutomationPtr makeShape(const Reference<css::drawing::XShape>& shape)
{
    auto object = std::make_shared<UnoMemberObject>();
    object->property(QStringLiteral("Type"), [shape] {
        const Reference<css::lang::XServiceInfo> info(shape, UNO_QUERY_THROW);
        if (info->supportsService(OUString("com.sun.star.drawing.GroupShape")))
            return ComVariant(kShapeGroup);
        if (info->supportsService(OUString("com.sun.star.drawing.MediaShape")) ||
            info->supportsService(OUString("com.sun.star.presentation.MediaShape"))) {
            const Reference<css::beans::XPropertySet> properties(shape, UNO_QUERY_THROW);
            // The extraction leaves the string empty when the property holds no string, and an
            // empty address is then reported as ordinary media rather than online video.
            OUString url;
            properties->getPropertyValue(OUString("MediaURL")) >>= url;
            return ComVariant(isLocalMediaUrl(toQ(url)) ? kShapeMedia : kShapeOnlineVideo);
        }
        return ComVariant(kShapeOther);
    });
    // The nested collection is built only when it is read, so a caller walks groups level by
    // level. A shape that is not a container fails in the throwing query, so Type should be
    // checked for a group first.
    object->property(QStringLiteral("GroupItems"), [shape] {
        return ComVariant(makeShapes(Reference<css::drawing::XShapes>(shape, UNO_QUERY_THROW)));
    });
    return object;
}

// Wraps a UNO shape container, which may be a whole slide or a single group, as a collection with
// a live count.
AutomationPtr makeShapes(const Reference<css::drawing::XShapes>& shapes)
{
    auto object = std::make_shared<UnoMemberObject>();
    object->property(QStringLiteral("Count"), [shapes] { return ComVariant(std::int32_t(shapes->getCount())); });
    object->define(QStringLiteral("Item"), [shapes](std::uint16_t, const std::vector<ComVariant>& args) {
        const int index = toInt32(argumentAt(args, 0));
        // Callers count from 1 while UNO counts from 0. With three shapes, 1 to 3 are accepted and
        // 3 reads UNO index 2; 0 and 4 throw.
        if (index < 1 || index > shapes->getCount())
            throw std::runtime_error("The shape index is out of range.");
        Reference<css::drawing::XShape> shape;
        shapes->getByIndex(index - 1) >>= shape;
        return ComVariant(makeShape(shape));
    });
    return object;
}

// Takes the slide page itself, because the transition's values are properties of the page and
// there is no separate transition object in UNO.
AutomationPtr makeTransition(const Reference<css::uno::XInterface>& page)
{
    auto object = std::make_shared<UnoMemberObject>();
    object->property(QStringLiteral("Duration"), [page] {
        const Reference<css::beans::XPropertySet> properties(page, UNO_QUERY_THROW);
        double seconds = 0;
        // A value that cannot be read as a double throws, so a caller can tell a missing duration
        // from a real duration of 0 seconds.
        if (!(properties->getPropertyValue(OUString("TransitionDuration")) >>= seconds))
            throw std::runtime_error("The slide has no transition duration.");
        return ComVariant::ofDouble(seconds);
    });
    return object;
}

// Tells a transition under way from a settled slide: Impress says when one starts and ends.
class ShowListener : public cppu::WeakImplHelper1<css::presentation::XSlideShowListener> {
public:
    // Atomic because the listener's calls can arrive on a thread other than the one that asks the
    // view for its position.
    std::atomic<bool> inTransition{false};

    void SAL_CALL paused() override {}
    void SAL_CALL resumed() override {}
    void SAL_CALL slideTransitionStarted() override { inTransition.store(true); }
    void SAL_CALL slideTransitionEnded() override { inTransition.store(false); }
    // A slide without a transition effect reports its start only; its animations ending (at once
    // when it has none) or beginning closes the transition as well.
    void SAL_CALL slideAnimationsEnded() override { inTransition.store(false); }
    void SAL_CALL slideEnded(sal_Bool) override {}
    void SAL_CALL hyperLinkClicked(const OUString&) override {}
    void SAL_CALL beginEvent(const Reference<css::animations::XAnimationNode>&) override { inTransition.store(false); }
    void SAL_CALL endEvent(const Reference<css::animations::XAnimationNode>&) override {}
    void SAL_CALL repeat(const Reference<css::animations::XAnimationNode>&, sal_Int32) override {}
    void SAL_CALL disposing(const css::lang::EventObject&) override {}
};

// Builds the control object of a running show. Its lambdas share the controller and the listener,
// so both stay alive as long as the view does, and the position can be answered from the
// listener's flag without asking the office during a transition.
AutomationPtr makeView(const std::shared_ptr<OfficeInstance>& office,
                       const Reference<css::presentation::XPresentation2>& show,
                       const Reference<css::presentation::XSlideShowController>& controller,
                       const rtl::Reference<ShowListener>& listener)
{
    auto object = std::make_shared<UnoMemberObject>();
    // Position 0 means that a transition is still under way. Otherwise the controller's index,
    // which starts at 0, is raised by one: index 4 is reported as position 5. Code that waits for
    // a slide can therefore poll until it sees a value other than 0.
    object->property(QStringLiteral("CurrentShowPosition"), [controller, listener] {
        if (listener->inTransition.load())
            return ComVariant(std::int32_t(0));
        return ComVariant(std::int32_t(controller->getCurrentSlideIndex() + 1));
    });
    // One member serves both reading and writing, told apart by the put flag. Writing 2 pauses the
    // show and any other value resumes it; reading gives 2 for a paused show and 1 otherwise.
    object->define(QStringLiteral("State"), [controller](std::uint16_t flags, const std::vector<ComVariant>& args) {
        if (flags & DispatchPropertyPut) {
            if (toInt32(argumentAt(args, 0)) == 2)
                controller->pause();
            else
                controller->resume();
            return ComVariant();
        }
        return ComVariant(std::int32_t(controller->isPaused() ? 2 : 1));
    });
    // A new slide object is made on each read, for the page that is current at that moment. One
    // obtained earlier keeps pointing at its own page after the show has moved on.
    object->property(QStringLiteral("Slide"), [office, controller] {
        return ComVariant(makeSlide(office, controller->getCurrentSlide()));
    });
    // Impress tells no click index or count of a slide's animations.
    object->define(QStringLiteral("GetClickIndex"),
                   [](std::uint16_t, const std::vector<ComVariant>&) { return ComVariant(std::int32_t(0)); });
    object->define(QStringLiteral("GetClickCount"),
                   [](std::uint16_t, const std::vector<ComVariant>&) { return ComVariant(std::int32_t(0)); });
    // Moves by whole slides rather than by single animation effects; Previous does the same in the
    // other direction.
    object->define(QStringLiteral("Next"), [controller](std::uint16_t, const std::vector<ComVariant>&) {
        controller->gotoNextSlide();
        return ComVariant();
    });
    object->define(QStringLiteral("Previous"), [controller](std::uint16_t, const std::vector<ComVariant>&) {
        controller->gotoPreviousSlide();
        return ComVariant();
    });
    // The listener is taken off before the show ends, while the controller can still be expected
    // to answer. A failure there is swallowed, because it must not keep the show from being ended.
    object->define(QStringLiteral("Exit"), [show, controller, listener](std::uint16_t, const std::vector<ComVariant>&) {
        try {
            controller->removeSlideShowListener(Reference<css::presentation::XSlideShowListener>(listener.get()));
        } catch (const css::uno::Exception&) {
        }
        show->end();
        return ComVariant();
    });
    // Accepted so that callers can read, set or call it without an error; it has no effect on the
    // show.
    object->define(QStringLiteral("AcceleratorsEnabled"),
                   [](std::uint16_t, const std::vector<ComVariant>&) { return ComVariant(); });
    return object;
}

// Joins a controller that already runs to the object model. The listener is registered before the
// view is built, and the view's lambdas then share that same listener, so its flag and the
// reported position belong to one show.
AutomationPtr makeSlideShowWindow(const std::shared_ptr<OfficeInstance>& office,
                                  const Reference<css::presentation::XPresentation2>& show,
                                  const Reference<css::presentation::XSlideShowController>& controller)
{
    rtl::Reference<ShowListener> listener(new ShowListener);
    controller->addSlideShowListener(Reference<css::presentation::XSlideShowListener>(listener.get()));
    auto object = std::make_shared<UnoMemberObject>();
    // Built once and captured, so that each read of "View" hands out the same object and not one
    // with a listener of its own.
    const AutomationPtr view = makeView(office, show, controller, listener);
    object->property(QStringLiteral("View"), [view] { return ComVariant(view); });
    // The window is found on the office's display by its process and class.
    for (const char* geometry : {"Width", "Height", "Left", "Top"})
        object->define(QString::fromLatin1(geometry),
                       [](std::uint16_t, const std::vector<ComVariant>&) { return ComVariant(); });
    return object;
}

} // namespace

// The page is held as a plain XInterface and each member queries the interface it needs when it is
// called: a component for export, properties for the transition, a shape container for the shapes.
AutomationPtr makeSlide(const std::shared_ptr<OfficeInstance>& office, const Reference<css::uno::XInterface>& page)
{
    auto object = std::make_shared<UnoMemberObject>();
    // Reads the path from argument 0, the width from argument 2 and the height from argument 3.
    // Argument 1 is ignored, and the output is PNG whatever it says.
    object->define(QStringLiteral("Export"), [office, page](std::uint16_t, const std::vector<ComVariant>& args) {
        const QString path = QDir::fromNativeSeparators(argumentAt(args, 0).text());
        const int width = toInt32(argumentAt(args, 2));
        const int height = toInt32(argumentAt(args, 3));
        // The filter is created through the office's context, so it runs in the office and not in
        // this process. The office itself writes the file, which is why the path is passed on as a
        // file address.
        const Reference<css::drawing::XGraphicExportFilter> filter =
            css::drawing::GraphicExportFilter::create(office->context);
        // The source is this one page, not the document, which limits the export to a single
        // slide. It has to be set before filter() is called.
        filter->setSourceDocument(Reference<css::lang::XComponent>(page, UNO_QUERY_THROW));
        // The pixel size belongs to the PNG filter's own settings and travels as a nested sequence
        // under FilterData, while the address and filter name sit one level up in the descriptor.
        const css::uno::Sequence<css::beans::PropertyValue> data = properties({property("PixelWidth", css::uno::Any(sal_Int32(width))),
                                                           property("PixelHeight", css::uno::Any(sal_Int32(height)))});
        const css::uno::Sequence<css::beans::PropertyValue> descriptor = properties({property("URL", css::uno::Any(fileUrl(path))),
                                                                 property("FilterName", css::uno::Any(OUString("png"))),
                                                                 property("FilterData", css::uno::Any(data))});
        // The filter can report failure by returning false instead of throwing, so the result is
        // turned into an error here; otherwise a missing image would pass as a finished export.
        if (!filter->filter(descriptor))
            throw std::runtime_error("The slide could not be exported.");
        return ComVariant();
    });
    object->property(QStringLiteral("SlideShowTransition"), [page] { return ComVariant(makeTransition(page)); });
    object->property(QStringLiteral("Shapes"), [page] {
        return ComVariant(makeShapes(Reference<css::drawing::XShapes>(page, UNO_QUERY_THROW)));
    });
    return object;
}

// Builds the object from which a show is started. It keeps the document and looks up the
// presentation only in Run, so each run works with the document's state at that time.
AutomationPtr makeSlideShowSettings(const std::shared_ptr<OfficeInstance>& office,
                                    const Reference<css::uno::XInterface>& document)
{
    auto object = std::make_shared<UnoMemberObject>();
    // Reading or writing these succeeds with an empty value and stores nothing. Run sets the
    // show's properties itself, so a value written here does not change how the show looks.
    for (const char* setting : {"RangeType", "ShowType", "ShowPresenterView", "ShowScrollbar", "ShowMediaControls"})
        object->define(QString::fromLatin1(setting),
                       [](std::uint16_t, const std::vector<ComVariant>&) { return ComVariant(); });
    object->define(QStringLiteral("Run"), [office, document](std::uint16_t, const std::vector<ComVariant>&) {
        // A show of a document without a window ends the office: the document's window comes up first,
        // on the office's own display, which no operator sees.
        const Reference<css::frame::XModel> model(document, UNO_QUERY_THROW);
        // The controller and the frame may each be missing; the step is then skipped and the show
        // is started all the same.
        if (const Reference<css::frame::XController> view = model->getCurrentController(); view.is())
            if (const Reference<css::frame::XFrame> frame = view->getFrame(); frame.is())
                frame->getContainerWindow()->setVisible(true);
        const Reference<css::presentation::XPresentationSupplier> supplier(document, UNO_QUERY_THROW);
        const Reference<css::presentation::XPresentation2> show(supplier->getPresentation(), UNO_QUERY_THROW);
        // These properties belong to the document's presentation object and are written before
        // start(), so that the new show begins with them.
        const Reference<css::beans::XPropertySet> settings(show, UNO_QUERY_THROW);
        settings->setPropertyValue(OUString("IsFullScreen"), css::uno::Any(true));
        settings->setPropertyValue(OUString("IsAlwaysOnTop"), css::uno::Any(false));
        settings->setPropertyValue(OUString("IsMouseVisible"), css::uno::Any(false));
        settings->setPropertyValue(OUString("IsEndless"), css::uno::Any(false));
        settings->setPropertyValue(OUString("StartWithNavigator"), css::uno::Any(false));
        settings->setPropertyValue(OUString("IsAutomatic"), css::uno::Any(false));
        settings->setPropertyValue(OUString("AllowAnimations"), css::uno::Any(true));
        // The return of start() is not taken as proof that the show runs. The loop asks for the
        // controller every 20 ms and goes on only once it exists and says it is running; with a
        // limit of 15000 ms that is at most about 750 tries.
        show->start();
        // The steady clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShowStartWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const Reference<css::presentation::XSlideShowController> controller = show->getController();
            if (controller.is() && controller->isRunning())
                return ComVariant(makeSlideShowWindow(office, show, controller));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("The slide show did not start.");
    });
    return object;
}

// Counts running shows over all components open in this office. The connection's release code
// reads this count and asks the application to quit only when it is 0.
AutomationPtr makeSlideShowWindows(const std::shared_ptr<OfficeInstance>& office)
{
    auto object = std::make_shared<UnoMemberObject>();
    // Walks the desktop anew on each read, with no cached number. With two presentations open, one
    // of them showing, and a text document beside them, the result is 1.
    object->property(QStringLiteral("Count"), [office] {
        const Reference<css::container::XEnumeration> components =
            css::frame::Desktop::create(office->context)->getComponents()->createEnumeration();
        std::int32_t running = 0;
        while (components->hasMoreElements()) {
            Reference<css::presentation::XPresentationSupplier> supplier;
            components->nextElement() >>= supplier;
            // Components that are not presentations, such as a text document, leave the reference
            // empty and are passed over.
            if (!supplier.is())
                continue;
            // The plain query gives an empty reference where the throwing one would raise an
            // error, so one unsuitable component does not spoil the whole count.
            const Reference<css::presentation::XPresentation2> show(supplier->getPresentation(), UNO_QUERY);
            if (show.is() && show->isRunning())
                ++running;
        }
        return ComVariant(running);
    });
    return object;
}

} // namespace kelmar::platform::office
