#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <QList>

#include <atomic>
#include <chrono>

namespace kelmar {

// The outcome of the last open or render of a PDF document handle.
enum class PdfDocumentError : int {
    None = 0,
    FileNotFound = 1,
    InvalidDocument = 2,
    PasswordRequired = 3,
    UnsupportedSecurity = 4,
    TooManyPages = 5,
    LoadFailed = 6,
    NoSuchPage = 7,
    RenderFailed = 8,
    TimedOut = 9,
    Cancelled = 10,
};

inline constexpr int kPdfMaxPages = 1000;
inline constexpr QSize kPdfMaxCanvas(1920, 1080);

// The document is opened and rendered in the kelmar-pdf-worker program beside the running program,
// which is killed past these bounds: a document whose page tree loops, or a page that takes
// too long, fails with a message instead of holding the thread for ever.
struct PdfWorkLimits {
    std::chrono::milliseconds open{8000};
    std::chrono::milliseconds render{5000};
};
void setPdfWorkLimits(PdfWorkLimits limits);
PdfWorkLimits pdfWorkLimits();

// One open PDF document with the last error; used by one thread at a time.
class PdfDocumentHandle {
public:
    PdfDocumentHandle();
    ~PdfDocumentHandle();
    PdfDocumentHandle(PdfDocumentHandle&&) noexcept;
    PdfDocumentHandle& operator=(PdfDocumentHandle&&) noexcept;

    // Raised, it ends an open or render under way within a few tens of milliseconds.
    void setCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }

    void reset();
    bool isOpen() const;
    int pageCount() const;
    QString pageLabel(int pageIndex) const;
    QSizeF pagePointSize(int pageIndex) const;
    bool isValidPage(int pageIndex) const;

    PdfDocumentError errorCode() const { return m_errorCode; }
    QString errorText() const { return m_errorText; }
    QString path() const { return m_path; }

private:
    friend bool openPdfDocument(PdfDocumentHandle& handle, const QString& path, const QString& password);
    friend QImage renderPdfPage(PdfDocumentHandle& handle, int pageIndex, QSize canvasSize);
    void fail(PdfDocumentError code, const QString& text);

    struct Page {
        QString label;
        QSizeF points;
    };
    QList<Page> m_pages;
    bool m_open = false;
    QString m_password;
    const std::atomic<bool>* m_cancel = nullptr;
    QString m_path;
    PdfDocumentError m_errorCode = PdfDocumentError::None;
    QString m_errorText;
};

bool openPdfDocument(PdfDocumentHandle& handle, const QString& path, const QString& password);
// The page fitted on a black canvas of `canvasSize` (at most 1920x1080), white behind the page.
QImage renderPdfPage(PdfDocumentHandle& handle, int pageIndex, QSize canvasSize);

// The first page fitted into `size`, or a null image with the reason; any thread.
QImage renderPdfThumbnail(const QString& path, const QSize& size, QString* error,
                          const std::atomic<bool>* cancel = nullptr);

} // namespace kelmar
