#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace kelmar::platform {

struct PowerPointSlideExportResult {
    bool success = false;
    bool cancelled = false;
    QStringList slideFiles;
    QString error;
};

// Native slide-show sessions, counted by their manager: assigned to a deck, and not yet torn down.
std::atomic<int>& assignedNativeSessionCount();
std::atomic<int>& unfinishedNativeSessionCount();
bool isPowerPointSessionActive();
QString powerPointConversionBlockedMessage();
bool isPowerPointConversionBlockedError(const QString& error);

// Empty when the file may be handed to the office, else why not. Reads the file, never the office.
QString validatePowerPointFile(const QString& path);

// Every slide as a 1920 x 1080 PNG "<stem>-slide-NNNN.png" in outputDirectory. Blocks the calling
// thread; waits up to 30 s for a native session being torn down.
PowerPointSlideExportResult exportSlidesToPng(const QString& path, const QString& outputDirectory,
                                              std::atomic<bool>* cancel,
                                              const std::function<void(int done, int total)>& progress);

// The first slide letterboxed into exactly `size`; null with the reason in *error.
QImage renderPowerPointThumbnail(const QString& path, const QSize& size, QString* error);

// The export size of a slide of these proportions (clamped to 0.3..3.0, fitted into 1920 x 1080).
QSize slideExportSize(float slideWidth, float slideHeight);

} // namespace kelmar::platform
