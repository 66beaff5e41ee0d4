#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

namespace kelmar {

class ControllerOperations;

class PlaylistModel;

class PlaylistItemOperations;

// The right-click menu of a playlist item with its rename and playlist map dialogs. Every change
// leaves as a request to the dispatcher; menu and dialogs are built afresh for each call.
class PlaylistContextMenu : public QObject {
    Q_OBJECT
public:
    PlaylistContextMenu(PlaylistModel* model, PlaylistItemOperations* itemOperations,
                        ControllerOperations* operations, QWidget* parentWidget);
    ~PlaylistContextMenu() override;

    // Runs the menu at the position and returns when it closes.
    void showForItem(quint64 itemId, const QPoint& globalPosition);
    void renameItem(quint64 itemId);
    void showPlaylistMap(quint64 itemId);

private:
    PlaylistModel* m_model = nullptr;
    PlaylistItemOperations* m_itemOperations = nullptr;
    ControllerOperations* m_operations = nullptr;
    QWidget* m_parentWidget = nullptr;
};

} // namespace kelmar
