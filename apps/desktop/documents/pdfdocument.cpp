/*
 * Opens and draws PDF documents by starting a separate worker program for each request and
 * decoding the binary reply it writes to standard output. An open stores the page labels, page
 * sizes, absolute path and password in the handle; a render sends path and password again, because
 * no worker outlives its call. A render therefore needs a successful open on the same handle
 * first, and both leave their outcome in the handle's error fields. The time bounds are shared by
 * the whole process behind a mutex, while the document state lives in the handle.
 */
#include "documents/pdfdocument.h"

#include "runtime/installlayout.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfDocument>
#include <QProcess>

#include <cmath>
#include <mutex>

namespace kelmar {

namespace {
// Open and render both refuse a reply that carries another number, so this must change together
// with the layout the worker writes.
constexpr qint32 kWorkerReplyVersion = 1;
// Bounds the wait for the start and, separately, the wait for a killed worker to end.
constexpr int kWorkerStartMs = 5000;
// The cancel flag is read between waits of this length, so a larger value makes cancelling slower.
constexpr int kWorkerPollMs = 25;

// Guards g_limits. Setter and getter copy the whole struct under it, so a reader never gets the
// open bound of one setting with the render bound of another.
std::mutex g_limitsMutex;
PdfWorkLimits g_limits;

QString workerProgram()
{
    return kelmar::helperProgram(QStringLiteral("kelmar-pdf-worker"));
}

// When code is None, data holds the complete output and text is empty; otherwise text holds the
// message for the user and data stays empty.
struct WorkerReply {
    PdfDocumentError code = PdfDocumentError::None;
    QString text;
    QByteArray data;
};

// Runs the worker with `arguments` until it ends, the bound passes or `cancel` is raised; a worker
// still running then is killed.
WorkerReply runWorker(const QStringList& arguments, const QString& password, std::chrono::milliseconds bound,
                      const std::atomic<bool>* cancel, const char* timedOutText)
{
    WorkerReply reply;
    QProcess process;
    // Only standard output carries the reply; error output is discarded so that it is not buffered
    // in this process.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(workerProgram(), arguments);
    if (!process.waitForStarted(kWorkerStartMs)) {
        reply.code = PdfDocumentError::LoadFailed;
        reply.text = QStringLiteral("The PDF document could not be opened: the program kelmar-pdf-worker could not be "
                                    "started (%1).")
                         .arg(process.errorString());
        return reply;
    }
    // The password travels through standard input because command-line arguments can be seen in
    // process listings. Closing the channel afterwards gives the worker an end of input once the
    // bytes are written.
    process.write(password.toUtf8());
    process.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    // waitForFinished also returns false when the process has already ended, hence the state test
    // before it. While it waits it takes in the worker's output, so a large page image does not
    // block the worker on a full pipe.
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(kWorkerPollMs)) {
        // Read once per round, so the decision to kill and the reported code agree. Cancelling
        // wins when the bound has passed as well.
        const bool cancelled = cancel && cancel->load();
        if (!cancelled && clock.elapsed() < bound.count())
            continue;
        process.kill();
        // Waits for the killed process to end before the QProcess object is destroyed on return.
        process.waitForFinished(kWorkerStartMs);
        reply.code = cancelled ? PdfDocumentError::Cancelled : PdfDocumentError::TimedOut;
        // The bound is shown in seconds: 8000 ms reads "8" and 2500 ms reads "2.5".
        reply.text = cancelled ? QStringLiteral("The PDF document work was cancelled.")
                               : QString::fromLatin1(timedOutText).arg(bound.count() / 1000.0);
        return reply;
    }
    // A load error that the worker detects must come with exit code 0 and a reply; any other exit
    // code gives only this general message.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        reply.code = PdfDocumentError::LoadFailed;
        reply.text = QStringLiteral("The PDF document could not be read: its reader ended unexpectedly.");
        return reply;
    }
    reply.data = process.readAllStandardOutput();
    return reply;
}

struct LoadErrorText {
    PdfDocumentError code;
    const char* text;
};

// The error crosses the process boundary as a plain number, so the default branch also takes
// values that match no enumerator.
LoadErrorText mapLoadError(QPdfDocument::Error error)
{
    switch (error) {
    case QPdfDocument::Error::DataNotYetAvailable:
        return {PdfDocumentError::LoadFailed, "The PDF document did not finish loading."};
    case QPdfDocument::Error::FileNotFound:
        return {PdfDocumentError::FileNotFound, "The PDF file could not be found."};
    case QPdfDocument::Error::InvalidFileFormat:
        return {PdfDocumentError::InvalidDocument, "The selected file is not a valid PDF document."};
    case QPdfDocument::Error::IncorrectPassword:
        return {PdfDocumentError::PasswordRequired, "The PDF document requires the correct password."};
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        return {PdfDocumentError::UnsupportedSecurity, "The PDF document uses an unsupported security scheme."};
    default:
        return {PdfDocumentError::LoadFailed, "The PDF document could not be loaded."};
    }
}
} // namespace

PdfDocumentHandle::PdfDocumentHandle() = default;
PdfDocumentHandle::~PdfDocumentHandle() = default;
PdfDocumentHandle::PdfDocumentHandle(PdfDocumentHandle&&) noexcept = default;
PdfDocumentHandle& PdfDocumentHandle::operator=(PdfDocumentHandle&&) noexcept = default;

// Applies to workers started afterwards; a run under way keeps the bound it was passed by value.
void setPdfWorkLimits(PdfWorkLimits limits)
{
    std::lock_guard lock(g_limitsMutex);
    g_limits = limits;
}

PdfWorkLimits pdfWorkLimits()
{
    std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

// Leaves m_cancel alone, so a flag set before openPdfDocument, which calls this first, still
// applies to that open and to later renders.
void PdfDocumentHandle::reset()
{
    m_pages.clear();
    m_open = false;
    m_password.clear();
    m_path.clear();
    m_errorCode = PdfDocumentError::None;
    m_errorText.clear();
}

// Records an outcome without closing the document; with None and an empty text it clears an
// earlier error.
void PdfDocumentHandle::fail(PdfDocumentError code, const QString& text)
{
    m_errorCode = code;
    m_errorText = text;
}

bool PdfDocumentHandle::isOpen() const
{
    return m_open && !m_pages.isEmpty() && m_pages.size() <= kPdfMaxPages;
}

int PdfDocumentHandle::pageCount() const
{
    return isOpen() ? int(m_pages.size()) : 0;
}

bool PdfDocumentHandle::isValidPage(int pageIndex) const
{
    return m_open && pageIndex >= 0 && pageIndex < m_pages.size();
}

QString PdfDocumentHandle::pageLabel(int pageIndex) const
{
    return isValidPage(pageIndex) ? m_pages.at(pageIndex).label : QString();
}

QSizeF PdfDocumentHandle::pagePointSize(int pageIndex) const
{
    return isValidPage(pageIndex) ? m_pages.at(pageIndex).points : QSizeF();
}

// Drops the earlier document first, so a failed open leaves the handle closed, with the reason in
// its error fields. The new state is stored only after the whole reply has been read and checked.
bool openPdfDocument(PdfDocumentHandle& handle, const QString& path, const QString& password)
{
    handle.reset();
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        handle.fail(PdfDocumentError::FileNotFound, QStringLiteral("The PDF file could not be found."));
        return false;
    }
    const QString absolutePath = info.absoluteFilePath();
    // Opening the file here first yields the system's own reason, such as missing permission,
    // without starting a worker.
    QFile probe(absolutePath);
    if (!probe.open(QIODevice::ReadOnly)) {
        handle.fail(PdfDocumentError::LoadFailed,
                    QStringLiteral("The PDF file could not be opened for reading: %1").arg(probe.errorString()));
        return false;
    }
    probe.close();

    const WorkerReply reply =
        runWorker({QStringLiteral("info"), absolutePath}, password, pdfWorkLimits().open, handle.m_cancel,
                  "The PDF document did not open within %1 s and was given up; it may be damaged.");
    if (reply.code != PdfDocumentError::None) {
        handle.fail(reply.code, reply.text);
        return false;
    }
    QDataStream in(reply.data);
    qint32 version = 0, loadError = 0, count = 0;
    in >> version >> loadError;
    // Tested before the page count is read, so a reply that ends after the error code still gives
    // its specific message.
    if (in.status() == QDataStream::Ok && version == kWorkerReplyVersion &&
        loadError != qint32(QPdfDocument::Error::None)) {
        const LoadErrorText mapped = mapLoadError(QPdfDocument::Error(loadError));
        handle.fail(mapped.code, QString::fromLatin1(mapped.text));
        return false;
    }
    in >> count;
    // An empty or cut-off reply ends here, because reading past the end changes the stream status.
    if (in.status() != QDataStream::Ok || version != kWorkerReplyVersion) {
        handle.fail(PdfDocumentError::LoadFailed, QStringLiteral("The PDF document could not be loaded."));
        return false;
    }
    // Both count checks must come before the list is allocated: the number comes from the reply
    // and sizes the list directly.
    if (count <= 0) {
        handle.fail(PdfDocumentError::InvalidDocument, QStringLiteral("The PDF document contains no pages."));
        return false;
    }
    if (count > kPdfMaxPages) {
        handle.fail(PdfDocumentError::TooManyPages, QStringLiteral("The PDF document exceeds the 1000-page limit."));
        return false;
    }
    // Read into a local list, so a reply that breaks off among the pages leaves the handle without
    // any.
    QList<PdfDocumentHandle::Page> pages(count);
    for (PdfDocumentHandle::Page& page : pages)
        in >> page.label >> page.points;
    if (in.status() != QDataStream::Ok) {
        handle.fail(PdfDocumentError::LoadFailed, QStringLiteral("The PDF document could not be loaded."));
        return false;
    }
    handle.m_pages = std::move(pages);
    handle.m_open = true;
    handle.m_password = password;
    handle.m_path = absolutePath;
    handle.fail(PdfDocumentError::None, QString());
    return true;
}

// Returns a null image on failure and keeps the document open, so another page can still be tried.
QImage renderPdfPage(PdfDocumentHandle& handle, int pageIndex, QSize canvasSize)
{
    const auto fail = [&handle](PdfDocumentError code, const char* text) {
        handle.fail(code, QString::fromLatin1(text));
        return QImage();
    };
    if (!handle.isValidPage(pageIndex))
        return fail(PdfDocumentError::NoSuchPage, "The requested PDF page does not exist.");
    if (!canvasSize.isValid() || canvasSize.isEmpty() || canvasSize.width() > kPdfMaxCanvas.width() ||
        canvasSize.height() > kPdfMaxCanvas.height())
        return fail(PdfDocumentError::RenderFailed, "The PDF render canvas must not exceed 1920x1080.");

    const QSizeF points = handle.pagePointSize(pageIndex);
    // The smaller ratio makes the page fit both ways. A 540x720 point page on 1920x1080 has ratios
    // 1.5 for height and about 3.56 for width; 1.5 gives 810x1080 pixels.
    const double scale = std::min(canvasSize.height() / points.height(), canvasSize.width() / points.width());
    if (!points.isValid() || points.isEmpty() || !std::isfinite(points.width()) || !std::isfinite(points.height()) ||
        !std::isfinite(scale) || scale <= 0)
        return fail(PdfDocumentError::RenderFailed, "The PDF page size is invalid.");
    // Rounding down keeps the page within the canvas, and the minimum of 1 keeps a very flat page
    // drawable: 5000x1 points on 1920x1080 scales to a height of 0.384, which becomes 1.
    const QSize fitted(std::max(1, int(std::floor(points.width() * scale))),
                       std::max(1, int(std::floor(points.height() * scale))));

    const WorkerReply reply =
        runWorker({QStringLiteral("render"), handle.m_path, QString::number(pageIndex), QString::number(fitted.width()),
                   QString::number(fitted.height())},
                  handle.m_password, pdfWorkLimits().render, handle.m_cancel,
                  "The PDF page was not drawn within %1 s and was given up; it is too complex to show.");
    if (reply.code != PdfDocumentError::None) {
        handle.fail(reply.code, reply.text);
        return QImage();
    }
    QDataStream in(reply.data);
    qint32 version = 0, loadError = 0, width = 0, height = 0;
    QByteArray bits;
    in >> version >> loadError >> width >> height;
    if (width > 0 && height > 0)
        in >> bits;
    // This QImage uses the reply's bytes without copying them, so bits must live until the page is
    // drawn. The length check keeps reads inside the buffer: 810x1080 needs exactly 3,499,200
    // bytes. A reply without a picture fails the size comparison, since fitted is at least 1x1.
    const QImage page = in.status() == QDataStream::Ok && version == kWorkerReplyVersion &&
                                loadError == qint32(QPdfDocument::Error::None) && QSize(width, height) == fitted &&
                                bits.size() == qsizetype(width) * height * 4
                            ? QImage(reinterpret_cast<const uchar*>(bits.constData()), width, height, width * 4,
                                     QImage::Format_ARGB32)
                            : QImage();
    if (page.isNull())
        return fail(PdfDocumentError::RenderFailed, "The PDF page could not be rendered.");
    QImage canvas(canvasSize, QImage::Format_ARGB32);
    if (canvas.isNull())
        return fail(PdfDocumentError::RenderFailed, "The PDF render canvas could not be allocated.");
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    if (!painter.isActive())
        return fail(PdfDocumentError::RenderFailed, "The PDF render canvas could not be painted.");
    // Centres the page: 810x1080 on 1920x1080 starts at x 555, y 0, with black bars left and
    // right.
    const QPoint origin((canvasSize.width() - fitted.width()) / 2, (canvasSize.height() - fitted.height()) / 2);
    // Transparent parts of the page would otherwise show the black canvas.
    painter.fillRect(QRect(origin, fitted), Qt::white);
    painter.drawImage(origin, page);
    painter.end();
    // Clears the error of an earlier failed render, so errorText describes this call.
    handle.fail(PdfDocumentError::None, QString());
    return canvas;
}

// Works on a handle of its own and shares only the mutex-guarded limits. It runs two workers in
// turn, each with its own time bound. The password is empty, so a document that needs one fails,
// and a size above 1920x1080 is refused by renderPdfPage.
QImage renderPdfThumbnail(const QString& path, const QSize& size, QString* error, const std::atomic<bool>* cancel)
{
    if (error)
        error->clear();
    if (size.width() < 1 || size.height() < 1) {
        if (error)
            *error = QStringLiteral("The PDF thumbnail size is invalid.");
        return {};
    }
    PdfDocumentHandle handle;
    handle.setCancelFlag(cancel);
    if (!openPdfDocument(handle, path, QString())) {
        if (error)
            *error = handle.errorText();
        return {};
    }
    const QImage image = renderPdfPage(handle, 0, size);
    // The handle's reason is preferred; the general text makes sure a null image does not come
    // with an empty error.
    if (image.isNull() && error)
        *error = handle.errorText().isEmpty() ? QStringLiteral("The first PDF page could not be rendered.")
                                              : handle.errorText();
    return image;
}

} // namespace kelmar
