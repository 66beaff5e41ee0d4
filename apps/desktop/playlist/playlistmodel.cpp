#include "playlist/playlistmodel.h"

#include "media/mediaavailabilitymonitor.h"
#include "playlist/macrovalidation.h"
#include "playlist/playlistjsonlimits.h"
#include "playlist/uuidtext.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

namespace {
// Raises the counter above id; the largest id has no successor.
bool reserveId(quint64 *counter, quint64 id, QString *error)
{
    if (id == kExhaustedPlaylistItemId) {
        setPlaylistError(error, QStringLiteral("The playlist item ID range is exhausted."));
        return false;
    }
    if (*counter <= id)
        *counter = id + 1;
    return true;
}

// Steps tie themselves to a document by its UUID; spellings of one UUID name the same document.
bool reserveMacroIds(quint64 *counter, const QList<MacroDefinition> &macros,
                     const QString &documentId, QString *error)
{
    const QUuid document = parseUuidText(documentId);
    if (document.isNull())
        return true;
    for (const MacroDefinition &macro : macros) {
        for (const MacroStep &step : macro.steps) {
            if (parseUuidText(step.documentId) != document)
                continue;
            if (!reserveId(counter, step.itemId, error))
                return false;
            const QJsonValue target = step.settingsPatch.value(QStringLiteral("gotoTargetItemId"));
            const auto gotoId = target.isString() ? parseDecimalId(target.toString()) : std::nullopt;
            if (!reserveId(counter, gotoId.value_or(0), error))
                return false;
        }
    }
    return true;
}

bool isFileLikeSource(PlaylistSourceType source)
{
    return source == PlaylistSourceType::File || source == PlaylistSourceType::PowerPoint
        || source == PlaylistSourceType::Pdf;
}

bool regularFileExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// The name an item takes from its path: the file name, or for a PDF the name without extension.
QString defaultNameFor(const QString &path, PlaylistSourceType source)
{
    const QFileInfo info(path);
    return source == PlaylistSourceType::Pdf ? info.completeBaseName() : info.fileName();
}

struct RowMove
{
    quint64 id;
    int from;
    int to;
};

// The moves that turn `running` into `target` when, row by row, the item due at row r is moved
// there from where it stands. The items not yet placed keep their relative order, so a Fenwick
// tree over their original positions gives each current row in log time.
QList<RowMove> rowMovesToward(const QList<quint64> &running, const QList<quint64> &target)
{
    const qsizetype n = running.size();
    QHash<quint64, qsizetype> original;
    original.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        original.insert(running.at(i), i);
    QList<int> tree(n + 1, 0);
    const auto add = [&tree, n](qsizetype index, int delta) {
        for (qsizetype i = index + 1; i <= n; i += i & -i)
            tree[i] += delta;
    };
    const auto before = [&tree](qsizetype index) {
        int sum = 0;
        for (qsizetype i = index; i > 0; i -= i & -i)
            sum += tree[i];
        return sum;
    };
    for (qsizetype i = 0; i < n; ++i)
        add(i, 1);
    QList<RowMove> moves;
    for (qsizetype r = 0; r < target.size(); ++r) {
        const auto it = original.constFind(target.at(r));
        if (it == original.constEnd())
            continue;
        const qsizetype current = r + before(*it);
        if (current != r)
            moves.append({target.at(r), int(current), int(r)});
        add(*it, -1);
    }
    return moves;
}
} // namespace

struct PlaylistModel::Impl
{
    QHash<quint64, PlaylistItemRecord> items;
    QHash<quint64, PlaylistItemConversionState> conversionStates;
    QHash<quint64, qint64> mediaDurations;
    QHash<quint64, qint32> repeatCounters;
    QHash<int, QList<quint64>> playlistItems;
    QHash<int, PlaylistRecord> playlists;
    QList<int> playlistOrder;
    QSet<quint64> settingsLocked;
    quint64 nextItemId = 1;
    int activePlaylistNumber = 1;
    qint64 manualCrossfadeDurationMs = 1000;
    quint64 onAirItemId = 0;
    QString onAirMessage;
    quint64 cueItemId = 0;
    qint32 cueState = 0;
    QString cueMessage;
    quint64 dskItemId = 0;
    quint64 editItemId = 0;
    quint64 bgmItemId = 0;
    QString documentId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QList<MacroDefinition> macros;
    std::optional<PlaylistBulkUndoState> bulkUndo;

    Impl()
    {
        PlaylistRecord first;
        first.number = 1;
        playlists.insert(1, first);
        playlistOrder.append(1);
        playlistItems.insert(1, {});
    }

    // Rewrites number = row + 1 from row `from` to row `to` (inclusive, -1 for the end).
    void renumber(int playlistNumber, qsizetype from, qsizetype to = -1)
    {
        const QList<quint64> &ids = playlistItems[playlistNumber];
        if (ids.isEmpty())
            return;
        from = std::max<qsizetype>(from, 0);
        if (to < 0 || to >= ids.size())
            to = ids.size() - 1;
        for (qsizetype row = from; row <= to; ++row) {
            auto it = items.find(ids.at(row));
            if (it != items.end())
                it->number = int(row + 1);
        }
    }

    int targetPlaylist(const PlaylistItemDraft &draft) const
    {
        return playlists.contains(draft.playlistNumber) ? draft.playlistNumber : activePlaylistNumber;
    }

    quint64 idsLeft() const { return kExhaustedPlaylistItemId - nextItemId; }

    // The complete item check, against the items that exist now.
    bool acceptsDraft(const PlaylistItemDraft &draft) const
    {
        return isValidItemSource(draft, QFileInfo(draft.filePath)) && isValidItemSettings(draft.settings)
            && isValidItemColor(draft.color) && isValidMediaType(draft.mediaType)
            && isValidPowerPointMode(draft.powerPointMode, draft.sourceType, draft.mediaType)
            && (draft.settings.gotoTargetItemId == 0 || items.contains(draft.settings.gotoTargetItemId));
    }

    PlaylistItemRecord recordFrom(const PlaylistItemDraft &draft, quint64 id, int playlistNumber,
                                  int number) const
    {
        PlaylistItemRecord record;
        record.id = id;
        record.number = number;
        record.playlistNumber = playlistNumber;
        record.sourceType = draft.sourceType;
        record.mediaType = draft.mediaType;
        record.powerPointMode = draft.powerPointMode;
        record.color = draft.color;
        record.separatorBelow = draft.separatorBelow;
        record.settings = draft.settings;
        if (draft.sourceType == PlaylistSourceType::Uvc) {
            record.filePath = draft.filePath;
            record.displayName = draft.displayName;
            record.settings.startMode = PlaylistStartMode::Play;
        } else {
            const QFileInfo info(draft.filePath);
            record.filePath = info.absoluteFilePath();
            record.displayName = draft.displayName.isEmpty() ? info.fileName() : draft.displayName;
        }
        return record;
    }

    bool isSettingsLocked(quint64 id) const
    {
        if (settingsLocked.contains(id))
            return true;
        const auto it = items.constFind(id);
        return it != items.constEnd()
            && (it->sourceType == PlaylistSourceType::PowerPoint || it->sourceType == PlaylistSourceType::Pdf);
    }

    // Forgets everything kept beside an item's record (its offline mark lives in the monitor).
    void dropItemState(quint64 id)
    {
        mediaDurations.remove(id);
        conversionStates.remove(id);
        repeatCounters.remove(id);
    }
};

PlaylistModel::PlaylistModel(QObject *parent)
    : PlaylistModel(parent, regularFileExists, 10000)
{
}

PlaylistModel::PlaylistModel(QObject *parent, MediaExists mediaExists, int checkTimeoutMs)
    : QObject(parent), d(new Impl)
{
    m_resolver = std::make_unique<PlaylistSequenceResolver>(this);
    m_monitor = std::make_unique<MediaAvailabilityMonitor>(this, std::move(mediaExists),
                                                           unsigned(std::max(checkTimeoutMs, 0)));
}

PlaylistModel::~PlaylistModel()
{
    m_monitor.reset();
    delete d;
    d = nullptr;
}

void PlaylistModel::forEachItem(const std::function<void(const PlaylistItemRecord &)> &visit) const
{
    for (const PlaylistItemRecord &record : std::as_const(d->items))
        visit(record);
}

quint64 PlaylistModel::nextPlayableItemId(quint64 itemId, quint64 excludedItemId) const
{
    return m_resolver->nextPlayableItem(itemId, excludedItemId);
}

quint64 PlaylistModel::endActionTarget(quint64 itemId, PlaylistEndMode action, quint64 excludedItemId) const
{
    return m_resolver->endActionTarget(itemId, action, excludedItemId);
}

PlaySequence PlaylistModel::playSequence(quint64 itemId, std::optional<CurrentPlaybackProgress> current,
                                         bool currentItemOnly) const
{
    return m_resolver->buildSequence(itemId, current, currentItemOnly);
}

RemainingTotalEstimate PlaylistModel::estimateRemainingTotal(quint64 itemId, CurrentPlaybackProgress current)
{
    return m_resolver->estimateRemainingTotal(itemId, current);
}

// ---- Playlists ----

int PlaylistModel::createPlaylist()
{
    if (d->playlistOrder.isEmpty())
        return 0;
    int highest = *std::max_element(d->playlistOrder.cbegin(), d->playlistOrder.cend());
    if (d->bulkUndo && d->bulkUndo->deletedPlaylist)
        highest = std::max(highest, d->bulkUndo->deletedPlaylist->number);
    if (highest == INT_MAX)
        return 0;
    PlaylistRecord record;
    record.number = highest + 1;
    d->playlists.insert(record.number, record);
    d->playlistOrder.append(record.number);
    d->playlistItems.insert(record.number, {});
    emit playlistAdded(record.number);
    return record.number;
}

bool PlaylistModel::removePlaylist(int playlistNumber)
{
    if (d->playlistOrder.size() <= 1 || !d->playlists.contains(playlistNumber)
        || !d->playlistItems.value(playlistNumber).isEmpty())
        return false;
    const qsizetype index = d->playlistOrder.indexOf(playlistNumber);
    d->playlistOrder.removeAt(index);
    d->playlists.remove(playlistNumber);
    d->playlistItems.remove(playlistNumber);
    if (d->activePlaylistNumber == playlistNumber) {
        const int next = d->playlistOrder.at(std::min(index, d->playlistOrder.size() - 1));
        d->activePlaylistNumber = next;
        emit activePlaylistChanged(playlistNumber, next);
        emit countChanged(activePlaylistItemCount());
    }
    emit playlistRemoved(playlistNumber);
    return true;
}

bool PlaylistModel::renamePlaylist(int playlistNumber, const QString &name)
{
    auto it = d->playlists.find(playlistNumber);
    if (it == d->playlists.end())
        return false;
    if (it->name == name)
        return true;
    it->name = name;
    emit playlistNameChanged(playlistNumber, name);
    return true;
}

bool PlaylistModel::movePlaylist(int playlistNumber, int index)
{
    const qsizetype from = d->playlistOrder.indexOf(playlistNumber);
    if (from < 0 || index < 0 || index >= d->playlistOrder.size())
        return false;
    if (from == index)
        return true;
    d->playlistOrder.move(from, index);
    emit playlistOrderChanged();
    return true;
}

bool PlaylistModel::setActivePlaylist(int playlistNumber)
{
    if (!d->playlists.contains(playlistNumber))
        return false;
    if (d->activePlaylistNumber == playlistNumber)
        return true;
    const int previous = d->activePlaylistNumber;
    d->activePlaylistNumber = playlistNumber;
    emit activePlaylistChanged(previous, playlistNumber);
    emit countChanged(activePlaylistItemCount());
    return true;
}

int PlaylistModel::activePlaylistNumber() const
{
    return d->activePlaylistNumber;
}

QList<PlaylistRecord> PlaylistModel::playlists() const
{
    QList<PlaylistRecord> result;
    result.reserve(d->playlistOrder.size());
    for (const int number : d->playlistOrder)
        result.append(d->playlists.value(number));
    return result;
}

QString PlaylistModel::playlistName(int playlistNumber) const
{
    return d->playlists.value(playlistNumber).name;
}

PlaylistMode PlaylistModel::playlistMode(int playlistNumber) const
{
    return d->playlists.value(playlistNumber).mode;
}

qint64 PlaylistModel::manualCrossfadeDurationMs() const
{
    return d->manualCrossfadeDurationMs;
}

void PlaylistModel::setManualCrossfadeDuration(qint64 durationMs)
{
    d->manualCrossfadeDurationMs = std::clamp<qint64>(durationMs, 100, 60000);
}

bool PlaylistModel::isPlaylistManualCrossfadeEnabled(int playlistNumber) const
{
    return d->playlists.value(playlistNumber).manualCrossfadeEnabled;
}

void PlaylistModel::setPlaylistManualCrossfadeEnabled(int playlistNumber, bool enabled)
{
    auto it = d->playlists.find(playlistNumber);
    if (it != d->playlists.end())
        it->manualCrossfadeEnabled = enabled;
}

// ---- Items ----

QList<quint64> PlaylistModel::addItems(const QList<PlaylistItemDraft> &drafts)
{
    if (drafts.isEmpty() || quint64(drafts.size()) > d->idsLeft())
        return {};
    for (const PlaylistItemDraft &draft : drafts)
        if (!d->acceptsDraft(draft))
            return {};
    QList<PlaylistItemRecord> records;
    records.reserve(drafts.size());
    QHash<int, int> added;
    quint64 counter = d->nextItemId;
    for (const PlaylistItemDraft &draft : drafts) {
        const int playlist = d->targetPlaylist(draft);
        const int number = int(d->playlistItems.value(playlist).size()) + 1 + added[playlist]++;
        records.append(d->recordFrom(draft, counter++, playlist, number));
    }
    d->nextItemId = counter;
    QList<quint64> ids;
    ids.reserve(records.size());
    bool active = false;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const PlaylistItemRecord &record = records.at(i);
        d->items.insert(record.id, record);
        if (const auto &state = drafts.at(i).conversionState)
            d->conversionStates.insert(record.id, {state->stage, std::clamp(state->progressPermille, 0, 1000)});
        d->playlistItems[record.playlistNumber].append(record.id);
        active = active || record.playlistNumber == d->activePlaylistNumber;
        ids.append(record.id);
    }
    for (const quint64 id : ids)
        emit itemAdded(id);
    if (active)
        emit countChanged(activePlaylistItemCount());
    return ids;
}

QList<quint64> PlaylistModel::addItemsSkippingInvalid(const QList<PlaylistItemDraft> &drafts)
{
    QList<quint64> ids;
    bool active = false;
    for (const PlaylistItemDraft &draft : drafts) {
        if (d->nextItemId == kExhaustedPlaylistItemId || !d->acceptsDraft(draft))
            continue;
        const int playlist = d->targetPlaylist(draft);
        const PlaylistItemRecord record = d->recordFrom(
            draft, d->nextItemId++, playlist, int(d->playlistItems.value(playlist).size()) + 1);
        d->items.insert(record.id, record);
        if (draft.conversionState)
            d->conversionStates.insert(record.id, {draft.conversionState->stage,
                                                   std::clamp(draft.conversionState->progressPermille, 0, 1000)});
        d->playlistItems[playlist].append(record.id);
        active = active || playlist == d->activePlaylistNumber;
        ids.append(record.id);
        emit itemAdded(record.id);
    }
    if (active)
        emit countChanged(activePlaylistItemCount());
    return ids;
}

quint64 PlaylistModel::addPendingFileItem(const QString &path, int playlistNumber,
                                          PlaylistSourceType source)
{
    if (!isFileLikeSource(source) || path.isEmpty() || !d->playlists.contains(playlistNumber)
        || d->nextItemId == kExhaustedPlaylistItemId)
        return 0;
    PlaylistItemRecord record;
    record.id = d->nextItemId++;
    record.playlistNumber = playlistNumber;
    record.number = int(d->playlistItems.value(playlistNumber).size()) + 1;
    record.filePath = QFileInfo(path).absoluteFilePath();
    record.displayName = QFileInfo(path).fileName();
    record.sourceType = source;
    if (source == PlaylistSourceType::PowerPoint || source == PlaylistSourceType::Pdf) {
        const bool pdf = source == PlaylistSourceType::Pdf;
        record.mediaType = pdf ? PlaylistMediaType::Pdf : PlaylistMediaType::Presentation;
        record.powerPointMode = pdf ? PowerPointMode::None : PowerPointMode::Native;
        record.settings.startMode = PlaylistStartMode::Play;
        record.settings.endMode = PlaylistEndMode::Pause;
        if (pdf)
            record.displayName = QFileInfo(path).completeBaseName();
    }
    d->items.insert(record.id, record);
    d->conversionStates.insert(record.id, {5, 0});
    d->playlistItems[playlistNumber].append(record.id);
    emit itemAdded(record.id);
    if (playlistNumber == d->activePlaylistNumber)
        emit countChanged(activePlaylistItemCount());
    return record.id;
}

bool PlaylistModel::removeItem(quint64 itemId)
{
    const auto it = d->items.constFind(itemId);
    if (it == d->items.constEnd() || itemId == d->onAirItemId || itemId == d->bgmItemId)
        return false;
    const int playlist = it->playlistNumber;
    QList<quint64> &ids = d->playlistItems[playlist];
    const int row = int(ids.indexOf(itemId));
    ids.removeAt(row);
    d->items.remove(itemId);
    d->dropItemState(itemId);
    m_monitor->setItemOffline(itemId, false);
    d->renumber(playlist, row);
    // A stale lock would block every later import and restore.
    const bool wasLocked = d->settingsLocked.remove(itemId);

    QList<quint64> retargeted;
    for (auto record = d->items.begin(); record != d->items.end(); ++record) {
        if (record->settings.gotoTargetItemId == itemId) {
            record->settings.gotoTargetItemId = 0;
            retargeted.append(record->id);
        }
    }
    std::sort(retargeted.begin(), retargeted.end());
    for (const quint64 id : retargeted) {
        emit itemChanged(id);
        emit itemSettingsChanged(id, d->items.value(id).settings);
    }
    if (d->cueItemId == itemId)
        clearCueItem();
    if (d->dskItemId == itemId)
        clearDskItem();
    if (d->editItemId == itemId)
        clearEditItem();
    if (wasLocked)
        emit itemSettingsLockChanged(itemId, false);
    emit itemRemoved(itemId, row);
    if (playlist == d->activePlaylistNumber)
        emit countChanged(activePlaylistItemCount());
    return true;
}

bool PlaylistModel::moveItem(quint64 itemId, int row)
{
    const auto it = d->items.constFind(itemId);
    if (it == d->items.constEnd())
        return false;
    const int playlist = it->playlistNumber;
    QList<quint64> &ids = d->playlistItems[playlist];
    const int from = int(ids.indexOf(itemId));
    if (row < 0 || row >= ids.size() || row == from)
        return false;
    ids.move(from, row);
    d->renumber(playlist, std::min(from, row), std::max(from, row));
    emit itemMoved(itemId, from, row);
    return true;
}

bool PlaylistModel::moveItemBy(quint64 itemId, int step)
{
    if (step != -1 && step != 1)
        return false;
    const int row = rowOf(itemId);
    return row >= 0 && moveItem(itemId, row + step);
}

bool PlaylistModel::moveItemToPlaylist(quint64 itemId, int playlistNumber, int row)
{
    const auto it = d->items.find(itemId);
    if (it == d->items.end() || !d->playlists.contains(playlistNumber) || row < 0
        || row > d->playlistItems.value(playlistNumber).size())
        return false;
    const int source = it->playlistNumber;
    const int from = rowOf(itemId);
    if (source == playlistNumber)
        return moveItem(itemId, row > from ? row - 1 : row);
    d->playlistItems[source].removeAt(from);
    d->playlistItems[playlistNumber].insert(row, itemId);
    it->playlistNumber = playlistNumber;
    d->renumber(source, from);
    d->renumber(playlistNumber, row);
    emit itemMovedToPlaylist(itemId, source, from, playlistNumber, row);
    if (source == d->activePlaylistNumber || playlistNumber == d->activePlaylistNumber)
        emit countChanged(activePlaylistItemCount());
    return true;
}

quint64 PlaylistModel::copyItemToPlaylist(quint64 itemId, int playlistNumber, int row)
{
    const auto it = d->items.constFind(itemId);
    if (it == d->items.constEnd() || d->conversionStates.contains(itemId)
        || !d->playlists.contains(playlistNumber) || row < 0
        || row > d->playlistItems.value(playlistNumber).size()
        || d->nextItemId == kExhaustedPlaylistItemId)
        return 0;
    PlaylistItemRecord copy = *it;
    copy.id = d->nextItemId++;
    copy.playlistNumber = playlistNumber;
    copy.number = row + 1;
    if (d->mediaDurations.contains(itemId))
        d->mediaDurations.insert(copy.id, d->mediaDurations.value(itemId));
    if (m_monitor->isItemOffline(itemId))
        m_monitor->setItemOffline(copy.id, true);
    d->items.insert(copy.id, copy);
    d->playlistItems[playlistNumber].insert(row, copy.id);
    d->renumber(playlistNumber, row);
    emit itemAdded(copy.id);
    emit itemCopiedToPlaylist(itemId, copy.id, playlistNumber, row);
    if (playlistNumber == d->activePlaylistNumber)
        emit countChanged(activePlaylistItemCount());
    return copy.id;
}

QList<quint64> PlaylistModel::replaceItem(quint64 itemId, const QList<PlaylistItemDraft> &drafts)
{
    const auto it = d->items.constFind(itemId);
    // The BGM player holds its item like ON AIR does: never swap it underneath.
    if (it == d->items.constEnd() || drafts.isEmpty() || itemId == d->onAirItemId
        || itemId == d->cueItemId || itemId == d->dskItemId || itemId == d->editItemId
        || itemId == d->bgmItemId || quint64(drafts.size() - 1) > d->idsLeft())
        return {};
    const PlaylistItemRecord old = *it;
    const bool converting = d->conversionStates.contains(itemId);
    const bool operatorNamed = converting
        && old.displayName != defaultNameFor(old.filePath, old.sourceType);
    for (const PlaylistItemDraft &draft : drafts)
        if (draft.conversionState || !d->acceptsDraft(draft))
            return {};

    const int playlist = old.playlistNumber;
    const int row = rowOf(itemId);
    quint64 counter = d->nextItemId;
    QList<PlaylistItemRecord> records;
    records.reserve(drafts.size());
    for (qsizetype i = 0; i < drafts.size(); ++i) {
        PlaylistItemRecord record =
            d->recordFrom(drafts.at(i), i == 0 ? itemId : counter++, playlist, row + 1 + int(i));
        if (converting) {
            if (i == 0 && operatorNamed)
                record.displayName = old.displayName;
            record.color = old.color;
            record.separatorBelow = i == drafts.size() - 1 ? old.separatorBelow : false;
        }
        records.append(record);
    }

    QList<quint64> &ids = d->playlistItems[playlist];
    ids.removeAt(row);
    d->items.remove(itemId);
    d->dropItemState(itemId);
    m_monitor->setItemOffline(itemId, false);
    const bool wasLocked = d->settingsLocked.remove(itemId);
    QList<quint64> result;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const PlaylistItemRecord &record = records.at(i);
        d->items.insert(record.id, record);
        if (converting && record.sourceType == PlaylistSourceType::File
            && (record.mediaType == PlaylistMediaType::Video || record.mediaType == PlaylistMediaType::Audio)
            && record.settings.outPointMs)
            d->mediaDurations.insert(record.id, *record.settings.outPointMs);
        ids.insert(row + i, record.id);
        result.append(record.id);
    }
    d->nextItemId = counter;
    d->renumber(playlist, row);
    if (d->bulkUndo) {
        bool referred = false;
        for (const auto &change : std::as_const(d->bulkUndo->settingsChanges))
            referred = referred || change.itemId == itemId;
        for (const auto &change : std::as_const(d->bulkUndo->orderChanges))
            referred = referred
                || (change.itemIdsBefore != change.itemIdsAfter && change.itemIdsBefore.contains(itemId));
        if (referred)
            d->bulkUndo->replacedItemIds.insert(itemId);
    }

    if (wasLocked)
        emit itemSettingsLockChanged(itemId, false);
    emit itemConversionStateChanged(itemId);
    emit itemReplaced(itemId);
    emit itemChanged(itemId);
    for (qsizetype i = 1; i < result.size(); ++i)
        emit itemAdded(result.at(i));
    if (playlist == d->activePlaylistNumber && drafts.size() > 1)
        emit countChanged(activePlaylistItemCount());
    return result;
}

bool PlaylistModel::setItemDisplayName(quint64 itemId, const QString &name)
{
    auto it = d->items.find(itemId);
    const QString trimmed = name.trimmed();
    if (it == d->items.end() || trimmed.isEmpty())
        return false;
    if (it->displayName == trimmed)
        return true;
    it->displayName = trimmed;
    emit itemChanged(itemId);
    return true;
}

bool PlaylistModel::setItemColor(quint64 itemId, PlaylistItemColor color)
{
    auto it = d->items.find(itemId);
    if (it == d->items.end() || !isValidItemColor(color))
        return false;
    if (it->color == color)
        return true;
    it->color = color;
    emit itemChanged(itemId);
    return true;
}

bool PlaylistModel::setItemSeparatorBelow(quint64 itemId, bool separatorBelow)
{
    auto it = d->items.find(itemId);
    if (it == d->items.end())
        return false;
    if (it->separatorBelow == separatorBelow)
        return true;
    it->separatorBelow = separatorBelow;
    emit itemChanged(itemId);
    return true;
}

std::optional<PlaylistItemRecord> PlaylistModel::item(quint64 itemId) const
{
    const auto it = d->items.constFind(itemId);
    if (it == d->items.constEnd())
        return std::nullopt;
    return *it;
}

quint64 PlaylistModel::itemIdAt(int playlistNumber, int row) const
{
    const auto it = d->playlistItems.constFind(playlistNumber);
    if (it == d->playlistItems.constEnd() || row < 0 || row >= it->size())
        return 0;
    return it->at(row);
}

quint64 PlaylistModel::activePlaylistItemIdAt(int row) const
{
    return itemIdAt(d->activePlaylistNumber, row);
}

int PlaylistModel::rowOf(quint64 itemId) const
{
    const auto it = d->items.constFind(itemId);
    if (it == d->items.constEnd())
        return -1;
    return int(d->playlistItems.value(it->playlistNumber).indexOf(itemId));
}

int PlaylistModel::itemCount(int playlistNumber) const
{
    return int(d->playlistItems.value(playlistNumber).size());
}

int PlaylistModel::activePlaylistItemCount() const
{
    return itemCount(d->activePlaylistNumber);
}

// ---- Roles, states and locks ----

quint64 PlaylistModel::onAirItemId() const { return d->onAirItemId; }
quint64 PlaylistModel::cueItemId() const { return d->cueItemId; }
quint64 PlaylistModel::dskItemId() const { return d->dskItemId; }
quint64 PlaylistModel::editItemId() const { return d->editItemId; }
quint64 PlaylistModel::bgmItemId() const { return d->bgmItemId; }
QString PlaylistModel::onAirMessage() const { return d->onAirMessage; }
QString PlaylistModel::cueMessage() const { return d->cueMessage; }
qint32 PlaylistModel::cueState() const { return d->cueState; }

void PlaylistModel::setOnAirItem(quint64 itemId)
{
    if (itemId != 0 && (!d->items.contains(itemId) || d->conversionStates.contains(itemId)))
        return;
    if (itemId == d->onAirItemId && d->onAirMessage.isEmpty())
        return;
    const quint64 previous = d->onAirItemId;
    if (previous != 0 && previous != itemId)
        setItemRepeatCounter(previous, 0);
    d->onAirItemId = itemId;
    d->onAirMessage.clear();
    emit onAirStateChanged(previous, itemId);
}

void PlaylistModel::setOnAirMessage(const QString &message)
{
    if (message == d->onAirMessage)
        return;
    d->onAirMessage = message;
    emit onAirStateChanged(d->onAirItemId, d->onAirItemId);
}

void PlaylistModel::setCueItem(quint64 itemId, qint32 state, const QString &message)
{
    if (itemId != 0 && (!d->items.contains(itemId) || d->conversionStates.contains(itemId)))
        return;
    if (itemId == d->cueItemId && state == d->cueState && message == d->cueMessage)
        return;
    const quint64 previous = d->cueItemId;
    d->cueItemId = itemId;
    d->cueState = state;
    d->cueMessage = message;
    emit cueStateChanged(previous, itemId);
}

void PlaylistModel::setDskItem(quint64 itemId)
{
    if ((itemId != 0 && (!d->items.contains(itemId) || d->conversionStates.contains(itemId)))
        || itemId == d->dskItemId)
        return;
    const quint64 previous = std::exchange(d->dskItemId, itemId);
    emit dskStateChanged(previous, itemId);
}

void PlaylistModel::setEditItem(quint64 itemId)
{
    if ((itemId != 0 && (!d->items.contains(itemId) || d->conversionStates.contains(itemId)))
        || itemId == d->editItemId)
        return;
    const quint64 previous = std::exchange(d->editItemId, itemId);
    emit editStateChanged(previous, itemId);
}

void PlaylistModel::setBgmItem(quint64 itemId)
{
    if ((itemId != 0 && !d->items.contains(itemId)) || itemId == d->bgmItemId)
        return;
    const quint64 previous = std::exchange(d->bgmItemId, itemId);
    emit bgmStateChanged(previous, itemId);
}

void PlaylistModel::clearOnAirItem() { setOnAirItem(0); }
void PlaylistModel::clearCueItem() { setCueItem(0, 0, QString()); }
void PlaylistModel::clearDskItem() { setDskItem(0); }
void PlaylistModel::clearEditItem() { setEditItem(0); }
void PlaylistModel::clearBgmItem() { setBgmItem(0); }

qint32 PlaylistModel::itemRepeatCounter(quint64 itemId) const
{
    return d->repeatCounters.value(itemId, 0);
}

void PlaylistModel::setItemRepeatCounter(quint64 itemId, qint32 counter)
{
    if (!d->items.contains(itemId) || counter < 0 || counter > 9999 || counter == itemRepeatCounter(itemId))
        return;
    if (counter == 0)
        d->repeatCounters.remove(itemId);
    else
        d->repeatCounters.insert(itemId, counter);
    emit itemChanged(itemId);
}

bool PlaylistModel::isItemConverting(quint64 itemId) const
{
    return d->conversionStates.contains(itemId);
}

std::optional<PlaylistItemConversionState> PlaylistModel::conversionState(quint64 itemId) const
{
    const auto it = d->conversionStates.constFind(itemId);
    if (it == d->conversionStates.constEnd())
        return std::nullopt;
    return *it;
}

bool PlaylistModel::setItemConversionState(quint64 itemId, qint32 stage, qint32 progressPermille)
{
    auto it = d->conversionStates.find(itemId);
    if (it == d->conversionStates.end())
        return false;
    const PlaylistItemConversionState state{stage, std::clamp(progressPermille, 0, 1000)};
    if (*it == state)
        return true;
    *it = state;
    emit itemConversionStateChanged(itemId);
    return true;
}

bool PlaylistModel::completeMediaAnalysis(quint64 itemId, PlaylistMediaType mediaType,
                                          std::optional<qint64> durationMs)
{
    const auto state = d->conversionStates.constFind(itemId);
    auto it = d->items.find(itemId);
    if (state == d->conversionStates.constEnd() || (state->stage != 5 && state->stage != 6)
        || it == d->items.end() || it->sourceType != PlaylistSourceType::File
        || (mediaType != PlaylistMediaType::Video && mediaType != PlaylistMediaType::Audio
            && mediaType != PlaylistMediaType::StillImage)
        || (durationMs && *durationMs <= it->settings.inPointMs))
        return false;
    it->mediaType = mediaType;
    it->settings.outPointMs = durationMs;
    setItemMediaDuration(itemId, durationMs.value_or(-1));
    d->conversionStates.remove(itemId);
    m_monitor->setItemOffline(itemId, false);
    emit itemConversionStateChanged(itemId);
    emit itemReplaced(itemId);
    emit itemChanged(itemId);
    return true;
}

bool PlaylistModel::completeDocumentConversion(quint64 itemId)
{
    const auto state = d->conversionStates.constFind(itemId);
    const auto it = d->items.constFind(itemId);
    if (state == d->conversionStates.constEnd() || (state->stage != 5 && state->stage != 6)
        || it == d->items.constEnd()
        || (it->sourceType != PlaylistSourceType::PowerPoint && it->sourceType != PlaylistSourceType::Pdf))
        return false;
    d->conversionStates.remove(itemId);
    m_monitor->setItemOffline(itemId, false);
    emit itemConversionStateChanged(itemId);
    emit itemReplaced(itemId);
    emit itemChanged(itemId);
    return true;
}

void PlaylistModel::setItemMediaDuration(quint64 itemId, qint64 durationMs)
{
    const auto it = d->items.constFind(itemId);
    if (it == d->items.constEnd())
        return;
    if (it->sourceType == PlaylistSourceType::File && it->mediaType != PlaylistMediaType::StillImage
        && durationMs >= 1)
        d->mediaDurations.insert(itemId, durationMs);
    else
        d->mediaDurations.remove(itemId);
}

bool PlaylistModel::pointsFitMediaDuration(quint64 itemId, const PlaylistItemSettings &settings) const
{
    if (!d->items.contains(itemId))
        return false;
    const auto duration = d->mediaDurations.constFind(itemId);
    if (duration == d->mediaDurations.constEnd())
        return true;
    return settings.inPointMs < *duration && (!settings.outPointMs || *settings.outPointMs <= *duration);
}

bool PlaylistModel::isItemSettingsLocked(quint64 itemId) const
{
    return d->isSettingsLocked(itemId);
}

void PlaylistModel::setItemSettingsLocked(quint64 itemId, bool locked)
{
    if (itemId == 0 || !d->items.contains(itemId) || d->settingsLocked.contains(itemId) == locked)
        return;
    if (locked)
        d->settingsLocked.insert(itemId);
    else
        d->settingsLocked.remove(itemId);
    emit itemSettingsLockChanged(itemId, locked);
}

bool PlaylistModel::arePointsLocked(quint64 itemId) const
{
    if (itemId == 0)
        return false;
    if (itemId == d->onAirItemId || itemId == d->bgmItemId || d->isSettingsLocked(itemId))
        return true;
    const auto it = d->items.constFind(itemId);
    return it != d->items.constEnd() && it->sourceType != PlaylistSourceType::File;
}

bool PlaylistModel::setItemSettings(quint64 itemId, const PlaylistItemSettings &settings)
{
    if (!isValidItemSettings(settings)
        || (settings.gotoTargetItemId != 0 && !d->items.contains(settings.gotoTargetItemId)))
        return false;
    auto it = d->items.find(itemId);
    if (it == d->items.end() || d->conversionStates.contains(itemId) || d->isSettingsLocked(itemId)
        || !pointsFitMediaDuration(itemId, settings))
        return false;
    const PlaylistItemSettings &current = it->settings;
    if (it->sourceType == PlaylistSourceType::Uvc) {
        // A live input only takes its fade-in, volume and equaliser.
        PlaylistItemSettings allowed = current;
        allowed.startMode = PlaylistStartMode::Play;
        allowed.fadeIn = settings.fadeIn;
        allowed.nominalVolumeTenthsDb = settings.nominalVolumeTenthsDb;
        allowed.nominalEqLowTenthsDb = settings.nominalEqLowTenthsDb;
        allowed.nominalEqMidTenthsDb = settings.nominalEqMidTenthsDb;
        allowed.nominalEqHighTenthsDb = settings.nominalEqHighTenthsDb;
        if (!(allowed == settings))
            return false;
    } else if (it->sourceType != PlaylistSourceType::File) {
        return false;
    }
    if (arePointsLocked(itemId)
        && (settings.inPointMs != current.inPointMs || settings.outPointMs != current.outPointMs))
        return false;
    if (settings == current)
        return true;
    it->settings = settings;
    emit itemChanged(itemId);
    emit itemSettingsChanged(itemId, settings);
    return true;
}

bool PlaylistModel::isItemOffline(quint64 itemId) const
{
    return m_monitor->isItemOffline(itemId);
}

void PlaylistModel::markMediaOffline(quint64 itemId)
{
    const auto it = d->items.constFind(itemId);
    if (it == d->items.constEnd() || it->sourceType == PlaylistSourceType::Uvc)
        return;
    const QString path = it->filePath;
    QList<quint64> marked;
    for (const PlaylistItemRecord &record : std::as_const(d->items)) {
        if (record.sourceType != PlaylistSourceType::Uvc && record.filePath == path
            && !m_monitor->isItemOffline(record.id)) {
            m_monitor->setItemOffline(record.id, true);
            marked.append(record.id);
        }
    }
    if (marked.isEmpty())
        return;
    m_monitor->invalidate();
    for (const quint64 id : std::as_const(marked))
        emit itemMediaAvailabilityChanged(id, true);
}

void PlaylistModel::setDeviceSourceAvailable(const QString &devicePath, bool available)
{
    QList<quint64> changed;
    for (const PlaylistItemRecord &record : std::as_const(d->items)) {
        if (record.sourceType == PlaylistSourceType::Uvc && record.filePath == devicePath
            && m_monitor->isItemOffline(record.id) == available) {
            m_monitor->setItemOffline(record.id, !available);
            changed.append(record.id);
        }
    }
    for (const quint64 id : std::as_const(changed))
        emit itemMediaAvailabilityChanged(id, !available);
}

void PlaylistModel::requestMediaAvailabilityScan()
{
    m_monitor->startScan();
}

void PlaylistModel::beginShutdown()
{
    m_monitor->beginShutdown();
}

bool PlaylistModel::isAvailabilityScanIdle() const
{
    return m_monitor->isScanIdle();
}

// ---- Snapshot, validation and import ----

QString PlaylistModel::documentId() const
{
    return d->documentId;
}

QList<MacroDefinition> PlaylistModel::macros() const
{
    return d->macros;
}

PlaylistDocument PlaylistModel::document() const
{
    PlaylistDocument document;
    document.documentId = d->documentId;
    document.macros = d->macros;
    document.nextItemId = d->nextItemId;
    document.playlists = playlists();
    document.activePlaylistNumber = d->activePlaylistNumber;
    document.manualCrossfadeDurationMs = d->manualCrossfadeDurationMs;
    document.items.reserve(d->items.size());
    for (const int number : d->playlistOrder) {
        for (const quint64 id : d->playlistItems.value(number)) {
            const auto it = d->items.constFind(id);
            if (it != d->items.constEnd())
                document.items.append(*it);
        }
    }
    return document;
}

bool PlaylistModel::importDocument(const PlaylistDocument &document, QString *error,
                                   const QSet<quint64> *missingItemIds)
{
    bool locked = false;
    for (const quint64 id : std::as_const(d->settingsLocked))
        locked = locked || d->items.contains(id);
    if (d->onAirItemId || d->cueItemId || d->dskItemId || d->editItemId || d->bgmItemId || locked
        || !d->conversionStates.isEmpty()) {
        setPlaylistError(error,
                         QStringLiteral("Playback references must be released before importing a playlist."));
        return false;
    }
    if (!validateDocument(document, error))
        return false;
    const auto next = resolveNextItemId(document, error);
    if (!next)
        return false;

    auto fresh = std::make_unique<Impl>();
    fresh->playlists.clear();
    fresh->playlistOrder.clear();
    fresh->playlistItems.clear();
    for (const PlaylistRecord &playlist : document.playlists) {
        fresh->playlists.insert(playlist.number, playlist);
        fresh->playlistOrder.append(playlist.number);
        fresh->playlistItems.insert(playlist.number, {});
    }
    fresh->items.reserve(document.items.size());
    QSet<quint64> offline;
    for (PlaylistItemRecord item : document.items) {
        if (isFileLikeSource(item.sourceType) && !isLiveInputPseudoUrl(item.filePath)) {
            const QFileInfo info(item.filePath);
            item.filePath = info.absoluteFilePath();
            if (item.displayName.isEmpty())
                item.displayName = info.fileName();
            // Without a set prepared off the GUI thread the model never touches the disk here.
            if (missingItemIds && missingItemIds->contains(item.id))
                offline.insert(item.id);
        }
        fresh->playlistItems[item.playlistNumber].append(item.id);
        fresh->items.insert(item.id, item);
    }
    fresh->documentId = document.documentId;
    fresh->macros = document.macros;
    fresh->nextItemId = *next;
    fresh->activePlaylistNumber = document.activePlaylistNumber;
    fresh->manualCrossfadeDurationMs = document.manualCrossfadeDurationMs;
    delete d;
    d = fresh.release();
    m_monitor->replaceOfflineSet(std::move(offline));

    emit bulkUndoAvailableChanged(false);
    emit modelReset();
    emit macrosChanged();
    // Nothing was checked on this thread; the monitor looks at the files in the background.
    if (!missingItemIds)
        m_monitor->startScan();
    if (error)
        error->clear();
    return true;
}

bool PlaylistModel::setMacros(const QList<MacroDefinition> &macros, QString *error)
{
    if (!validateMacros(macros, error))
        return false;
    quint64 counter = d->nextItemId;
    if (!reserveMacroIds(&counter, macros, d->documentId, error))
        return false;
    if (macros == d->macros) {
        if (error)
            error->clear();
        return true;
    }
    d->nextItemId = counter;
    d->macros = macros;
    emit macrosChanged();
    if (error)
        error->clear();
    return true;
}

std::optional<quint64> PlaylistModel::resolveNextItemId(const PlaylistDocument &document,
                                                        QString *error)
{
    if (document.nextItemId == 0) {
        setPlaylistError(error, QStringLiteral("The next playlist item ID must be positive."));
        return std::nullopt;
    }
    quint64 counter = document.nextItemId;
    for (const PlaylistItemRecord &item : document.items)
        if (!reserveId(&counter, item.id, error))
            return std::nullopt;
    if (!reserveMacroIds(&counter, document.macros, document.documentId, error))
        return std::nullopt;
    if (error)
        error->clear();
    return counter;
}

bool PlaylistModel::validateDocument(const PlaylistDocument &document, QString *error)
{
    const auto fail = [error](const QString &text) {
        setPlaylistError(error, text);
        return false;
    };
    if (parseUuidText(document.documentId).isNull())
        return fail(QStringLiteral("Invalid playlist document ID."));
    if (!validateMacros(document.macros, error))
        return false;
    if (!resolveNextItemId(document, error))
        return false;
    if (document.manualCrossfadeDurationMs < 100 || document.manualCrossfadeDurationMs > 60000)
        return fail(QStringLiteral("Invalid manual crossfade duration."));
    if (document.playlists.isEmpty())
        return fail(QStringLiteral("The playlist document contains no playlists."));

    QHash<int, int> countByPlaylist;
    countByPlaylist.reserve(document.playlists.size());
    for (const PlaylistRecord &playlist : document.playlists) {
        if (playlist.number < 1)
            return fail(QStringLiteral("Playlist numbers must be positive."));
        if (countByPlaylist.contains(playlist.number))
            return fail(QStringLiteral("Playlist number %1 is duplicated.").arg(playlist.number));
        if (playlist.mode != PlaylistMode::Standard && playlist.mode != PlaylistMode::Bgm)
            return fail(QStringLiteral("Playlist %1 has an invalid mode.").arg(playlist.number));
        countByPlaylist.insert(playlist.number, 0);
    }
    if (!countByPlaylist.contains(document.activePlaylistNumber))
        return fail(QStringLiteral("The active playlist number does not exist."));

    QSet<quint64> ids;
    ids.reserve(document.items.size());
    for (const PlaylistItemRecord &item : document.items) {
        const QString id = QString::number(item.id);
        if (item.id == 0)
            return fail(QStringLiteral("Playlist item ID 0 is invalid."));
        if (ids.contains(item.id))
            return fail(QStringLiteral("Playlist item ID %1 is duplicated.").arg(id));
        const auto count = countByPlaylist.find(item.playlistNumber);
        if (count == countByPlaylist.end())
            return fail(QStringLiteral("Item ID %1 refers to missing playlist %2.")
                            .arg(id, QString::number(item.playlistNumber)));
        if (item.number != *count + 1)
            return fail(QStringLiteral("Playlist %1 has an invalid item order at ID %2.")
                            .arg(QString::number(item.playlistNumber), id));
        if (!isValidItemSettings(item.settings))
            return fail(QStringLiteral("Item ID %1 contains invalid settings.").arg(id));
        if (!isValidItemColor(item.color))
            return fail(QStringLiteral("Item ID %1 has an invalid display color.").arg(id));
        if (!isValidPowerPointMode(item.powerPointMode, item.sourceType, item.mediaType))
            return fail(QStringLiteral("Item ID %1 has an invalid PowerPoint mode.").arg(id));
        if (!isValidMediaType(item.mediaType))
            return fail(QStringLiteral("Item ID %1 has an invalid media type.").arg(id));
        if (item.sourceType < PlaylistSourceType::File || item.sourceType > PlaylistSourceType::Pdf)
            return fail(QStringLiteral("Item ID %1 has an invalid source type.").arg(id));
        if (isFileLikeSource(item.sourceType) && item.filePath.trimmed().isEmpty())
            return fail(QStringLiteral("File item ID %1 has no media file path.").arg(id));
        if (item.sourceType == PlaylistSourceType::Uvc) {
            if (item.filePath.startsWith(QLatin1String(kLiveAudioUriPrefix))
                && !isValidLiveAudioInput(item.filePath, item.mediaType, item.settings))
                return fail(QStringLiteral("Live audio item ID %1 has invalid input details.").arg(id));
            if (item.filePath.isEmpty() || item.displayName.isEmpty())
                return fail(QStringLiteral("UVC item ID %1 has no device path or display name.").arg(id));
        }
        ids.insert(item.id);
        ++*count;
    }
    for (const PlaylistItemRecord &item : document.items) {
        const quint64 target = item.settings.gotoTargetItemId;
        if (target != 0 && !ids.contains(target))
            return fail(QStringLiteral("Item ID %1 refers to missing GOTO target %2.")
                            .arg(QString::number(item.id), QString::number(target)));
    }
    if (error)
        error->clear();
    return true;
}


// ---- Bulk operations and undo ----

bool PlaylistModel::setPlaylistMode(int playlistNumber, PlaylistMode mode)
{
    auto it = d->playlists.find(playlistNumber);
    if (it == d->playlists.end() || (mode != PlaylistMode::Standard && mode != PlaylistMode::Bgm))
        return false;
    if (it->mode == mode)
        return true;
    it->mode = mode;
    emit playlistModeChanged(playlistNumber, mode);
    return true;
}

bool PlaylistModel::hasBulkUndo() const
{
    return d->bulkUndo.has_value();
}

bool PlaylistModel::applyBulkOperation(int playlistNumber, PlaylistBulkOperation operation)
{
    const int op = static_cast<int>(operation);
    if (!d->playlists.contains(playlistNumber) || op < 0 || op > 4)
        return false;
    QList<quint64> ids = d->playlistItems.value(playlistNumber);
    for (const quint64 id : std::as_const(ids))
        if (!d->items.contains(id) || d->settingsLocked.contains(id) || d->conversionStates.contains(id))
            return false;
    if (operation == PlaylistBulkOperation::ClearBgmMode)
        return setPlaylistMode(playlistNumber, PlaylistMode::Standard);
    if (operation == PlaylistBulkOperation::SetBgmMode
        && !setPlaylistMode(playlistNumber, PlaylistMode::Bgm))
        return false;
    if (operation == PlaylistBulkOperation::Shuffle) {
        const QList<quint64> before = ids;
        for (qsizetype i = ids.size() - 1; i >= 1; --i) {
            const quint64 r = QRandomGenerator64::global()->generate();
            const qsizetype j = qsizetype(((r & 0xffffffffULL) * quint64(i + 1)) >> 32);
            ids.swapItemsAt(i, j);
        }
        if (ids.size() >= 2 && ids == before)
            ids.append(ids.takeFirst());
    }
    for (qsizetype row = 0; row < ids.size(); ++row) {
        auto it = d->items.find(ids.at(row));
        PlaylistItemSettings settings = it->settings;
        settings.startMode = PlaylistStartMode::Play;
        settings.endMode = operation == PlaylistBulkOperation::PlayOnce && row == ids.size() - 1
            ? PlaylistEndMode::Pause
            : PlaylistEndMode::Next;
        if (settings == it->settings)
            continue;
        it->settings = settings;
        emit itemChanged(it->id);
        emit itemSettingsChanged(it->id, settings);
    }
    // The row moves are stored at once and then announced in order, as the undo does.
    const QList<RowMove> moves = rowMovesToward(d->playlistItems.value(playlistNumber), ids);
    if (moves.isEmpty())
        return true;
    d->playlistItems[playlistNumber] = ids;
    d->renumber(playlistNumber, 0);
    for (const RowMove &move : moves)
        emit itemMoved(move.id, move.from, move.to);
    return true;
}

void PlaylistModel::recordBulkUndo(const PlaylistDocument &before, int playlistNumber)
{
    PlaylistBulkUndoState state;
    QHash<int, QList<quint64>> beforeLists;
    QSet<quint64> deleted;
    for (const PlaylistItemRecord &item : before.items) {
        beforeLists[item.playlistNumber].append(item.id);
        if (item.playlistNumber == playlistNumber && !d->items.contains(item.id)) {
            state.deletedItems.append(item);
            deleted.insert(item.id);
        }
    }
    for (const PlaylistItemRecord &item : before.items) {
        const auto current = d->items.constFind(item.id);
        if (current == d->items.constEnd())
            continue;
        PlaylistItemSettings restored = current->settings;
        if (item.playlistNumber == playlistNumber) {
            restored.startMode = item.settings.startMode;
            restored.endMode = item.settings.endMode;
        }
        if (restored.gotoTargetItemId == 0 && deleted.contains(item.settings.gotoTargetItemId))
            restored.gotoTargetItemId = item.settings.gotoTargetItemId;
        const PlaylistItemSettings &now = current->settings;
        if (restored.startMode != now.startMode || restored.endMode != now.endMode
            || restored.gotoTargetItemId != now.gotoTargetItemId)
            state.settingsChanges.append({item.id, restored, now});
    }
    for (qsizetype i = 0; i < before.playlists.size(); ++i) {
        const PlaylistRecord &record = before.playlists.at(i);
        if (record.number != playlistNumber)
            continue;
        const bool gone = !d->playlists.contains(playlistNumber);
        if (gone) {
            state.deletedPlaylist = record;
            state.deletedPlaylistIndex = int(i);
        }
        PlaylistBulkOrderChange change;
        change.playlistNumber = playlistNumber;
        change.modeBefore = record.mode;
        change.modeAfter = gone ? record.mode : d->playlists.value(playlistNumber).mode;
        change.itemIdsBefore = beforeLists.value(playlistNumber);
        change.itemIdsAfter = d->playlistItems.value(playlistNumber);
        if (change.itemIdsBefore != change.itemIdsAfter || change.modeBefore != change.modeAfter)
            state.orderChanges.append(change);
        break;
    }
    if (state.settingsChanges.isEmpty() && state.orderChanges.isEmpty() && state.deletedItems.isEmpty()
        && !state.deletedPlaylist)
        return;
    d->bulkUndo = std::move(state);
    emit bulkUndoAvailableChanged(true);
}

bool PlaylistModel::undoBulkOperation(QString *error, bool *keptLaterChanges)
{
    if (keptLaterChanges)
        *keptLaterChanges = false;
    if (!d->bulkUndo) {
        setPlaylistError(error, QStringLiteral("There is no playlist bulk operation to undo."));
        return false;
    }
    if (d->onAirItemId || d->dskItemId || d->bgmItemId || !d->conversionStates.isEmpty()) {
        setPlaylistError(error, QStringLiteral("Stop playout and wait for document imports before undoing."));
        return false;
    }
    const PlaylistBulkUndoState &state = *d->bulkUndo;
    auto items = d->items;
    auto lists = d->playlistItems;
    auto records = d->playlists;
    auto order = d->playlistOrder;
    bool kept = false;

    bool playlistBack = false;
    if (state.deletedPlaylist) {
        const int number = state.deletedPlaylist->number;
        if (records.contains(number)) {
            setPlaylistError(error, QStringLiteral("The deleted playlist number is already in use."));
            return false;
        }
        records.insert(number, *state.deletedPlaylist);
        lists.insert(number, {});
        order.insert(std::min<qsizetype>(state.deletedPlaylistIndex, order.size()), number);
        playlistBack = true;
    }
    QList<quint64> restored;
    QHash<int, QList<quint64>> restoredByPlaylist;
    for (const PlaylistItemRecord &item : state.deletedItems) {
        if (items.contains(item.id) || !records.contains(item.playlistNumber)) {
            kept = true;
            continue;
        }
        items.insert(item.id, item);
        restored.append(item.id);
        restoredByPlaylist[item.playlistNumber].append(item.id);
    }
    for (const quint64 id : std::as_const(restored)) {
        auto &record = items[id];
        if (record.settings.gotoTargetItemId && !items.contains(record.settings.gotoTargetItemId)) {
            record.settings.gotoTargetItemId = 0;
            kept = true;
        }
    }
    QList<quint64> settingsChanged;
    for (const PlaylistBulkSettingsChange &change : state.settingsChanges) {
        auto it = items.find(change.itemId);
        if (it == items.end() || d->settingsLocked.contains(change.itemId)
            || state.replacedItemIds.contains(change.itemId)) {
            kept = true;
            continue;
        }
        PlaylistItemSettings s = it->settings;
        const auto restoreField = [&kept](auto &current, const auto &before, const auto &after) {
            if (before == after)
                return;
            if (current == after)
                current = before;
            else
                kept = true;
        };
        restoreField(s.startMode, change.before.startMode, change.after.startMode);
        restoreField(s.endMode, change.before.endMode, change.after.endMode);
        const quint64 beforeTarget = change.before.gotoTargetItemId;
        if (beforeTarget != 0 && !items.contains(beforeTarget)) {
            if (beforeTarget != change.after.gotoTargetItemId)
                kept = true;
        } else {
            restoreField(s.gotoTargetItemId, beforeTarget, change.after.gotoTargetItemId);
        }
        if (!(s == it->settings)) {
            it->settings = s;
            settingsChanged.append(change.itemId);
        }
    }
    QList<int> modesBack;
    QList<std::pair<int, QList<quint64>>> newLists;
    for (const PlaylistBulkOrderChange &change : state.orderChanges) {
        const int number = change.playlistNumber;
        if (!records.contains(number)) {
            kept = true;
            continue;
        }
        QList<quint64> &list = lists[number];
        bool locked = false;
        for (const quint64 id : std::as_const(list))
            locked = locked || d->settingsLocked.contains(id);
        if (change.modeBefore != change.modeAfter) {
            if (!locked && records.value(number).mode == change.modeAfter) {
                records[number].mode = change.modeBefore;
                modesBack.append(number);
            } else {
                kept = true;
            }
        }
        const QList<quint64> restoredHere = restoredByPlaylist.value(number);
        if (change.itemIdsBefore == change.itemIdsAfter)
            continue;
        if (!change.itemIdsAfter.isEmpty()) {
            const QSet<quint64> beforeSet(change.itemIdsBefore.cbegin(), change.itemIdsBefore.cend());
            QList<quint64> present;
            for (const quint64 id : std::as_const(list))
                if (beforeSet.contains(id))
                    present.append(id);
            bool replaced = false;
            for (const quint64 id : std::as_const(present))
                replaced = replaced || state.replacedItemIds.contains(id);
            if (locked || replaced || present != change.itemIdsAfter) {
                kept = true;
            } else {
                const QSet<quint64> presentSet(present.cbegin(), present.cend());
                QList<quint64> beforeOrder;
                for (const quint64 id : change.itemIdsBefore)
                    if (presentSet.contains(id))
                        beforeOrder.append(id);
                qsizetype next = 0;
                for (quint64 &id : list)
                    if (presentSet.contains(id))
                        id = beforeOrder.at(next++);
            }
        }
        // Items the operation took out come back at the front, before anything added since.
        list = restoredHere + list;
        newLists.append({number, list});
    }

    PlaylistDocument candidate;
    candidate.documentId = d->documentId;
    candidate.activePlaylistNumber = d->activePlaylistNumber;
    candidate.manualCrossfadeDurationMs = d->manualCrossfadeDurationMs;
    for (const int number : std::as_const(order)) {
        candidate.playlists.append(records.value(number));
        const QList<quint64> &list = lists[number];
        for (qsizetype row = 0; row < list.size(); ++row) {
            auto &record = items[list.at(row)];
            record.number = int(row + 1);
            record.playlistNumber = number;
            candidate.items.append(record);
        }
    }
    if (!validateDocument(candidate, error))
        return false;

    QList<RowMove> moves;
    for (const auto &[number, target] : std::as_const(newLists))
        moves += rowMovesToward(restoredByPlaylist.value(number) + d->playlistItems.value(number), target);
    for (auto it = d->mediaDurations.begin(); it != d->mediaDurations.end();) {
        const auto now = items.constFind(it.key());
        if (now == items.constEnd() || now->filePath != d->items.value(it.key()).filePath)
            it = d->mediaDurations.erase(it);
        else
            ++it;
    }
    d->items = std::move(items);
    d->playlistItems = std::move(lists);
    d->playlists = std::move(records);
    d->playlistOrder = std::move(order);
    const std::optional<PlaylistRecord> deletedPlaylist = d->bulkUndo->deletedPlaylist;
    d->bulkUndo.reset();
    for (const quint64 id : std::as_const(restored))
        m_monitor->setItemOffline(id, true);

    if (playlistBack)
        emit playlistAdded(deletedPlaylist->number);
    for (const quint64 id : std::as_const(restored))
        emit itemAdded(id);
    for (const RowMove &move : std::as_const(moves))
        emit itemMoved(move.id, move.from, move.to);
    for (const quint64 id : std::as_const(settingsChanged)) {
        emit itemChanged(id);
        emit itemSettingsChanged(id, d->items.value(id).settings);
    }
    for (const int number : std::as_const(modesBack))
        emit playlistModeChanged(number, d->playlists.value(number).mode);
    if (!restored.isEmpty())
        emit countChanged(activePlaylistItemCount());
    emit bulkUndoAvailableChanged(false);
    if (!restored.isEmpty())
        m_monitor->startScan();
    if (keptLaterChanges)
        *keptLaterChanges = kept;
    if (error)
        error->clear();
    return true;
}

bool PlaylistModel::clearPlaylist(int playlistNumber)
{
    if (!d->playlists.contains(playlistNumber))
        return false;
    const QList<quint64> ids = d->playlistItems.value(playlistNumber);
    // Refuse before removing anything rather than stop half way.
    if (ids.contains(d->onAirItemId) || ids.contains(d->bgmItemId))
        return false;
    const PlaylistDocument before = document();
    for (const quint64 id : ids)
        removeItem(id);
    recordBulkUndo(before, playlistNumber);
    return true;
}

bool PlaylistModel::deletePlaylist(int playlistNumber)
{
    if (d->playlistOrder.size() <= 1 || !d->playlists.contains(playlistNumber))
        return false;
    const QList<quint64> ids = d->playlistItems.value(playlistNumber);
    if (ids.contains(d->onAirItemId) || ids.contains(d->bgmItemId))
        return false;
    const PlaylistDocument before = document();
    for (const quint64 id : ids)
        removeItem(id);
    const bool removed = removePlaylist(playlistNumber);
    // Whatever happened, what was removed can be taken back.
    recordBulkUndo(before, playlistNumber);
    return removed;
}
