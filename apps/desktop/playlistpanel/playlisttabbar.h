#pragma once

#include <QPixmap>
#include <QPoint>
#include <QTabBar>

#include <functional>

namespace kelmar {

// The playlist tabs: each playlist tab carries its playlist number as tab data (a tab below 1, such
// as the one that creates a playlist, is no playlist). Items dragged over a tab switch to it and
// may be dropped on it; playlist tabs are reordered by dragging; the ON AIR playlist's tab has its
// own colours.
class PlaylistTabBar : public QTabBar {
    Q_OBJECT
public:
    using ItemDropHandler = std::function<void(quint64 itemId, int playlistNumber, bool copy)>;

    explicit PlaylistTabBar(QWidget* parent = nullptr);
    ~PlaylistTabBar() override;

    void setItemDropHandler(ItemDropHandler handler);
    void setOnAirPlaylistNumber(int playlistNumber);
    int onAirPlaylistNumber() const { return m_onAirPlaylistNumber; }

    int playlistNumberAt(int index) const;
    int indexOfPlaylist(int playlistNumber) const;
    // The playlist tab under a position, -1 over anything else.
    int dropIndexAt(const QPoint& position) const;
    void scheduleHoverSwitch(int index);
    void resetTabDrag();
    bool isDraggingTab() const { return m_dragging; }
    int dropIndex() const { return m_dropIndex; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void followDrag(QDragMoveEvent* event);
    void switchToHoveredTab();
    void paintOnAirTab(QPainter& painter) const;
    void paintDragOverlay(QPainter& painter) const;

    ItemDropHandler m_itemDropHandler;
    int m_pressedPlaylistNumber = 0;
    QPoint m_pressPosition;
    QPoint m_dragPosition;
    QPoint m_dragOffset;
    QPixmap m_dragImage;
    int m_dropIndex = -1;
    bool m_dragging = false;
    int m_onAirPlaylistNumber = 0;
    int m_hoverTabIndex = -1;
    bool m_hoverSwitchPending = false;
};

PlaylistTabBar* createPlaylistTabBar(QWidget* parent);

} // namespace kelmar
