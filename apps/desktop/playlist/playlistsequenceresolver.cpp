/*
 * Follows an item's end actions from one item to the next and adds up how long the chain runs.
 * stepDuration measures a single item, endActionTarget and nextPlayableItem pick its successor,
 * and buildSequence repeats this until something ends the chain, recording the reason.
 * estimateRemainingTotal is meant for repeated calls: it caches the part after the current item
 * and recomputes only the current item's rest. Signals from the model drop that cache.
 */
#include "playlist/playlistsequenceresolver.h"

#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelmar {

namespace {
// Sums and products are checked against this limit by subtraction or division beforehand, because
// signed overflow is undefined.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Rates from players may be anything; an unusable one must never reach integer arithmetic.
double usableRate(double rate)
{
    // NaN and infinity become 1.0, while zero and negative rates become 0.01, which keeps later
    // divisions by the rate finite.
    if (!std::isfinite(rate))
        return 1.0;
    return rate > 0 ? rate : 0.01;
}

// When known is false the length cannot be given, and unknownStop says why.
struct Step
{
    bool known = false;
    PlaySequenceStop unknownStop = PlaySequenceStop::LiveOrUnknown;
    qint64 durationMs = 0;
};

// Gives the item's length in media time: the whole of it without progress, or what is left with
// it. A source that does not play as a file, or one without a usable out point, has no known
// length.
Step stepDuration(const PlaylistItemRecord &record, const std::optional<CurrentPlaybackProgress> &progress)
{
    const PlaylistItemSettings &s = record.settings;
    if (!sourceKind(record).playsAsFile() || !s.outPointMs || *s.outPointMs < s.inPointMs)
        return {};
    const qint64 base = *s.outPointMs - s.inPointMs;
    const double rate = progress && std::isfinite(progress->playbackRate) && progress->playbackRate > 0
        ? progress->playbackRate
        : 1.0;
    qint64 overlap = 0;
    if (record.mediaType != PlaylistMediaType::Audio && s.endCrossfade.enabled && *s.outPointMs > s.inPointMs) {
        // The crossfade is limited to half the item's playing time at this rate, then turned back
        // into media time. With base 10000, rate 2.0 and a crossfade of 8000, half of 5000 gives
        // 2500, so the overlap is 5000. A result below 100 ms counts as no crossfade.
        const double x = double(std::clamp<qint64>(s.endCrossfade.durationMs, 100, 60000));
        qint64 w = qint64(std::min(x, (double(base) / rate) * 0.5));
        if (w < 100)
            w = 0;
        overlap = qint64(double(w) * rate);
    }
    if (s.endMode == PlaylistEndMode::Repeat) {
        const qint64 n = s.repeatCount;
        // A repeat count of 0 means endless repetition.
        if (n == 0)
            return {false, PlaySequenceStop::InfiniteRepeat, 0};
        if (!progress) {
            if (base != 0 && n > kMax / base)
                return {};
            // Neighbouring passes share the overlap, so it is taken off once per join: three
            // passes of 10000 with an overlap of 1000 last 30000 - 2000 = 28000.
            return {true, PlaySequenceStop::None, base * n - (n - 1) * overlap};
        }
        const qint64 pass = std::clamp<qint64>(progress->repeatPass, 1, n);
        const qint64 left = n - pass;
        qint64 current = std::clamp<qint64>(progress->remainingMs, 0, base);
        // While passes remain, the current one counts for at least the overlap, as perPass has
        // already taken that off. With base 10000, overlap 1000 and pass 1 of 3, 4000 left gives 2
        // * 9000 + 4000 = 22000; 500 left is raised to 1000 and gives 19000.
        if (left > 0)
            current = std::max(current, overlap);
        const qint64 perPass = base - overlap;
        // The zero test guards the division; a perPass of 0 adds nothing, however many passes are
        // left.
        if (perPass < 0 || (perPass != 0 && left > (kMax - current) / perPass))
            return {};
        return {true, PlaySequenceStop::None, left * perPass + current};
    }
    return {true, PlaySequenceStop::None,
            progress ? std::clamp<qint64>(progress->remainingMs, 0, base) : base};
}
} // namespace

// The model is sender and context of these connections, and the lambda holds this resolver's
// address, so the resolver must live as long as the model can emit.
PlaylistSequenceResolver::PlaylistSequenceResolver(PlaylistModel *model) : m_model(model)
{
    const auto invalidate = [this] { this->invalidate(); };
    QObject::connect(model, &PlaylistModel::itemAdded, model, invalidate);
    QObject::connect(model, &PlaylistModel::itemRemoved, model, invalidate);
    QObject::connect(model, &PlaylistModel::itemMoved, model, invalidate);
    QObject::connect(model, &PlaylistModel::itemMovedToPlaylist, model, invalidate);
    QObject::connect(model, &PlaylistModel::itemChanged, model, invalidate);
    QObject::connect(model, &PlaylistModel::itemMediaAvailabilityChanged, model, invalidate);
    QObject::connect(model, &PlaylistModel::itemConversionStateChanged, model, invalidate);
    QObject::connect(model, &PlaylistModel::itemReplaced, model, invalidate);
    QObject::connect(model, &PlaylistModel::playlistModeChanged, model, invalidate);
    QObject::connect(model, &PlaylistModel::playlistRemoved, model, invalidate);
    QObject::connect(model, &PlaylistModel::modelReset, model, invalidate);
}

void PlaylistSequenceResolver::invalidate()
{
    m_cacheValid = false;
}

// An excludedItemId of 0 excludes nothing, as 0 is refused anyway.
bool PlaylistSequenceResolver::isEligible(quint64 itemId, quint64 excludedItemId) const
{
    return itemId != 0 && itemId != excludedItemId && !m_model->isItemOffline(itemId)
        && !m_model->isItemConverting(itemId);
}

quint64 PlaylistSequenceResolver::nextPlayableItem(quint64 itemId, quint64 excludedItemId) const
{
    const auto record = m_model->item(itemId);
    if (!record)
        return 0;
    const int count = m_model->itemCount(record->playlistNumber);
    if (count == 0)
        return 0;
    int index = record->number - 1;
    // The number is only a hint for the row; if another item sits there, the row is looked up.
    if (m_model->itemIdAt(record->playlistNumber, index) != itemId)
        index = m_model->rowOf(itemId);
    if (index < 0)
        return 0;
    // Wraps past the end and tries the item itself last: from row 2 of 4 the order is 3, 0, 1, 2.
    // A lone playable item therefore follows itself unless it is excluded.
    for (int k = 1; k <= count; ++k) {
        const quint64 candidate = m_model->itemIdAt(record->playlistNumber, (index + k) % count);
        if (isEligible(candidate, excludedItemId))
            return candidate;
    }
    return 0;
}

// The caller passes the action, so a Repeat must first be resolved to what follows it; Repeat,
// Stop and Pause themselves give 0. A Goto target must also still exist in the model.
quint64 PlaylistSequenceResolver::endActionTarget(quint64 itemId, PlaylistEndMode action,
                                                  quint64 excludedItemId) const
{
    const auto record = m_model->item(itemId);
    if (!record)
        return 0;
    if (action == PlaylistEndMode::Next)
        return nextPlayableItem(itemId, excludedItemId);
    if (action == PlaylistEndMode::Goto) {
        const quint64 target = record->settings.gotoTargetItemId;
        return isEligible(target, excludedItemId) && m_model->item(target) ? target : 0;
    }
    return 0;
}

// Each turn measures one item, appends its entry and then chooses the next. A chain that ends at a
// stop or a refused target keeps the total so far; an endless or unmeasurable one has no total. If
// the start item is missing, the total stays empty instead of 0.
PlaySequence PlaylistSequenceResolver::buildSequence(quint64 itemId,
                                                     std::optional<CurrentPlaybackProgress> current,
                                                     bool currentItemOnly) const
{
    PlaySequence result;
    if (itemId == 0 || !m_model->item(itemId)) {
        result.stop = PlaySequenceStop::DestinationUnavailable;
        return result;
    }
    result.totalMs = 0;
    quint64 id = itemId;
    bool first = true;
    QSet<quint64> visited;
    const auto endInfinite = [&result](PlaySequenceStop stop) {
        result.totalMs.reset();
        result.infinite = true;
        result.stop = stop;
        return result;
    };
    for (;;) {
        // Guarantees an end, since an id is entered at most once: A to B and back to A stops as
        // Loop with two entries.
        if (visited.contains(id))
            return endInfinite(PlaySequenceStop::Loop);
        visited.insert(id);
        const auto record = m_model->item(id);
        if (!record) {
            result.stop = PlaySequenceStop::DestinationUnavailable;
            return result;
        }
        PlaySequenceEntry entry;
        entry.sequenceNumber = int(result.entries.size()) + 1;
        entry.itemId = id;
        entry.playlistNumber = record->playlistNumber;
        entry.number = record->number;
        entry.name = record->displayName.isEmpty() ? QFileInfo(record->filePath).fileName()
                                                   : record->displayName;
        entry.settings = record->settings;
        // Progress belongs to the item playing now; the later ones count in full.
        const Step step = stepDuration(*record, first ? current : std::nullopt);
        // The entry is still appended, marked infinite, so the list shows where the prediction
        // ends.
        if (!step.known) {
            entry.infinite = true;
            result.entries.append(entry);
            return endInfinite(step.unknownStop);
        }
        entry.stepDurationMs = step.durationMs;
        result.entries.append(entry);
        if (first)
            result.firstDurationMs = step.durationMs;
        if (step.durationMs < 0 || step.durationMs > kMax - *result.totalMs) {
            result.entries.last().infinite = true;
            return endInfinite(PlaySequenceStop::LiveOrUnknown);
        }
        *result.totalMs += step.durationMs;
        if (currentItemOnly)
            return result;
        // Asked of the first item only, because a later item that starts paused is caught below
        // before it is entered.
        if (first && record->settings.startMode == PlaylistStartMode::Pause) {
            result.stop = PlaySequenceStop::StartPause;
            return result;
        }
        PlaylistEndMode action = record->settings.endMode;
        // After its last pass a repeating item goes on by its repeat end mode; anything but Next
        // or Goto counts as Stop.
        if (action == PlaylistEndMode::Repeat) {
            const PlaylistRepeatEndMode after = record->settings.repeatEndMode;
            action = after == PlaylistRepeatEndMode::Next ? PlaylistEndMode::Next
                : after == PlaylistRepeatEndMode::Goto    ? PlaylistEndMode::Goto
                                                          : PlaylistEndMode::Stop;
        }
        if (action == PlaylistEndMode::Stop || action == PlaylistEndMode::Pause)
            return result;
        const quint64 target = endActionTarget(id, action, 0);
        const auto targetRecord = target ? m_model->item(target) : std::nullopt;
        if (!targetRecord) {
            result.stop = PlaySequenceStop::DestinationUnavailable;
            return result;
        }
        // The target is not entered, so a chain begun in a BGM playlist cannot run on through it.
        if (m_model->playlistMode(targetRecord->playlistNumber) == PlaylistMode::Bgm) {
            result.stop = PlaySequenceStop::DestinationBgm;
            return result;
        }
        if (targetRecord->settings.startMode == PlaylistStartMode::Pause) {
            result.stop = PlaySequenceStop::DestinationPause;
            return result;
        }
        id = target;
        first = false;
    }
}

RemainingTotalEstimate PlaylistSequenceResolver::estimateRemainingTotal(quint64 itemId,
                                                                        CurrentPlaybackProgress current)
{
    const double rate = usableRate(current.playbackRate);
    current.playbackRate = rate;
    // The playing position is not part of the key, so calls that differ only in position reuse the
    // cached part.
    if (!m_cacheValid || m_cachedItemId != itemId || m_cachedRate != rate) {
        const auto record = m_model->item(itemId);
        int passes = 1;
        if (record && record->settings.endMode == PlaylistEndMode::Repeat)
            passes = std::max(record->settings.repeatCount, 1);
        // Zero time left on the last pass makes the current item count as 0, leaving only what
        // follows. An endless repeat still comes out as infinite.
        const PlaySequence following = buildSequence(itemId, CurrentPlaybackProgress{0, passes, rate}, false);
        m_cachedItemId = itemId;
        m_cachedRate = rate;
        m_cachedFollowingTotalMs = following.totalMs;
        m_cachedFollowingInfinite = following.infinite;
        m_cacheValid = true;
    }
    const PlaySequence now = buildSequence(itemId, current, true);
    RemainingTotalEstimate result;
    if (now.infinite || m_cachedFollowingInfinite) {
        result.infinite = true;
        return result;
    }
    // Without a total, as for a missing item, the result is neither infinite nor a number.
    if (!now.totalMs || !m_cachedFollowingTotalMs)
        return result;
    const qint64 room = kMax - *m_cachedFollowingTotalMs;
    // Compared as doubles first: a huge quotient must not be converted to an integer.
    const double wall = std::ceil(double(now.firstDurationMs) / std::max(rate, 0.01));
    // Only the current item is scaled by the rate: 10000 left at 2.0 takes 5000, and with 60000
    // following the total is 65000. The negated comparison would also catch NaN.
    if (double(now.firstDurationMs) > double(room) || !(wall < double(room))) {
        result.infinite = true;
        return result;
    }
    result.totalMs = *m_cachedFollowingTotalMs + qint64(wall);
    return result;
}

} // namespace kelmar
