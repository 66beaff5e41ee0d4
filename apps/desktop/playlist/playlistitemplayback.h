#pragma once

#include "playlist/playlisttypes.h"

#include <QPointer>
#include <QString>

#include <optional>

namespace kelmar {

class PlaylistModel;

// What a player keeps for its bound item: state, pass count and which end mode follows a pass.
// Modes are read from the model's current record at every pass, so edits apply at the next end.
class PlaylistItemPlayback
{
public:
    enum class State : qint32 { Idle = 0, Cued = 1, Playing = 2, Stopped = 3, Ended = 4, Invalid = 5 };

    struct BoundSource
    {
        quint64 itemId = 0;
        QString filePath;
        qint64 inPointMs = 0;
        std::optional<qint64> outPointMs;
    };

    explicit PlaylistItemPlayback(PlaylistModel *model);

    State state() const { return m_state; }
    const BoundSource *boundSource() const { return m_boundSource ? &*m_boundSource : nullptr; }
    std::optional<PlaylistItemRecord> currentItem() const;
    qint32 displayedRepeatCount() const;
    std::optional<PlaylistEndMode> endAction() const;

    bool setItem(quint64 itemId);
    std::optional<PlaylistStartMode> start();
    std::optional<PlaylistEndMode> onEndReached();
    bool markCued();
    bool markPlaying();
    bool markStopped();
    void markEnded();
    void invalidate();
    void clear();

private:
    bool canMark() const;

    QPointer<PlaylistModel> m_model;
    State m_state = State::Idle;
    std::optional<BoundSource> m_boundSource;
    qint32 m_repeatCounter = 0;
};

} // namespace kelmar
