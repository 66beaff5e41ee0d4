/*
 * Stores the session document on disk and brings it back, taking care that a show is not lost to
 * an empty or unreadable session. setAsideUnreadableSession has to run before
 * storeSessionSnapshot, because storing writes over a file it cannot read. Storing an empty
 * document first renames a stored show to the kept name, and prepareSessionRestore falls back to
 * that kept file when the main one yields no show. The two paths are the only state shared between
 * the calls.
 */
#include "playlist/sessionsnapshot.h"

#include "playlist/playlistdocumentrules.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kelmar {

bool sessionHoldsShow(const PlaylistDocument &document)
{
    return !document.items.isEmpty() || !document.macros.isEmpty();
}

QString keptSessionFilePath(const QString &sessionPath)
{
    const QFileInfo info(sessionPath);
    // Only the last extension is split off, so "a.b.json" becomes "a.b.1.json".
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".1.") + info.suffix());
}

bool setAsideUnreadableSession(const QString &sessionPath, QString *movedTo, QString *error)
{
    const QFileInfo stored(sessionPath);
    // exists() follows links and is false for a dangling one, so the link itself is tested as
    // well.
    if (!stored.exists() && !stored.isSymLink())
        return true;
    QString reason;
    const std::optional<PlaylistDocument> document = readPlaylistFile(sessionPath, &reason, nullptr);
    // A document that parses but breaks the document rules counts as unreadable too. When both
    // steps pass, the file stays put and *movedTo is left untouched.
    if (document && validatePlaylistDocument(*document, &reason))
        return true;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString name = stored.completeBaseName() + QStringLiteral(".unreadable-") + stamp;
    QString aside = stored.dir().filePath(name + u'.' + stored.suffix());
    // The stamp has a resolution of one second, so a second file in the same second gets "-2", the
    // next "-3".
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = stored.dir().filePath(name + QStringLiteral("-%1.").arg(n) + stored.suffix());
    if (!QFile::rename(sessionPath, aside)) {
        if (error)
            *error = QStringLiteral("The previous session %1 cannot be read (%2) and could not be moved aside; "
                                    "nothing is written over it.")
                         .arg(sessionPath, reason.simplified());
        return false;
    }
    qWarning().noquote() << "The previous session" << sessionPath << "cannot be read (" + reason.simplified()
                                                                         + "); it was moved to" << aside;
    if (movedTo)
        *movedTo = aside;
    return true;
}

bool storeSessionSnapshot(const QString &sessionPath, const PlaylistDocument &document, QString *error)
{
    if (sessionPath.isEmpty() || !QDir().mkpath(QFileInfo(sessionPath).absolutePath())) {
        if (error)
            *error = QStringLiteral("Could not create the previous-session directory.");
        return false;
    }
    if (!sessionHoldsShow(document) && QFileInfo::exists(sessionPath)) {
        QString ignored;
        const auto stored = readPlaylistFile(sessionPath, &ignored, nullptr);
        // An empty or unreadable stored file is not kept. After two empty runs in a row the show
        // moved by the first is still in the kept file, as the second finds only an empty session.
        if (stored && sessionHoldsShow(*stored)) {
            const QString kept = keptSessionFilePath(sessionPath);
            // QFile::rename does not replace an existing file, so an older kept copy has to go
            // first.
            QFile::remove(kept);
            // Returning here leaves the stored show in place; going on would write the empty
            // session over it.
            if (!QFile::rename(sessionPath, kept)) {
                if (error)
                    *error = QStringLiteral("Could not keep the previous session as %1.").arg(kept);
                return false;
            }
        }
    }
    return writePlaylistFile(sessionPath, document, error);
}

std::optional<PreparedPlaylistFile> prepareSessionRestore(const QString &sessionPath, QString *error,
                                                          const std::atomic<bool> *cancelFlag)
{
    QString newerError;
    std::optional<PreparedPlaylistFile> newer = preparePlaylistFile(sessionPath, &newerError, cancelFlag);
    if (newer && sessionHoldsShow(newer->document))
        return newer;
    const QString kept = keptSessionFilePath(sessionPath);
    // A cancelled restore does not start reading the second file.
    if (QFileInfo::exists(kept) && !(cancelFlag && cancelFlag->load())) {
        QString keptError;
        std::optional<PreparedPlaylistFile> older = preparePlaylistFile(kept, &keptError, cancelFlag);
        if (older && sessionHoldsShow(older->document))
            return older;
    }
    // The error reported is the main file's, even if the kept one failed as well. The result may
    // then be an empty session or no value.
    if (error)
        *error = newerError;
    return newer;
}

} // namespace kelmar
