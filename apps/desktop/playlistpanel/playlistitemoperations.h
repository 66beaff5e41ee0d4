#pragma once

#include "playlist/playlistitemaction.h"
#include "playlist/playlisttypes.h"

#include <QObject>

#include <functional>

namespace kelmar {

class ControllerOperations;

class PlaylistModel;

// The operator actions that edit playlists and single items without a panel, the one copied item
// state of the application, and the answer whether an item still being analysed or converted may
// be used.
class PlaylistItemOperations : public QObject {
    Q_OBJECT
public:
    PlaylistItemOperations(PlaylistModel* model, ControllerOperations* operations, QObject* parent = nullptr);
    ~PlaylistItemOperations() override;

    bool allowItemAction(quint64 itemId, PlaylistItemAction action);
    bool copyItemState(quint64 itemId);
    bool pasteItemState(quint64 itemId);
    bool hasCopiedState() const { return m_hasCopiedState; }

signals:
    void actionBlocked(PlaylistItemAction action);

private:
    bool updateSettings(quint64 itemId, const std::function<void(PlaylistItemSettings&)>& change);
    void bindFadeFlag(ControllerOperations* operations, int action, PlaylistFadeSettings PlaylistItemSettings::*fade);

    PlaylistModel* m_model = nullptr;
    PlaylistStartMode m_copiedStartMode = PlaylistStartMode::Pause;
    PlaylistEndMode m_copiedEndMode = PlaylistEndMode::Pause;
    bool m_copiedFadeIn = false;
    bool m_copiedFadeOut = false;
    bool m_copiedEndCrossfade = false;
    bool m_hasCopiedState = false;
};

} // namespace kelmar
