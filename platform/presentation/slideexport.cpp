/*
 * Turns presentation files into pictures by driving the office through automation: either every
 * slide as a PNG on a fixed canvas, or the first slide as a thumbnail. Both paths take the
 * process-wide automation lock, check the count of unfinished native sessions, connect, validate
 * the file, open it, let the office export to a short-lived PNG and paint that onto black. The two
 * session counters are shared with the native slide-show side and are only read here. A blocked
 * conversion is recognised by its exact message text.
 */
#include "presentation/slideexport.h"

#include "presentation/automation.h"
#include "presentation/presentationconnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace kelmar::platform {

namespace {

// Saved slides have this size whatever the deck's proportions; the office's picture is centred on
// it.
constexpr int kCanvasWidth = 1920;
constexpr int kCanvasHeight = 1080;
// Thumbnails are rendered by the office at this width and then scaled to the size the caller asked
// for.
constexpr int kThumbnailRequestWidth = 320;
constexpr int kExportWaitMs = 30000;
constexpr int kExportWaitPollMs = 25;

// Halves go away from zero, so 2.5 gives 3 and 106.67 gives 107.
int roundHalfAway(double value)
{
    return int(std::lround(value));
}

// Width over height, limited so that an extreme page size cannot yield a useless picture: 1000 by
// 100 gives 3.0 rather than 10. A zero height falls back to 16:9.
float clampedAspect(float width, float height)
{
    const float aspect = height != 0 ? width / height : 16.0f / 9.0f;
    // NaN has to be caught before the clamp, because its comparisons are all false and std::clamp
    // would pass it through.
    if (!std::isfinite(aspect))
        return 16.0f / 9.0f;
    return std::clamp(aspect, 0.3f, 3.0f);
}

// Width and height of the slides, each default kept where it cannot be read.
void readSlideProportions(const AutomationPtr& presentation, float* width, float* height)
{
    *width = 16;
    *height = 9;
    // Only the ratio of the two values matters to the callers, so their unit is irrelevant.
    // Failing to read them does not stop the export.
    try {
        const AutomationPtr setup = toDispatch(getDispatchProperty(presentation, QStringLiteral("PageSetup")));
        *width = toFloat(getDispatchProperty(setup, QStringLiteral("SlideWidth")));
        *height = toFloat(getDispatchProperty(setup, QStringLiteral("SlideHeight")));
    } catch (const std::exception&) {
    }
}

AutomationPtr openPresentation(const AutomationPtr& application, const QString& path)
{
    const AutomationPtr presentations = toDispatch(getDispatchProperty(application, QStringLiteral("Presentations")));
    // The office is another process with its own working directory, so it needs a full path.
    const QString native = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    // Only the Open call goes through withBusyRetry; a failure while reading Presentations above
    // goes straight to the caller.
    return toDispatch(withBusyRetry([&] {
        return callDispatchMethod(presentations, QStringLiteral("Open"),
                                  {ComVariant(native), ComVariant(std::int32_t(-1)), ComVariant(std::int32_t(0)),
                                   ComVariant(std::int32_t(0))});
    }));
}

// Makes a file name part from the deck's name. Only the last suffix is dropped, and a run of
// forbidden characters becomes one underscore: "a.b<>c.pptx" gives "a.b_c".
QString exportStem(const QString& path)
{
    static const QRegularExpression forbidden(QStringLiteral("[<>:\"/\\\\|?*]+"));
    QString stem = QFileInfo(path).completeBaseName().trimmed();
    stem.replace(forbidden, QStringLiteral("_"));
    // Control characters would make names no file manager shows sanely.
    for (QChar& ch : stem)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
            ch = QLatin1Char('_');
    while (!stem.isEmpty() && stem.back().isSpace())
        stem.chop(1);
    // A file called just ".pptx" passes validation but has an empty base name, so it needs a
    // substitute.
    if (stem.isEmpty())
        stem = QStringLiteral("powerpoint");
    return stem.left(80);
}

} // namespace

// The function-local static gives the whole process one counter, created on first use. Callers get
// a reference and change it directly.
std::atomic<int>& assignedNativeSessionCount()
{
    static std::atomic<int> count{0};
    return count;
}

// Stays raised after a session is released until its teardown is done, which is why conversions
// test this counter and not only the assigned one.
std::atomic<int>& unfinishedNativeSessionCount()
{
    static std::atomic<int> count{0};
    return count;
}

bool isPowerPointSessionActive()
{
    return assignedNativeSessionCount().load() > 0;
}

// This text doubles as the error's identity, so callers must pass it on unchanged for
// isPowerPointConversionBlockedError to match it.
QString powerPointConversionBlockedMessage()
{
    return QStringLiteral("PowerPoint conversion is unavailable while a native PowerPoint source is being prepared "
                          "or is ON AIR. The current ON AIR source has priority.");
}

bool isPowerPointConversionBlockedError(const QString& error)
{
    return error == powerPointConversionBlockedMessage();
}

// Checks run from cheap to costly, and the first failure decides the message. Only the first eight
// bytes are read, so a damaged archive with a good start is found out when the office opens it.
QString validatePowerPointFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return QStringLiteral("The PowerPoint file was not found.");
    if (info.suffix().compare(QLatin1String("pptx"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("Only .pptx PowerPoint files are supported.");
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The PowerPoint file could not be read. Access may be denied: %1").arg(file.errorString());
    const QByteArray head = file.read(8);
    // An encrypted Office document is wrapped in an OLE2 container instead of a zip archive, so
    // the signature tells it apart without opening it.
    static const QByteArray ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (head == ole2)
        return QStringLiteral("Password-protected or encrypted PowerPoint files are not supported.");
    // The size test comes first because the bytes are indexed next; a shorter file yields a
    // shorter array.
    if (head.size() < 4 || head[0] != 'P' || head[1] != 'K')
        return QStringLiteral("The file is not a valid Office Open XML PowerPoint document or is damaged.");
    return {};
}

// Fits the width first and falls back to the height. A 4:3 slide would be 1920 x 1440, which is
// too tall, so it becomes 1440 x 1080; a 3:1 slide stays at 1920 x 640.
QSize slideExportSize(float slideWidth, float slideHeight)
{
    const float aspect = clampedAspect(slideWidth, slideHeight);
    int width = kCanvasWidth;
    int height = roundHalfAway(double(kCanvasWidth) / double(aspect));
    if (height > kCanvasHeight) {
        height = kCanvasHeight;
        width = roundHalfAway(double(aspect) * kCanvasHeight);
    }
    return {std::max(1, width), std::max(1, height)};
}

// On cancellation or failure the returned list is empty, though PNGs already written stay in the
// directory. Progress is reported on the calling thread, first as 0 of the total and then after
// each saved slide. A null cancel flag means the export cannot be cancelled.
PowerPointSlideExportResult exportSlidesToPng(const QString& path, const QString& outputDirectory,
                                              std::atomic<bool>* cancel,
                                              const std::function<void(int, int)>& progress)
{
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    PowerPointSlideExportResult result;
    // A released native session may still hold the office; give its teardown a while.
    const std::int64_t deadline = automationNowMs() + kExportWaitMs;
    // While a session is still assigned there is no teardown to wait for, so the wait is skipped.
    // It happens before the lock is taken, since native shows do their office work under the same
    // lock.
    if (!isPowerPointSessionActive()) {
        while (unfinishedNativeSessionCount().load() >= 1 && automationNowMs() < deadline) {
            if (cancelled()) {
                result.cancelled = true;
                return result;
            }
            automationSleepMs(kExportWaitPollMs);
            if (isPowerPointSessionActive())
                break;
        }
    }
    // Declared before the connection so that it is destroyed after it: the office is released
    // while the lock is still held.
    PowerPointAutomationLock lock;
    // Checked again under the lock, because the wait may have timed out or a new session may have
    // begun while this thread was blocked.
    if (unfinishedNativeSessionCount().load() >= 1) {
        result.error = powerPointConversionBlockedMessage();
        return result;
    }
    PowerPointConnection connection;
    // The flag may have been set while waiting for the lock; checking here avoids starting an
    // office for nothing.
    if (cancelled()) {
        result.cancelled = true;
        return result;
    }
    if (!connectPowerPointApplication(connection, &result.error))
        return result;
    if (const QString reason = validatePowerPointFile(path); !reason.isEmpty()) {
        result.error = reason;
        return result;
    }
    // An empty path is refused explicitly because QDir would take it as the current directory. An
    // existing directory is accepted.
    if (outputDirectory.isEmpty() || !QDir().mkpath(outputDirectory)) {
        result.error = QStringLiteral("Could not create the PowerPoint output directory.");
        return result;
    }
    // Lives outside the try block so that the code after the handlers can still close it.
    AutomationPtr presentation;
    try {
        presentation = openPresentation(connection.application, path);
        claimOwnedPowerPointProcess(connection);
        const AutomationPtr slides = toDispatch(getDispatchProperty(presentation, QStringLiteral("Slides")));
        const int count = toInt32(getDispatchProperty(slides, QStringLiteral("Count")));
        if (count < 1)
            throw std::runtime_error("The presentation has no slides");
        float width = 16;
        float height = 9;
        readSlideProportions(presentation, &width, &height);
        const QSize size = slideExportSize(width, height);
        const QString stem = exportStem(path);
        const QDir out(outputDirectory);
        if (progress)
            progress(0, count);
        for (int i = 1; i <= count; ++i) {
            if (cancelled()) {
                result.cancelled = true;
                result.slideFiles.clear();
                break;
            }
            const AutomationPtr slide =
                toDispatch(callDispatchMethod(slides, QStringLiteral("Item"), {ComVariant(std::int32_t(i))}));
            // Four digits keep the files in slide order when sorted by name: slide 7 becomes 0007.
            const QString number = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
            // The office writes to a plain name without the deck's stem; only Qt writes the final
            // file.
            const QString transient = out.filePath(QStringLiteral("powerpoint-export-%1.png").arg(number));
            const QString final = out.filePath(QStringLiteral("%1-slide-%2.png").arg(stem, number));
            withBusyRetry([&] {
                return callDispatchMethod(slide, QStringLiteral("Export"),
                                          {ComVariant(QDir::toNativeSeparators(transient)), ComVariant(QStringLiteral("PNG")),
                                           ComVariant(std::int32_t(size.width())), ComVariant(std::int32_t(size.height()))});
            });
            // The constructor loads the whole picture, so the file can go at once, even when the
            // picture turns out to be null.
            const QImage picture(transient);
            QFile::remove(transient);
            if (picture.isNull())
                throw std::runtime_error("PowerPoint did not produce a slide image");
            // The black fill is opaque, so transparent parts of a slide come out black.
            QImage canvas(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32);
            canvas.fill(Qt::black);
            {
                QPainter painter(&canvas);
                // A 1440 x 1080 picture lands at x 240, y 0. It is not scaled here, since the
                // office was already asked for the fitted size.
                painter.drawImage((kCanvasWidth - picture.width()) / 2, (kCanvasHeight - picture.height()) / 2, picture);
            }
            QImageWriter writer(final, "png");
            writer.setCompression(6);
            // This return bypasses the clean-up below the handlers, so the presentation is closed
            // here.
            if (!writer.write(canvas)) {
                result.error = QStringLiteral("Could not save slide %1: %2").arg(i).arg(writer.errorString());
                result.slideFiles.clear();
                withBusyRetry([&] { return callDispatchMethod(presentation, QStringLiteral("Close")); });
                return result;
            }
            result.slideFiles.append(QFileInfo(final).absoluteFilePath());
            if (progress)
                progress(i, count);
        }
        // Also reached after a cancellation. If Close throws, the handlers below turn the export
        // into a failure and empty the list.
        withBusyRetry([&] { return callDispatchMethod(presentation, QStringLiteral("Close")); });
        presentation.reset();
        if (!result.cancelled) {
            result.success = result.slideFiles.size() == count;
            if (!result.success && result.error.isEmpty())
                result.error = QStringLiteral("PowerPoint did not export every slide.");
        }
        return result;
    } catch (const ComFailure& failure) {
        result.error = QStringLiteral("PowerPoint could not open or export the presentation: %1")
                           .arg(failure.loggedForOperator("slide export"));
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
    }
    // Both handlers arrive here. The first error is already recorded, so a failing Close is
    // ignored; the pointer is null when Open itself failed.
    result.success = false;
    result.slideFiles.clear();
    if (presentation) {
        try {
            callDispatchMethod(presentation, QStringLiteral("Close"));
        } catch (...) {
        }
    }
    return result;
}

// Unlike the export, this does not wait for a session's teardown but fails at once with the
// blocked message.
QImage renderPowerPointThumbnail(const QString& path, const QSize& size, QString* error)
{
    PowerPointAutomationLock lock;
    if (error)
        error->clear();
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return QImage();
    };
    if (unfinishedNativeSessionCount().load() >= 1)
        return fail(powerPointConversionBlockedMessage());
    if (size.width() < 1 || size.height() < 1)
        return fail(QStringLiteral("The PowerPoint thumbnail size is invalid."));
    // Kept outside the loop so that repeated attempts use the same application.
    PowerPointConnection connection;
    QString connectError;
    if (!connectPowerPointApplication(connection, &connectError))
        return fail(connectError);
    // Each pass is a complete attempt with a freshly opened presentation. The loop ends by
    // returning a picture or an error.
    for (int attempt = 0;; ++attempt) {
        AutomationPtr presentation;
        // Called from the handlers, so it must not throw and hide the failure being handled.
        const auto closeQuietly = [&presentation] {
            if (!presentation)
                return;
            try {
                callDispatchMethod(presentation, QStringLiteral("Close"));
            } catch (...) {
            }
        };
        try {
            if (const QString reason = validatePowerPointFile(path); !reason.isEmpty())
                throw std::runtime_error(reason.toStdString());
            presentation = openPresentation(connection.application, path);
            claimOwnedPowerPointProcess(connection);
            const AutomationPtr slides = toDispatch(getDispatchProperty(presentation, QStringLiteral("Slides")));
            if (toInt32(getDispatchProperty(slides, QStringLiteral("Count"))) < 1)
                throw std::runtime_error("The presentation has no slides");
            float width = 16;
            float height = 9;
            readSlideProportions(presentation, &width, &height);
            const float aspect = clampedAspect(width, height);
            // A 16:9 slide asks for 320 x 180, and the narrowest allowed ratio of 0.3 for 320 x
            // 1067.
            const int requestHeight = std::max(1, roundHalfAway(double(kThumbnailRequestWidth) / double(aspect)));
            const AutomationPtr slide =
                toDispatch(callDispatchMethod(slides, QStringLiteral("Item"), {ComVariant(std::int32_t(1))}));
            // Removes itself and the exported PNG at the end of the block, also when something
            // throws.
            QTemporaryDir temporary;
            if (!temporary.isValid())
                throw std::runtime_error("Could not create a temporary thumbnail directory");
            const QString file = temporary.filePath(QStringLiteral("slide-1.png"));
            // Not wrapped in a retry of its own: a busy office is dealt with by the ComFailure
            // handler, which repeats the whole attempt.
            callDispatchMethod(slide, QStringLiteral("Export"),
                               {ComVariant(QDir::toNativeSeparators(file)), ComVariant(QStringLiteral("PNG")),
                                ComVariant(std::int32_t(kThumbnailRequestWidth)), ComVariant(std::int32_t(requestHeight))});
            const QImage picture(file);
            if (picture.isNull())
                throw std::runtime_error("PowerPoint did not produce the first-slide thumbnail");
            QImage canvas(size, QImage::Format_RGBA8888);
            canvas.fill(Qt::black);
            // For a size of 160 x 160, a 320 x 180 picture shrinks to 160 x 90 and is drawn at y
            // 35, with black bars above and below.
            const QImage scaled = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            {
                QPainter painter(&canvas);
                painter.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
            }
            withBusyRetry([&] { return callDispatchMethod(presentation, QStringLiteral("Close")); });
            return canvas;
        } catch (const ComFailure& failure) {
            closeQuietly();
            // Only busy answers are repeated, up to kBusyRetryAttempts passes in total; the last
            // one is reported like any other failure.
            if (isComCallBusy(failure) && attempt + 1 < kBusyRetryAttempts) {
                pumpThreadMessages();
                automationSleepMs(kBusyRetryPauseMs);
                continue;
            }
            return fail(failure.loggedForOperator("thumbnail"));
        } catch (const std::exception& e) {
            closeQuietly();
            return fail(QString::fromUtf8(e.what()));
        }
    }
}

} // namespace kelmar::platform
