/*
 * Reads playlist files into documents and writes documents back in a form the same reader accepts.
 * Reading goes from the open through a size-limited chunk loop to the JSON reader; preparing adds
 * validation, makes media paths absolute and collects the ids of items whose file is missing.
 * Writing validates, serialises, reads the bytes back and compares them before the target file is
 * touched. The cancel flag is polled between the steps of reading and preparing, while writing
 * takes none.
 */
#include "playlist/playlistfiles.h"

#include "playlist/playlistdocumentrules.h"
#include "playlist/playlistjsonlimits.h"
#include "playlist/sourcekinds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmar {

using namespace PlaylistJsonLimits;

namespace {
// Bytes asked for per read. The cancel flag is polled before each read, so this also limits how
// much is still read after a cancellation.
constexpr qint64 kChunkBytes = 65536;

QString fileTooLarge()
{
    return QStringLiteral("Playlist file exceeds %1 bytes.").arg(MaxFileBytes);
}

// Opens path for reading only when it is a regular file: the open itself never blocks (a FIFO,
// a device), and what is checked is what was opened.
bool openRegularFile(QFile &file, const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setPlaylistError(error, QStringLiteral("Could not open the playlist file:\n%1")
                                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        setPlaylistError(error, QStringLiteral("The playlist file is not a regular file:\n%1").arg(path));
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // With AutoCloseHandle the QFile owns the descriptor once this succeeds. Until then each
    // failure path has to close it by hand, or it would leak.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setPlaylistError(error, QStringLiteral("Could not open the playlist file:\n%1").arg(file.errorString()));
        return false;
    }
    return true;
}

// The system's own reason for the last failed call, else what the file says.
QString failureReason(int systemError, const QFileDevice &file)
{
    return systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError)) : file.errorString();
}
} // namespace

std::optional<PlaylistDocument> readPlaylistFile(const QString &path, QString *error,
                                                 const std::atomic<bool> *cancelFlag)
{
    if (isPlaylistImportCancelled(cancelFlag, error))
        return std::nullopt;
    QFile file;
    if (!openRegularFile(file, path, error))
        return std::nullopt;
    // Refuses an oversized file before memory is reserved for it. The loop below checks again,
    // because the file can grow while it is being read.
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
        // An empty chunk means either the end of the file or a failed read; only the file's error
        // state tells them apart.
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                setPlaylistError(error, QStringLiteral("Could not read the playlist file:\n%1")
                                            .arg(file.errorString()));
                return std::nullopt;
            }
            break;
        }
        // Checked before appending, so the buffer never holds more than the limit.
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
        // The path of a live item is no file path: it stays as it was read and is never looked up
        // on disk.
        if (sourceKind(item).playsLive())
            continue;
        // On an item that does not play live, such an address is kept as written and the item
        // counts as missing. Resolving it would turn it into a path below the playlist's folder.
        if (isLiveInputPseudoUrl(item.filePath)) {
            prepared.missingItemIds.insert(item.id);
            continue;
        }
        // For a playlist in /shows, "media/a.mp4" becomes /shows/media/a.mp4 and an empty display
        // name becomes "a.mp4". An absolute path ignores the base.
        const QFileInfo info(base, item.filePath);
        item.filePath = QDir::cleanPath(info.absoluteFilePath());
        if (item.displayName.isEmpty())
            item.displayName = info.fileName();
        // The path that is stored is the one checked: "link/../x" cleaned is not "link"'s parent.
        const QFileInfo stored(item.filePath);
        if (!stored.exists() || !stored.isFile())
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
    const auto reread = readPlaylistDocumentJson(bytes, error, nullptr);
    if (!reread)
        return false;
    // What reads back must be what was meant to be saved (the reader raises the next id as it
    // always does): a character the round trip would lose refuses the write.
    PlaylistDocument expected = document;
    // With a stored next id of 3 and a highest item id of 7, the reread document carries 8. The
    // expected copy needs the same 8, or the comparison would refuse a sound document.
    expected.nextItemId = resolvePlaylistNextItemId(document, nullptr).value_or(document.nextItemId);
    if (!(*reread == expected)) {
        setPlaylistError(error, QStringLiteral("The playlist would not read back as it stands; nothing was written."));
        return false;
    }

    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // before that leaves the previous playlist as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setPlaylistError(error, QStringLiteral("Could not open the playlist file for writing:\n%1")
                                    .arg(file.errorString()));
        return false;
    }
    // Cleared first so that a value found after a failure does not stem from an earlier call. If
    // it is still 0, the message falls back to the file's own text.
    errno = 0;
    // The flush pushes buffered bytes out, so a full disk can show up here and not only at the
    // commit. errno is saved at once, since building the message could overwrite it.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const int systemError = errno;
        setPlaylistError(error, QStringLiteral("Could not write the complete playlist file:\n%1")
                                    .arg(failureReason(systemError, file)));
        file.cancelWriting();
        return false;
    }
    errno = 0;
    if (!file.commit()) {
        const int systemError = errno;
        setPlaylistError(error, QStringLiteral("Could not finish writing the playlist file:\n%1")
                                    .arg(failureReason(systemError, file)));
        return false;
    }
    if (error)
        error->clear();
    return true;
}

} // namespace kelmar
