#pragma once

#include "documents/documentaddsettings.h"
#include "documents/pdfdocument.h"
#include "playlist/playlisttypes.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class QWidget;

namespace kelmar {

enum class PdfImportPhase : int { Preparing = 0, RenderingPages = 1, EncodingVideo = 2 };

struct PdfImportResult {
    bool success = false;
    bool cancelled = false;
    QList<PlaylistItemDraft> items;
    QString outputDirectory; // the committed folder, or one whose removal failed
    QString mediaRoot;
    int errorCode = 0;       // a PdfDocumentError when opening or rendering failed
    QString error;
};

// Turns one PDF into the playlist items that stand for it: one native item, one still per page, or
// one video. Runs on the calling (worker) thread; progress is in per mille of the whole import.
class PdfImportService {
public:
    using Progress = std::function<void(PdfImportPhase phase, int permille)>;

    static PdfImportResult importFile(const QString& path, const PdfAddSettings& settings, int playlistNumber,
                                      QWidget* parent, std::atomic<bool>* cancel, const Progress& progress,
                                      const QString& outputRoot);
    static QString generatedMediaDirectory();
    static bool removeGeneratedDirectory(const QString& path, const QString& root);
};

} // namespace kelmar
