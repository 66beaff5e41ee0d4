#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

class QImage;
typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace kelmar {

struct DocumentVideoRequest {
    double pageDurationSeconds = 5.0;
    bool crossDissolve = true;
    double crossDissolveSeconds = 1.0;
};

struct DocumentVideoPlan {
    int framesPerSecond = 30;
    int framesPerPage = 1;
    int crossDissolveFrames = 0;
    qint64 totalFrames = 0;
    qint64 durationMs = 0;
};

struct DocumentVideoResult {
    bool success = false;
    bool cancelled = false;
    qint64 durationMs = 0;
    QString outputPath;
    QString error;
};

// Turns 1920x1080 page images into one 30 fps H.264 MP4, each page held for the page duration and
// optionally dissolving into the next. Blocks the calling thread; leaves a complete file or none.
class DocumentVideoEncoder {
public:
    static std::optional<DocumentVideoPlan> validateRequest(int pageCount, const DocumentVideoRequest& request,
                                                            QString* error);
    static DocumentVideoResult encode(const QStringList& pagePaths, const QString& outputPath,
                                      const DocumentVideoRequest& request, std::atomic<bool>* cancel,
                                      const std::function<void(qint64 framesDone, qint64 totalFrames)>& progress);

private:
    static int pushFrame(GstElement* appsrc, GstBus* bus, const QImage& frame, qint64 frameIndex,
                         std::atomic<bool>* cancel, QString* error);
    static int waitForQueueSpace(GstElement* appsrc, GstBus* bus, std::atomic<bool>* cancel, QString* error);
    static QString busErrorText(GstMessage* errorMessage);
};

} // namespace kelmar
