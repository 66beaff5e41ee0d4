#include "documents/pdfdocument.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfDocument>

#include <cmath>

namespace {
struct LoadErrorText {
    PdfDocumentError code;
    const char* text;
};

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

PdfDocumentHandle::PdfDocumentHandle() : m_document(std::make_unique<QPdfDocument>()) {}
PdfDocumentHandle::~PdfDocumentHandle() = default;
PdfDocumentHandle::PdfDocumentHandle(PdfDocumentHandle&&) noexcept = default;
PdfDocumentHandle& PdfDocumentHandle::operator=(PdfDocumentHandle&&) noexcept = default;

void PdfDocumentHandle::reset()
{
    m_document = std::make_unique<QPdfDocument>();
    m_path.clear();
    m_errorCode = PdfDocumentError::None;
    m_errorText.clear();
}

void PdfDocumentHandle::fail(PdfDocumentError code, const QString& text)
{
    m_errorCode = code;
    m_errorText = text;
}

bool PdfDocumentHandle::isOpen() const
{
    return m_document && m_document->status() == QPdfDocument::Status::Ready && m_document->pageCount() >= 1 &&
           m_document->pageCount() <= kPdfMaxPages;
}

int PdfDocumentHandle::pageCount() const
{
    return isOpen() ? m_document->pageCount() : 0;
}

bool PdfDocumentHandle::isValidPage(int pageIndex) const
{
    return m_document && m_document->status() == QPdfDocument::Status::Ready && pageIndex >= 0 &&
           pageIndex < m_document->pageCount();
}

QString PdfDocumentHandle::pageLabel(int pageIndex) const
{
    return isValidPage(pageIndex) ? m_document->pageLabel(pageIndex) : QString();
}

QSizeF PdfDocumentHandle::pagePointSize(int pageIndex) const
{
    return isValidPage(pageIndex) ? m_document->pagePointSize(pageIndex) : QSizeF();
}

bool openPdfDocument(PdfDocumentHandle& handle, const QString& path, const QString& password)
{
    handle.reset();
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        handle.fail(PdfDocumentError::FileNotFound, QStringLiteral("The PDF file could not be found."));
        return false;
    }
    const QString absolutePath = info.absoluteFilePath();
    QFile probe(absolutePath);
    if (!probe.open(QIODevice::ReadOnly)) {
        handle.fail(PdfDocumentError::LoadFailed,
                    QStringLiteral("The PDF file could not be opened for reading: %1").arg(probe.errorString()));
        return false;
    }
    probe.close();

    QPdfDocument& document = *handle.m_document;
    document.setPassword(password);
    const QPdfDocument::Error loadError = document.load(absolutePath);
    const QPdfDocument::Error failure = loadError != QPdfDocument::Error::None ? loadError
                                        : document.status() != QPdfDocument::Status::Ready
                                            ? document.error()
                                            : QPdfDocument::Error::None;
    if (loadError != QPdfDocument::Error::None || document.status() != QPdfDocument::Status::Ready) {
        const LoadErrorText mapped = mapLoadError(failure);
        document.close();
        handle.fail(mapped.code, QString::fromLatin1(mapped.text));
        return false;
    }
    if (document.pageCount() <= 0) {
        document.close();
        handle.fail(PdfDocumentError::InvalidDocument, QStringLiteral("The PDF document contains no pages."));
        return false;
    }
    if (document.pageCount() > kPdfMaxPages) {
        document.close();
        handle.fail(PdfDocumentError::TooManyPages, QStringLiteral("The PDF document exceeds the 1000-page limit."));
        return false;
    }
    handle.m_path = absolutePath;
    handle.fail(PdfDocumentError::None, QString());
    return true;
}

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

    const QSizeF points = handle.m_document->pagePointSize(pageIndex);
    const double scale = std::min(canvasSize.height() / points.height(), canvasSize.width() / points.width());
    if (!points.isValid() || points.isEmpty() || !std::isfinite(points.width()) || !std::isfinite(points.height()) ||
        !std::isfinite(scale) || scale <= 0)
        return fail(PdfDocumentError::RenderFailed, "The PDF page size is invalid.");
    const QSize fitted(std::max(1, int(std::floor(points.width() * scale))),
                       std::max(1, int(std::floor(points.height() * scale))));

    const QImage page = handle.m_document->render(pageIndex, fitted);
    if (page.isNull() || page.size() != fitted)
        return fail(PdfDocumentError::RenderFailed, "The PDF page could not be rendered.");
    QImage canvas(canvasSize, QImage::Format_ARGB32);
    if (canvas.isNull())
        return fail(PdfDocumentError::RenderFailed, "The PDF render canvas could not be allocated.");
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    if (!painter.isActive())
        return fail(PdfDocumentError::RenderFailed, "The PDF render canvas could not be painted.");
    const QPoint origin((canvasSize.width() - fitted.width()) / 2, (canvasSize.height() - fitted.height()) / 2);
    painter.fillRect(QRect(origin, fitted), Qt::white);
    painter.drawImage(origin, page);
    painter.end();
    handle.fail(PdfDocumentError::None, QString());
    return canvas;
}

QImage renderPdfThumbnail(const QString& path, const QSize& size, QString* error)
{
    if (error)
        error->clear();
    if (size.width() < 1 || size.height() < 1) {
        if (error)
            *error = QStringLiteral("The PDF thumbnail size is invalid.");
        return {};
    }
    PdfDocumentHandle handle;
    if (!openPdfDocument(handle, path, QString())) {
        if (error)
            *error = handle.errorText();
        return {};
    }
    const QImage image = renderPdfPage(handle, 0, size);
    if (image.isNull() && error)
        *error = handle.errorText().isEmpty() ? QStringLiteral("The first PDF page could not be rendered.")
                                              : handle.errorText();
    return image;
}
