#pragma once

#include <QString>

#include <functional>

namespace kelmar {

// Where converted documents are written and how their folders and files are named. All static and
// stateless: the import worker and the background file queue call them from their own threads.

enum class GeneratedMediaKind { Pdf, PowerPoint };

// The Documents folder's product folder with "/Generated" below it; empty without a Documents
// folder. Not created here.
QString defaultDocumentConversionDirectory();
// The default media root of a kind ("…/Generated/PDF" or "…/Generated/PowerPoint"); empty without
// a Documents folder.
QString defaultGeneratedMediaRoot(GeneratedMediaKind kind);

// A file-name component any file system accepts: forbidden and control characters and white space
// runs become "_", no trailing dots or spaces, reserved device names get a leading "_".
QString safeGeneratedFileName(const QString& text, const QString& fallback, int maxLength);
QString pdfDocumentStem(const QString& pdfPath);
QString powerPointDocumentStem(const QString& presentationPath);
// pageIndex counts from 0: the seventh of 120 pages labelled "vii" of Report.pdf is
// "Report-page-007-vii.png".
QString pdfPageFileName(const QString& stem, const QString& pageLabel, int pageIndex, int pageCount);
// "<stem>-<yyyyMMdd-HHmmsszzz UTC>-<8 hex digits>", the name a conversion folder is committed to.
QString generatedConversionBaseName(const QString& stem);

// Removes a conversion folder that lies directly in `root` (empty: the kind's default root). The
// guard refuses the root itself, anything deeper, a folder only equal to the root's child when
// case is ignored, and a folder that is a symbolic link. A missing folder counts as removed for PDF
// and as refused for PowerPoint. Up to 40 attempts 50 ms apart; true when the folder is gone.
// `remover` stands in for the recursive removal (tests make it fail).
bool removeGeneratedDirectory(GeneratedMediaKind kind, const QString& path, const QString& root,
                              const std::function<bool(const QString&)>& remover = {});

} // namespace kelmar
