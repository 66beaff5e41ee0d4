#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace kelmar::platform {

using SlideShowWindowId = std::uint32_t;

// The office's private X display, one connection per thread that uses it.
class SlideShowDisplay {
public:
    explicit SlideShowDisplay(const QString& displayName);
    ~SlideShowDisplay();
    SlideShowDisplay(const SlideShowDisplay&) = delete;
    SlideShowDisplay& operator=(const SlideShowDisplay&) = delete;

    bool isOpen() const;
    // Top-level windows of the process (by _NET_WM_PID), and the windows that carry no process
    // (the show's own window sets none); every top-level window for 0.
    std::set<SlideShowWindowId> processWindows(std::uint32_t processId);
    QString windowClassName(SlideShowWindowId window);
    QString windowTitle(SlideShowWindowId window);
    bool isSlideShowWindow(SlideShowWindowId window);
    bool exists(SlideShowWindowId window);
    bool isViewable(SlideShowWindowId window);
    bool clientSize(SlideShowWindowId window, int* width, int* height);
    bool resize(SlideShowWindowId window, int width, int height);

    // The window's pixels as width x height BGRA rows top first, alpha set opaque; `pixels` keeps
    // its content on failure. Uses shared memory when the server offers it.
    bool capture(SlideShowWindowId window, int width, int height, std::vector<std::uint8_t>* pixels, QString* error);
    // The same through a plain image request (the benchmark's baseline).
    bool captureWithoutSharedMemory(SlideShowWindowId window, int width, int height, std::vector<std::uint8_t>* pixels,
                                    QString* error);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// Whether a window class or title is the office's slide show.
bool isSlideShowWindowClass(const QString& className, const QString& title);

} // namespace kelmar::platform
