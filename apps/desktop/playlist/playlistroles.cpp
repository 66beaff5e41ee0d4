/*
 * Tracks which item each playout role points at, and looks after the repeat counters, conversion
 * states, media durations and settings locks stored beside the item records. The setters check a
 * request against the shared Impl, and those that emit store their own value first, so a slot
 * reading the model back sees the change. Finishing an analysis or a document conversion goes
 * through finishConversion, which removes the state that kept the item out of the roles and its
 * settings closed. setItemSettings consults these same tables before it touches a record.
 */
#include "playlist/playlistmodel.h"

#include "playlist/mediaavailabilitymonitor.h"
#include "playlist/playlistmodel_p.h"
#include "playlist/sourcekinds.h"

#include <utility>

namespace kelmar {

const PlaylistModel::Impl::RoleRule &PlaylistModel::Impl::roleRule(Role role)
{
    // Indexed by the enumerator's value, so the rows must follow the order of Role: OnAir is 0,
    // Bgm is 4. A row out of place would make one role write another's id and emit the wrong
    // signal.
    static const RoleRule rules[] = {
        {&Impl::onAirItemId, false, &PlaylistModel::onAirStateChanged},
        {&Impl::cueItemId, false, &PlaylistModel::cueStateChanged},
        {&Impl::dskItemId, false, &PlaylistModel::dskStateChanged},
        {&Impl::editItemId, false, &PlaylistModel::editStateChanged},
        {&Impl::bgmItemId, true, &PlaylistModel::bgmStateChanged},
    };
    return rules[int(role)];
}

quint64 PlaylistModel::onAirItemId() const { return d->onAirItemId; }
quint64 PlaylistModel::cueItemId() const { return d->cueItemId; }
quint64 PlaylistModel::dskItemId() const { return d->dskItemId; }
quint64 PlaylistModel::editItemId() const { return d->editItemId; }
quint64 PlaylistModel::bgmItemId() const { return d->bgmItemId; }
QString PlaylistModel::onAirMessage() const { return d->onAirMessage; }
QString PlaylistModel::cueMessage() const { return d->cueMessage; }
PlaylistCueState PlaylistModel::cueState() const { return d->cueState; }

// Setting the current item again does nothing unless a message is stored; then the message is
// cleared and the signal carries the same id twice. An id that roleTakes refuses leaves the old
// item on air.
void PlaylistModel::setOnAirItem(quint64 itemId)
{
    if (!d->roleTakes(Role::OnAir, itemId) || (itemId == d->onAirItemId && d->onAirMessage.isEmpty()))
        return;
    const quint64 previous = d->onAirItemId;
    // The outgoing item loses its repeat count, while an item that stays on air keeps it. This
    // runs before the id changes, so a slot on the resulting itemChanged still finds the old item
    // on air.
    if (previous != 0 && previous != itemId)
        setItemRepeatCounter(previous, 0);
    d->onAirItemId = itemId;
    d->onAirMessage.clear();
    emit onAirStateChanged(previous, itemId);
}

// The item stays the same, so both ids in the signal are equal.
void PlaylistModel::setOnAirMessage(const QString &message)
{
    if (message == d->onAirMessage)
        return;
    d->onAirMessage = message;
    emit onAirStateChanged(d->onAirItemId, d->onAirItemId);
}

void PlaylistModel::setCueItem(quint64 itemId, PlaylistCueState state, const QString &message)
{
    if (!d->roleTakes(Role::Cue, itemId))
        return;
    // All three values are compared, because the state or message can change while the item stays.
    if (itemId == d->cueItemId && state == d->cueState && message == d->cueMessage)
        return;
    const quint64 previous = d->cueItemId;
    d->cueItemId = itemId;
    d->cueState = state;
    d->cueMessage = message;
    emit cueStateChanged(previous, itemId);
}

// Serves the roles that hold only an id; on air and cue have setters of their own because they
// also carry a message.
void PlaylistModel::assignRole(Role role, quint64 itemId)
{
    const Impl::RoleRule &rule = Impl::roleRule(role);
    // A reference to the role's own field in Impl, so the exchange below writes the model
    // directly.
    quint64 &current = d.get()->*rule.itemId;
    if (!d->roleTakes(role, itemId) || itemId == current)
        return;
    const quint64 previous = std::exchange(current, itemId);
    emit(this->*rule.changed)(previous, itemId);
}

void PlaylistModel::setDskItem(quint64 itemId) { assignRole(Role::Dsk, itemId); }
void PlaylistModel::setEditItem(quint64 itemId) { assignRole(Role::Edit, itemId); }
void PlaylistModel::setBgmItem(quint64 itemId) { assignRole(Role::Bgm, itemId); }

void PlaylistModel::clearOnAirItem() { setOnAirItem(0); }
void PlaylistModel::clearCueItem() { setCueItem(0, PlaylistCueState::Clear, QString()); }
void PlaylistModel::clearDskItem() { setDskItem(0); }
void PlaylistModel::clearEditItem() { setEditItem(0); }
void PlaylistModel::clearBgmItem() { setBgmItem(0); }

qint32 PlaylistModel::itemRepeatCounter(quint64 itemId) const
{
    return d->repeatCounters.value(itemId, 0);
}

// Takes 0 to 9999 and ignores other values instead of clamping them: 10000 leaves the old count.
// Zero is stored by removing the entry, since itemRepeatCounter reads an absent one as 0.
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

// Updates a conversion that is already registered and cannot start one: false means the item has
// no conversion state. Progress is clamped, so 1200 is kept as 1000, and an unchanged report
// returns true without a signal.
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

// Refuses without changing anything unless the item is in an analysis stage, plays as a file and
// got a concrete media type. A known duration must lie beyond the in point: with the in point at
// 5000, a duration of 5000 is refused.
bool PlaylistModel::completeMediaAnalysis(quint64 itemId, PlaylistMediaType mediaType,
                                          std::optional<qint64> durationMs)
{
    const auto state = d->conversionStates.constFind(itemId);
    auto it = d->items.find(itemId);
    if (state == d->conversionStates.constEnd() || !isPlaylistAnalysisStage(state->stage)
        || it == d->items.end() || !sourceKind(*it).playsAsFile()
        || (mediaType != PlaylistMediaType::Video && mediaType != PlaylistMediaType::Audio
            && mediaType != PlaylistMediaType::StillImage)
        || (durationMs && *durationMs <= it->settings.inPointMs))
        return false;
    it->mediaType = mediaType;
    // The out point becomes the end of the media. Without a duration it is cleared, and the -1
    // passed below removes the stored duration too.
    it->settings.outPointMs = durationMs;
    setItemMediaDuration(itemId, durationMs.value_or(-1));
    finishConversion(itemId);
    return true;
}

// Unlike completeMediaAnalysis, this leaves the record as it is and only ends the conversion.
bool PlaylistModel::completeDocumentConversion(quint64 itemId)
{
    const auto state = d->conversionStates.constFind(itemId);
    const auto it = d->items.constFind(itemId);
    if (state == d->conversionStates.constEnd() || !isPlaylistAnalysisStage(state->stage)
        || it == d->items.constEnd()
        || !sourceKind(*it).convertible)
        return false;
    finishConversion(itemId);
    return true;
}

// The state goes first, so slots on these signals already find the item no longer converting and
// may give it a role.
void PlaylistModel::finishConversion(quint64 itemId)
{
    d->conversionStates.remove(itemId);
    m_monitor->setItemOffline(itemId, false);
    emit itemConversionStateChanged(itemId);
    emit itemReplaced(itemId);
    emit itemChanged(itemId);
}

void PlaylistModel::setItemMediaDuration(quint64 itemId, qint64 durationMs)
{
    const auto it = d->items.constFind(itemId);
    if (it == d->items.constEnd())
        return;
    // Only a plain file with a positive duration gets an entry; otherwise an old one is removed,
    // so that a missing entry means the length is unknown.
    if (sourceKind(*it).kind == SourceKind::File && durationMs >= 1)
        d->mediaDurations.insert(itemId, durationMs);
    else
        d->mediaDurations.remove(itemId);
}

// An unknown duration accepts any points. With 10000 ms known, an in point of 9999 fits and 10000
// does not, while the out point may be exactly 10000.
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

// Changes only the explicit lock. A convertible source counts as locked without it, so unlocking
// such an item leaves isItemSettingsLocked true.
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
    // Must come first: an empty role also holds 0, so the comparison below would report id 0 as
    // locked.
    if (itemId == 0)
        return false;
    if (itemId == d->onAirItemId || itemId == d->bgmItemId || d->isSettingsLocked(itemId))
        return true;
    const auto it = d->items.constFind(itemId);
    return it != d->items.constEnd() && !sourceKind(*it).playsAsFile();
}

// Returns false when the settings are refused and true when they are in force afterwards, even if
// nothing changed. The checks run before the record is written, so a refusal leaves it untouched.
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
    const SourceKindRow &kind = sourceKind(*it);
    if (kind.playsLive()) {
        // A live input only takes its fade-in, volume and equaliser.
        PlaylistItemSettings allowed = current;
        // Starts from the stored settings and copies in only what may change. If the result still
        // differs from the request, the request touched something else, such as an in point, and
        // is refused whole.
        allowed.startMode = PlaylistStartMode::Play;
        allowed.fadeIn = settings.fadeIn;
        allowed.nominalVolumeTenthsDb = settings.nominalVolumeTenthsDb;
        allowed.nominalEqLowTenthsDb = settings.nominalEqLowTenthsDb;
        allowed.nominalEqMidTenthsDb = settings.nominalEqMidTenthsDb;
        allowed.nominalEqHighTenthsDb = settings.nominalEqHighTenthsDb;
        if (!(allowed == settings))
            return false;
    } else if (!kind.playsAsFile()) {
        return false;
    }
    // Items on air or in the BGM role can still take other changes, such as volume; only their in
    // and out points are frozen.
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

} // namespace kelmar
