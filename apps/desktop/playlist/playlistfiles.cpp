#include "playlist/playlistfiles.h"

#include "playlist/playlistdocumentrules.h"
#include "playlist/playlistjsonlimits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace PlaylistJsonLimits;

namespace {
constexpr qint64 kChunkBytes = 65536;

QString fileTooLarge()
{
    return QStringLiteral("Playlist file exceeds %1 bytes.").arg(MaxFileBytes);
}
} // namespace

std::optional<PlaylistDocument> readPlaylistFile(const QString &path, QString *error,
                                                 const std::atomic<bool> *cancelFlag)
{
    if (isPlaylistImportCancelled(cancelFlag, error))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setPlaylistError(error, QStringLiteral("Could not open the playlist file:\n%1").arg(file.errorString()));
        return std::nullopt;
    }
    if (file.size() > MaxFileBytes) {
        setPlaylistError(error, fileTooLarge());
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(file.size());
    for (;;) {
        if (isPlaylistImportCancelled(cancelFlag, error))
            return std::nullopt;
        const QByteArray chunk = file.read(kChunkBytes);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                setPlaylistError(error, QStringLiteral("Could not read the playlist file:\n%1")
                                            .arg(file.errorString()));
                return std::nullopt;
            }
            break;
        }
        if (bytes.size() + chunk.size() > MaxFileBytes) {
            setPlaylistError(error, fileTooLarge());
            return std::nullopt;
        }
        bytes.append(chunk);
    }
    return readPlaylistDocumentJson(bytes, error, cancelFlag);
}

std::optional<PreparedPlaylistFile> preparePlaylistFile(const QString &path, QString *error,
                                                        const std::atomic<bool> *cancelFlag)
{
    if (isPlaylistImportCancelled(cancelFlag, error))
        return std::nullopt;
    auto document = readPlaylistFile(path, error, cancelFlag);
    if (!document)
        return std::nullopt;
    if (!validatePlaylistDocument(*document, error))
        return std::nullopt;
    if (isPlaylistImportCancelled(cancelFlag, error))
        return std::nullopt;

    // Relative media paths belong to the playlist file, not to wherever the program was started.
    const QDir base = QFileInfo(path).absoluteDir();
    PreparedPlaylistFile prepared;
    for (PlaylistItemRecord &item : document->items) {
        if (isPlaylistImportCancelled(cancelFlag, error))
            return std::nullopt;
        if (item.sourceType == PlaylistSourceType::Uvc)
            continue;
        if (isLiveInputPseudoUrl(item.filePath)) {
            prepared.missingItemIds.insert(item.id);
            continue;
        }
        const QFileInfo info(base, item.filePath);
        item.filePath = QDir::cleanPath(info.absoluteFilePath());
        if (item.displayName.isEmpty())
            item.displayName = info.fileName();
        if (!info.exists() || !info.isFile())
            prepared.missingItemIds.insert(item.id);
    }
    prepared.document = std::move(*document);
    if (error)
        error->clear();
    return prepared;
}

bool writePlaylistFile(const QString &path, const PlaylistDocument &document, QString *error)
{
    // Never leave a file behind that our own reader would refuse.
    if (!validatePlaylistDocument(document, error))
        return false;
    const QByteArray bytes = writePlaylistDocumentJson(document);
    if (!readPlaylistDocumentJson(bytes, error, nullptr))
        return false;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setPlaylistError(error, QStringLiteral("Could not open the playlist file for writing:\n%1")
                                    .arg(file.errorString()));
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        setPlaylistError(error, QStringLiteral("Could not write the complete playlist file:\n%1")
                                    .arg(file.errorString()));
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        setPlaylistError(error, QStringLiteral("Could not finish writing the playlist file:\n%1")
                                    .arg(file.errorString()));
        return false;
    }
    if (error)
        error->clear();
    return true;
}
