#pragma once

#include "documents/documentaddsettings.h"
#include "playlist/playlisttypes.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class QWidget;

namespace kelmar {

enum class PowerPointImportPhase : int { Preparing = 0, ExportingSlides = 1, EncodingVideo = 2 };

struct PowerPointImportResult {
    bool success = false;
    bool cancelled = false;
    QList<PlaylistItemDraft> items;
    QString outputDirectory;
    QString mediaRoot;
    QString error;
};

// Turns one presentation into the playlist items that stand for it: one native item, one still per
// slide, or one video. Runs on the calling (worker) thread; progress is in per mille of the import.
class PowerPointImportService {
public:
    using Progress = std::function<void(PowerPointImportPhase phase, int permille)>;

    static PowerPointImportResult importFile(const QString& path, const PowerPointAddSettings& settings,
                                             int playlistNumber, QWidget* parent, std::atomic<bool>* cancel,
                                             const Progress& progress, const QString& outputRoot);
    static QString generatedMediaDirectory();
    static bool removeGeneratedDirectory(const QString& path, const QString& root);
};

// Why this file cannot be converted now, or empty.
QString powerPointImportReadinessError(const QString& path);

} // namespace kelmar
