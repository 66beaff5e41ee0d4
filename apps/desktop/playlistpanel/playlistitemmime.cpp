/*
 * Packs one playlist item's id into drag data and reads it back, and turns dropped URLs and event
 * positions into plain paths and points. The id and the process mark travel as two separate
 * formats, and the reader gives an id only when both fit, so 0 covers each refusal.
 */
#include "playlistpanel/playlistitemmime.h"

#include "runtime/uiscale.h"

#include <QMimeData>
#include <QUrl>
#include <QUuid>

namespace kelmar {

const char playlistItemMimeType[] = "application/x-kelmar-playlist-item";

namespace {
// Beside the id, the drag names the process that started it; a drag without this process's mark
// (another instance, another program) never moves or copies an item here.
constexpr char kOriginMimeType[] = "application/x-kelmar-playlist-item-origin";

const QByteArray& processDragOrigin()
{
    // Made on first use and then kept, so drags started later in the same run carry the same mark.
    static const QByteArray origin = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    return origin;
}

bool isDecimalDigits(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    for (char c : bytes) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}
} // namespace

QMimeData* createPlaylistItemMimeData(quint64 itemId)
{
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(playlistItemMimeType), QByteArray::number(itemId));
    data->setData(QString::fromLatin1(kOriginMimeType), processDragOrigin());
    return data;
}

bool hasPlaylistItemMime(const QMimeData* data)
{
    return data && data->hasFormat(QString::fromLatin1(playlistItemMimeType));
}

quint64 playlistItemIdFromMime(const QMimeData* data)
{
    if (!hasPlaylistItemMime(data) || data->data(QString::fromLatin1(kOriginMimeType)) != processDragOrigin())
        return 0;
    const QByteArray payload = data->data(QString::fromLatin1(playlistItemMimeType));
    // The digits are checked first because toULongLong would also accept a leading plus sign.
    if (!isDecimalDigits(payload))
        return 0;
    bool ok = false;
    // Pure digits can still overflow: 18446744073709551616 is one above the largest quint64, so ok
    // turns false and 0 is returned.
    const quint64 id = payload.toULongLong(&ok, 10);
    return ok ? id : 0;
}

QStringList localFilePathsFromMime(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

QPoint eventPoint(const QPointF& position)
{
    return QPoint(roundHalfAway(position.x()), roundHalfAway(position.y()));
}

} // namespace kelmar
