/*
 * Declares the playout prediction and the value types it returns. A caller passes an item, with
 * its progress if it is playing, and gets either the list of coming entries or just a remaining
 * total. The stop reason tells why a list ends where it does.
 */
#pragma once

#include "playlist/playlisttypes.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmar {

class PlaylistModel;

// remainingMs is media time left in the current pass, and repeatPass counts from 1.
struct CurrentPlaybackProgress
{
    qint64 remainingMs = 0;
    int repeatPass = 1;
    double playbackRate = 1.0;
};

// None also covers a chain that ends normally at a Stop or Pause action.
enum class PlaySequenceStop : int {
    None = 0,
    StartPause = 1,
    DestinationPause = 2,
    LiveOrUnknown = 3,
    InfiniteRepeat = 4,
    Loop = 5,
    DestinationUnavailable = 6,
    DestinationBgm = 7,
};

struct PlaySequenceEntry
{
    int sequenceNumber = 0;
    quint64 itemId = 0;
    int playlistNumber = 0;
    int number = 0;
    QString name;
    PlaylistItemSettings settings;
    // For the first entry this is only what is left when progress was given; it stays 0 when the
    // length is unknown.
    qint64 stepDurationMs = 0;
    bool infinite = false;
};

struct PlaySequence
{
    QList<PlaySequenceEntry> entries;
    std::optional<qint64> totalMs;
    qint64 firstDurationMs = 0;
    bool infinite = false;
    PlaySequenceStop stop = PlaySequenceStop::None;
};

struct RemainingTotalEstimate
{
    // Empty with infinite false means no estimate is possible.
    std::optional<qint64> totalMs;
    bool infinite = false;
};

// Predicts the automatic course of playout from an item: NEXT and GOTO targets, the chain of
// items that follows, and how long it lasts. Reads the model only.
class PlaylistSequenceResolver
{
public:
    explicit PlaylistSequenceResolver(PlaylistModel *model);

    void invalidate();
    quint64 nextPlayableItem(quint64 itemId, quint64 excludedItemId) const;
    quint64 endActionTarget(quint64 itemId, PlaylistEndMode action, quint64 excludedItemId) const;
    PlaySequence buildSequence(quint64 itemId, std::optional<CurrentPlaybackProgress> current,
                               bool currentItemOnly) const;
    RemainingTotalEstimate estimateRemainingTotal(quint64 itemId, CurrentPlaybackProgress current);

private:
    bool isEligible(quint64 itemId, quint64 excludedItemId) const;

    // Not owned; it must be valid whenever a query runs.
    PlaylistModel *m_model;
    bool m_cacheValid = false;
    // These values count only while m_cacheValid is set.
    quint64 m_cachedItemId = 0;
    double m_cachedRate = 1.0;
    std::optional<qint64> m_cachedFollowingTotalMs;
    bool m_cachedFollowingInfinite = false;
};

} // namespace kelmar
