#pragma once

#include "presentation/automation.h"
#include "presentation/slideshowwindow.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kelmar::platform {

// The slide state shown for a native presentation deck.
struct PowerPointDeckStatus {
    bool active = false;
    bool busy = false;
    bool canGoPrevious = false;
    bool canGoNext = false;
    int currentSlide = 0;
    int slideCount = 0;
    int clickIndex = 0;
    int clickCount = 0;
    QString text;
};

// A step's answer (the document step statuses: 0 moved, 1 pending, 2 out of range, 3 failed).
struct SlideStepResult {
    int status = 0;
    QString message;
};

// A presentation running as a slide show in a window on the office's display.
struct NativeSlideShow {
    NativeSlideShow() = default;
    ~NativeSlideShow();
    NativeSlideShow(const NativeSlideShow&) = delete;
    NativeSlideShow& operator=(const NativeSlideShow&) = delete;

    AutomationPtr presentation;
    AutomationPtr slideShowWindow;
    AutomationPtr slideShowView;
    SlideShowWindowId windowHandle = 0;
    QString displayName;
    std::unique_ptr<SlideShowDisplay> display; // the worker's connection to it
    int captureWidth = 1920;
    int captureHeight = 1080;
    int contentWidth = 1920;
    int contentHeight = 1080;
    int slideCount = 0;
    QString absolutePath;
    PowerPointDeckStatus status;
    std::int64_t transitionDeadline = 0; // automation clock, ms
    bool transitionWatchArmed = false;
    bool transitionRecoveryTried = false;
    bool resumePending = false;
    QString transitionFailure;
    // Tests: a window check standing in for the display (true while the window exists).
    std::function<bool()> windowExistsForTesting;
};

bool prepareNativeSlideShow(NativeSlideShow& show, const AutomationPtr& application, const QString& path,
                            QString* error, HResult* failureCode);
void closeNativeSlideShow(NativeSlideShow& show);
PowerPointDeckStatus querySlideShowStatus(NativeSlideShow& show);
PowerPointDeckStatus refreshSlideShowStatus(NativeSlideShow& show);
int watchSlideTransition(NativeSlideShow& show);
SlideStepResult nextPowerPointSlide(NativeSlideShow& show, bool forward);
void checkPresentationForOnlineVideo(const AutomationPtr& presentation);
void checkShapeForOnlineVideo(const AutomationPtr& shape);

} // namespace kelmar::platform
