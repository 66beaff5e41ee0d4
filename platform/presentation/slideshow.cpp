/*
 * Runs a presentation as a live slide show in the office and keeps its state in a NativeSlideShow.
 * Preparing opens and checks the deck, starts the show, finds its window and moves it off the
 * screen for capture. After that, status queries read the position through a watch that detects
 * and tries to unblock stalled transitions, and steps refresh the status before moving. Closing
 * ends the show, closes the deck and resets the watch; it also runs before each preparation, after
 * a failed one and on destruction.
 */
#include "presentation/slideshow.h"

#include "presentation/officebackend.h"
#include "presentation/slideexport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtDebug>

#include <cmath>

namespace kelmar::platform {

namespace {

// Used when the slide's own transition duration cannot be read or is out of range.
constexpr int kTransitionFallbackMs = 8000;
// Extra time a stalled transition gets after the pause-and-resume attempt before it counts as
// failed.
constexpr int kRecoveryGraceMs = 2000;
constexpr int kClickAttempts = 5;
constexpr int kWindowSearchMs = 8000;
constexpr int kWindowSearchPauseMs = 50;
constexpr int kStateRunning = 1;
constexpr int kStatePaused = 2;
const char* const kTransitionFailure =
    "PowerPoint did not finish the slide transition. Switch OFF AIR and prepare the item again.";

// The test hook takes precedence over the real display. With neither, the window counts as gone.
bool windowStillExists(NativeSlideShow& show)
{
    if (show.windowExistsForTesting)
        return show.windowExistsForTesting();
    return show.display && show.display->exists(show.windowHandle);
}

} // namespace

// Failures of the Exit and Close calls are swallowed by the clean-up, so they do not escape from
// the destructor.
NativeSlideShow::~NativeSlideShow()
{
    closeNativeSlideShow(*this);
}

// Throws on the first online video. Groups are searched recursively, so a video nested several
// groups deep is found as well.
void checkShapeForOnlineVideo(const AutomationPtr& shape)
{
    const int type = toInt32(getDispatchProperty(shape, QStringLiteral("Type")));
    if (type == 26)
        throw std::runtime_error("Online video is unavailable in native PowerPoint mode");
    // Only this type is asked for GroupItems; other shapes need no further look.
    if (type != 6)
        return;
    const AutomationPtr items = toDispatch(getDispatchProperty(shape, QStringLiteral("GroupItems")));
    const int count = toInt32(getDispatchProperty(items, QStringLiteral("Count")));
    for (int k = 1; k <= count; ++k)
        checkShapeForOnlineVideo(toDispatch(callDispatchMethod(items, QStringLiteral("Item"), {ComVariant(std::int32_t(k))})));
}

// Looks at the shapes of every slide, counting from 1 as the office's collections do. Each
// property read is a separate call to the office, so large decks take noticeably longer.
void checkPresentationForOnlineVideo(const AutomationPtr& presentation)
{
    const AutomationPtr slides = toDispatch(getDispatchProperty(presentation, QStringLiteral("Slides")));
    const int count = toInt32(getDispatchProperty(slides, QStringLiteral("Count")));
    for (int i = 1; i <= count; ++i) {
        const AutomationPtr slide = toDispatch(callDispatchMethod(slides, QStringLiteral("Item"), {ComVariant(std::int32_t(i))}));
        const AutomationPtr shapes = toDispatch(getDispatchProperty(slide, QStringLiteral("Shapes")));
        const int shapeCount = toInt32(getDispatchProperty(shapes, QStringLiteral("Count")));
        for (int j = 1; j <= shapeCount; ++j)
            checkShapeForOnlineVideo(toDispatch(callDispatchMethod(shapes, QStringLiteral("Item"), {ComVariant(std::int32_t(j))})));
    }
}

// May be called repeatedly or on a show that never started, since null references are skipped. The
// show is ended before its presentation is closed, and a failure in one step does not prevent the
// next.
void closeNativeSlideShow(NativeSlideShow& show)
{
    // With a zero handle querySlideShowStatus reports the deck as inactive.
    show.windowHandle = 0;
    if (show.slideShowView) {
        try {
            withBusyRetry([&] { return callDispatchMethod(show.slideShowView, QStringLiteral("Exit")); });
        } catch (...) {
        }
    }
    show.slideShowView.reset();
    show.slideShowWindow.reset();
    if (show.presentation) {
        try {
            withBusyRetry([&] { return callDispatchMethod(show.presentation, QStringLiteral("Close")); });
        } catch (...) {
        }
        show.presentation.reset();
    }
    show.slideCount = 0;
    show.absolutePath.clear();
    // Clearing the status and the watch matters for reuse: a remembered transition failure would
    // otherwise make every query of the next deck throw.
    show.status = {};
    show.transitionWatchArmed = false;
    show.transitionRecoveryTried = false;
    show.resumePending = false;
    show.transitionFailure.clear();
    show.contentWidth = 1920;
    show.contentHeight = 1080;
}

// Returns true with the show running, or false with everything closed again and the reason in
// *error. The failure code is set only for automation failures; for others, such as a missing file
// or an online video, it stays 0.
bool prepareNativeSlideShow(NativeSlideShow& show, const AutomationPtr& application, const QString& path,
                            QString* error, HResult* failureCode)
{
    // A deck already held is given up first, even if the new file then proves unusable.
    closeNativeSlideShow(show);
    if (failureCode)
        *failureCode = 0;
    QElapsedTimer timer;
    timer.start();
    qint64 openMs = 0, validateMs = 0, runMs = 0, windowMs = 0;
    try {
        // Done before any call to the office, so a bad file costs no round trip.
        if (const QString reason = validatePowerPointFile(path); !reason.isEmpty())
            throw std::runtime_error(reason.toStdString());
        show.absolutePath = QFileInfo(path).absoluteFilePath();
        const AutomationPtr presentations = toDispatch(getDispatchProperty(application, QStringLiteral("Presentations")));
        show.presentation = toDispatch(withBusyRetry([&] {
            return callDispatchMethod(presentations, QStringLiteral("Open"),
                                      {ComVariant(QDir::toNativeSeparators(show.absolutePath)), ComVariant(std::int32_t(-1)),
                                       ComVariant(std::int32_t(0)), ComVariant(std::int32_t(0))});
        }));
        // The stage times are all measured from the start, and the log line subtracts neighbours:
        // 400 after opening and 650 after validation is reported as 250 for validation.
        openMs = timer.elapsed();
        const AutomationPtr slides = toDispatch(getDispatchProperty(show.presentation, QStringLiteral("Slides")));
        const int count = toInt32(getDispatchProperty(slides, QStringLiteral("Count")));
        if (count < 1)
            throw std::runtime_error("The presentation has no slides");
        show.slideCount = count;
        // The retry surrounds the whole scan, so a repeat starts again at the first slide. The
        // scan only reads, so repeating it changes nothing in the deck.
        withBusyRetry([&] {
            checkPresentationForOnlineVideo(show.presentation);
            return 0;
        });
        validateMs = timer.elapsed();
        float width = 16, height = 9;
        // Optional: without a readable page setup the show is sized from the values above.
        try {
            const AutomationPtr setup = toDispatch(getDispatchProperty(show.presentation, QStringLiteral("PageSetup")));
            width = toFloat(getDispatchProperty(setup, QStringLiteral("SlideWidth")));
            height = toFloat(getDispatchProperty(setup, QStringLiteral("SlideHeight")));
        } catch (const std::exception&) {
        }
        // The exporter's own fitting rule, so a live show and an exported slide ask for the same
        // size; a 4:3 deck gets 1440 x 1080.
        const QSize content = slideExportSize(width, height);
        show.contentWidth = content.width();
        show.contentHeight = content.height();

        std::uint32_t processId = 0;
        // The id stays 0 when the application does not tell it, and the window search is then made
        // with that 0.
        try {
            processId = std::uint32_t(toInt32(getDispatchProperty(application, QStringLiteral("ProcessId"))));
        } catch (const std::exception&) {
        }
        show.displayName = officeDisplayName(application);
        if (!show.windowExistsForTesting)
            show.display = std::make_unique<SlideShowDisplay>(show.displayName);
        // Must be taken before Run: the search below recognises the show's window by its absence
        // from this set.
        const std::set<SlideShowWindowId> before =
            show.display ? show.display->processWindows(processId) : std::set<SlideShowWindowId>{};

        // These settings have to be in place before Run starts the show. A failure to set the
        // first two aborts the preparation.
        const AutomationPtr settings = toDispatch(getDispatchProperty(show.presentation, QStringLiteral("SlideShowSettings")));
        setDispatchProperty(settings, QStringLiteral("RangeType"), ComVariant(std::int32_t(1)));
        setDispatchProperty(settings, QStringLiteral("ShowType"), ComVariant(std::int32_t(2)));
        // Each of these may be refused by the office, so each has its own try block and one
        // refusal does not skip the others.
        for (const char* name : {"ShowPresenterView", "ShowScrollbar", "ShowMediaControls"}) {
            try {
                setDispatchProperty(settings, QString::fromLatin1(name), ComVariant(std::int32_t(0)));
            } catch (const std::exception&) {
            }
        }
        show.slideShowWindow =
            toDispatch(withBusyRetry([&] { return callDispatchMethod(settings, QStringLiteral("Run")); }));
        runMs = timer.elapsed();
        show.slideShowView = toDispatch(getDispatchProperty(show.slideShowWindow, QStringLiteral("View")));
        try {
            setDispatchProperty(show.slideShowView, QStringLiteral("AcceleratorsEnabled"), ComVariant(std::int32_t(0)));
        } catch (const std::exception&) {
        }
        if (show.display) {
            // Found among the office's new windows by its class or title, then among all of them.
            const std::int64_t deadline = automationNowMs() + kWindowSearchMs;
            // Looks at least once, then every 50 ms for up to eight seconds, as the window can
            // appear some time after Run returns. New windows win over older ones, so a show left
            // from before is chosen only if nothing new matches.
            while (!show.windowHandle) {
                const std::set<SlideShowWindowId> now = show.display->processWindows(processId);
                for (SlideShowWindowId w : now)
                    if (!before.count(w) && show.display->isViewable(w) && show.display->isSlideShowWindow(w)) {
                        show.windowHandle = w;
                        break;
                    }
                if (!show.windowHandle)
                    for (SlideShowWindowId w : now)
                        if (show.display->isViewable(w) && show.display->isSlideShowWindow(w)) {
                            show.windowHandle = w;
                            break;
                        }
                if (show.windowHandle || automationNowMs() >= deadline)
                    break;
                pumpThreadMessages();
                automationSleepMs(kWindowSearchPauseMs);
            }
            if (!show.windowHandle)
                throw std::runtime_error("Could not find the PowerPoint slide-show window");
            // The office measures windows in points, and a pixel at 96 dpi is 0.75 points, so 1920
            // x 1080 is requested as 1440 x 810. The large negative position keeps the running
            // show away from the visible desktop.
            const std::pair<const char*, float> geometry[] = {{"Width", show.contentWidth * 0.75f},
                                                              {"Height", show.contentHeight * 0.75f},
                                                              {"Left", -32000.0f},
                                                              {"Top", -32000.0f}};
            for (const auto& [name, value] : geometry)
                setDispatchProperty(show.slideShowWindow, QString::fromLatin1(name), ComVariant(value));
            int w = 0, h = 0;
            // The real client size is read back because the window need not have taken the
            // requested one; capture must use what is there.
            if (!show.display->clientSize(show.windowHandle, &w, &h) || w < 1 || h < 1)
                throw std::runtime_error("Could not determine the PowerPoint capture size");
            // The show fills its window; the window's size is the picture's size.
            show.captureWidth = w;
            show.captureHeight = h;
        } else {
            // Without a display there is no real window, but the handle must not be 0 or the
            // status query would call the deck inactive.
            show.windowHandle = 1;
        }
        windowMs = timer.elapsed();
        // A provisional busy status, which stands if the first query below is refused because the
        // office is busy. Any other failure of that query fails the preparation.
        show.status = {};
        show.status.active = true;
        show.status.busy = true;
        show.status.slideCount = show.slideCount;
        try {
            show.status = querySlideShowStatus(show);
        } catch (const ComFailure& failure) {
            if (!isComCallBusy(failure))
                throw;
        }
        qInfo().noquote() << "PowerPoint native opened:" << show.absolutePath << "window class"
                          << (show.display ? show.display->windowClassName(show.windowHandle) : QString()) << "capture"
                          << show.captureWidth << show.captureHeight << "slide" << show.status.currentSlide << "/"
                          << show.slideCount << "busy" << show.status.busy;
        qInfo().noquote() << "PowerPoint native stages ms:" << show.absolutePath << "open" << openMs << "validate"
                          << validateMs - openMs << "run" << runMs - validateMs << "window" << windowMs - runMs
                          << "navigation" << timer.elapsed() - windowMs;
        return true;
    } catch (const ComFailure& failure) {
        if (failureCode)
            *failureCode = failure.hr;
        if (error)
            *error = failure.loggedForOperator("slide show");
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromUtf8(e.what());
    }
    // Both handlers end here, so a half-opened deck or a running show is not left behind.
    closeNativeSlideShow(show);
    return false;
}

// Returns the current slide position, or 0 while a transition is still running. It relies on being
// called again and again: one call arms a deadline, a later one pauses and resumes an overdue
// show, and a later one still gives up and throws.
int watchSlideTransition(NativeSlideShow& show)
{
    // A failure is final for this deck; each later call throws the same text until
    // closeNativeSlideShow clears it.
    if (!show.transitionFailure.isEmpty())
        throw std::runtime_error(show.transitionFailure.toStdString());
    // Set when an earlier recovery threw before the show was running again. Resuming comes first,
    // as the show could otherwise stay paused.
    if (show.resumePending) {
        setDispatchProperty(show.slideShowView, QStringLiteral("State"), ComVariant(std::int32_t(kStateRunning)));
        show.resumePending = false;
    }
    int position = toInt32(getDispatchProperty(show.slideShowView, QStringLiteral("CurrentShowPosition")));
    if (position == 0) {
        const std::int64_t now = automationNowMs();
        // The deadline is set once per transition; setting it on each poll would push it back for
        // ever.
        if (!show.transitionWatchArmed) {
            std::int64_t timeout = kTransitionFallbackMs;
            try {
                const AutomationPtr slide = toDispatch(getDispatchProperty(show.slideShowView, QStringLiteral("Slide")));
                const AutomationPtr transition = toDispatch(getDispatchProperty(slide, QStringLiteral("SlideShowTransition")));
                const double d = toFloat(getDispatchProperty(transition, QStringLiteral("Duration")));
                // The slide's duration in seconds plus two seconds of slack: 1.5 s gives 3500 ms.
                // Values that are negative, not finite or longer than a day keep the fallback.
                if (std::isfinite(d) && d >= 0 && d <= 86400)
                    timeout = std::int64_t(std::ceil(d * 1000.0 + 2000.0));
            } catch (const ComFailure&) {
            }
            show.transitionDeadline = now + timeout;
            show.transitionWatchArmed = true;
        }
        if (now < show.transitionDeadline)
            return 0;
        // Recovery is tried once per stall, and only on a show that says it is running. A show in
        // another state, or one still stuck after the grace time, fails.
        if (!show.transitionRecoveryTried &&
            toInt32(getDispatchProperty(show.slideShowView, QStringLiteral("State"))) == kStateRunning) {
            // Marked before the calls below, so that an exception in them does not lead to a
            // second recovery.
            show.transitionRecoveryTried = true;
            show.transitionDeadline = now + kRecoveryGraceMs;
            qWarning().noquote() << "PowerPoint transition stalled; recovering:" << show.absolutePath << "last slide"
                                 << show.status.currentSlide;
            // Raised before pausing and lowered only after the resume succeeded, so a failure in
            // between is made good by the next call.
            show.resumePending = true;
            setDispatchProperty(show.slideShowView, QStringLiteral("State"), ComVariant(std::int32_t(kStatePaused)));
            setDispatchProperty(show.slideShowView, QStringLiteral("State"), ComVariant(std::int32_t(kStateRunning)));
            show.resumePending = false;
            // May still be 0; the caller then sees a busy show until the grace time is over.
            position = toInt32(getDispatchProperty(show.slideShowView, QStringLiteral("CurrentShowPosition")));
        } else {
            show.transitionFailure = QString::fromLatin1(kTransitionFailure);
            qWarning().noquote() << show.transitionFailure << show.absolutePath;
            throw std::runtime_error(kTransitionFailure);
        }
    }
    if (position > 0) {
        if (show.transitionRecoveryTried)
            qInfo().noquote() << "PowerPoint transition recovered:" << show.absolutePath << "slide" << position << "/"
                              << show.slideCount;
        // The transition is over, so the next one gets its own deadline and its own recovery
        // attempt.
        show.transitionWatchArmed = false;
        show.transitionRecoveryTried = false;
    }
    return position;
}

// Works out the status without storing it in show.status, though the transition watch in the show
// does advance. A missing view or vanished window gives an inactive status instead of an error; a
// stalled transition throws.
PowerPointDeckStatus querySlideShowStatus(NativeSlideShow& show)
{
    PowerPointDeckStatus status;
    if (!show.slideShowView || !show.windowHandle || !windowStillExists(show))
        return status;
    status.active = true;
    status.currentSlide = watchSlideTransition(show);
    status.slideCount = show.slideCount;
    // During a transition the last known slide, clicks and directions are repeated with the busy
    // flag, so a display does not jump to slide 0.
    if (status.currentSlide == 0) {
        status.busy = true;
        status.currentSlide = show.status.currentSlide;
        status.clickIndex = show.status.clickIndex;
        status.clickCount = show.status.clickCount;
        status.canGoPrevious = show.status.canGoPrevious;
        status.canGoNext = show.status.canGoNext;
        return status;
    }
    // Both numbers are read anew on each try so that they belong together. After five tries, with
    // 50 ms between them, both become 0 and navigation goes by slide position alone.
    for (int attempt = 0;; ++attempt) {
        try {
            status.clickIndex = toInt32(callDispatchMethod(show.slideShowView, QStringLiteral("GetClickIndex")));
            status.clickCount = toInt32(callDispatchMethod(show.slideShowView, QStringLiteral("GetClickCount")));
            break;
        } catch (const ComFailure& failure) {
            // Besides busy answers, hr::exception is also treated as passing; other codes go to
            // the caller at once.
            if (!isComCallBusy(failure) && failure.hr != hr::exception)
                throw;
            if (attempt + 1 >= kClickAttempts) {
                status.clickIndex = 0;
                status.clickCount = 0;
                break;
            }
            pumpThreadMessages();
            automationSleepMs(50);
        }
    }
    // On the last slide with click 1 of 3 done, two remain, so going forward is still possible. At
    // 3 of 3 it is not.
    const bool moreClicks = status.clickCount >= 1 && status.clickIndex >= 0 && status.clickIndex < status.clickCount;
    status.canGoNext = status.currentSlide >= 1 && (status.currentSlide < status.slideCount || moreClicks);
    // Slide 1 can go back only within its own clicks: not at index 0, but at index 1.
    status.canGoPrevious = status.currentSlide >= 2 || status.clickIndex >= 1 || status.clickIndex == -2;
    return status;
}

// If the query throws, the stored status keeps its previous value.
PowerPointDeckStatus refreshSlideShowStatus(NativeSlideShow& show)
{
    show.status = querySlideShowStatus(show);
    return show.status;
}

// Result codes: 0 the step was made, 1 the office is busy and the caller may try again, 2 there is
// nothing to step to or the show is inactive, 3 an error with its text. No exception derived from
// std::exception leaves this function.
SlideStepResult nextPowerPointSlide(NativeSlideShow& show, bool forward)
{
    try {
        // The decision needs fresh values, since the show may have moved on since the last query.
        PowerPointDeckStatus status = refreshSlideShowStatus(show);
        if (status.busy)
            return {1, QStringLiteral("PowerPoint is busy.")};
        if (status.active && (forward ? status.canGoNext : status.canGoPrevious)) {
            callDispatchMethod(show.slideShowView, forward ? QStringLiteral("Next") : QStringLiteral("Previous"));
            // The step has already been made, so failing to read the new status must not report it
            // as failed, or a caller might step twice. The stored status then stays the one from
            // before the step.
            try {
                show.status = querySlideShowStatus(show);
            } catch (...) {
            }
            return {0, {}};
        }
        status.busy = false;
        show.status = status;
        return {2, {}};
    } catch (const ComFailure& failure) {
        return {isComCallBusy(failure) ? 1 : 3, failure.loggedForOperator("slide step")};
    } catch (const std::exception& e) {
        return {3, QString::fromUtf8(e.what())};
    }
}

} // namespace kelmar::platform
