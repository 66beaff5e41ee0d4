/*
 * Runs a tab bar whose playlists are identified by the number in their tab data, so a drag or
 * highlight survives a change of indexes. Two kinds of drag are kept apart. Reordering a tab uses
 * plain mouse events: a press records the number, moves update the drop index and the overlay, and
 * a release clears that state before moving the tab. Items arrive through Qt drag and drop, which
 * switches tabs through a timer and ends in the installed drop handler.
 */
#include "playlistpanel/playlisttabbar.h"

#include "playlistpanel/playlistitemmime.h"
#include "runtime/uiscale.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace kelmar {

PlaylistTabBar::PlaylistTabBar(QWidget* parent) : QTabBar(parent) {}

PlaylistTabBar::~PlaylistTabBar() = default;

PlaylistTabBar* createPlaylistTabBar(QWidget* parent)
{
    return new PlaylistTabBar(parent);
}

void PlaylistTabBar::setItemDropHandler(ItemDropHandler handler)
{
    m_itemDropHandler = std::move(handler);
}

void PlaylistTabBar::setOnAirPlaylistNumber(int playlistNumber)
{
    if (playlistNumber == m_onAirPlaylistNumber)
        return;
    m_onAirPlaylistNumber = playlistNumber;
    // The number is also published as a property, so it can be read by name without knowing this
    // class.
    setProperty("onAirPlaylistNumber", playlistNumber);
    update();
}

int PlaylistTabBar::playlistNumberAt(int index) const
{
    // An index outside the bar gives 0, so the -1 that tabAt returns over empty space can be
    // passed straight in.
    return index >= 0 && index < count() ? tabData(index).toInt() : 0;
}

int PlaylistTabBar::indexOfPlaylist(int playlistNumber) const
{
    // Stops 0, which stands for no pressed or ON AIR playlist, from matching a tab whose data is 0
    // or missing.
    if (playlistNumber < 1)
        return -1;
    for (int index = 0; index < count(); ++index) {
        if (playlistNumberAt(index) == playlistNumber)
            return index;
    }
    return -1;
}

int PlaylistTabBar::dropIndexAt(const QPoint& position) const
{
    const int index = tabAt(position);
    return playlistNumberAt(index) >= 1 ? index : -1;
}

void PlaylistTabBar::scheduleHoverSwitch(int index)
{
    if (index < 0)
        return;
    // Stored even while a switch is pending, so the waiting call uses the newest tab.
    m_hoverTabIndex = index;
    if (m_hoverSwitchPending)
        return;
    // One switch per burst of hover moves, to the tab hovered last.
    m_hoverSwitchPending = true;
    // A zero timer runs the switch from the event loop, outside the drag event handler. With this
    // object as context, the call is dropped if the bar is destroyed first.
    QTimer::singleShot(0, this, &PlaylistTabBar::switchToHoveredTab);
}

void PlaylistTabBar::switchToHoveredTab()
{
    // Both members are reset before switching, so a hover reported during the tab change can
    // schedule the next switch.
    m_hoverSwitchPending = false;
    const int index = std::exchange(m_hoverTabIndex, -1);
    // Tabs may have been removed or changed since the hover was recorded, so the index and its
    // number are checked again.
    if (index >= 0 && index < count() && playlistNumberAt(index) > 0 && index != currentIndex())
        setCurrentIndex(index);
}

void PlaylistTabBar::resetTabDrag()
{
    m_pressedPlaylistNumber = 0;
    m_dragging = false;
    m_dropIndex = -1;
    m_dragImage = QPixmap();
    unsetCursor();
    update();
}

void PlaylistTabBar::mousePressEvent(QMouseEvent* event)
{
    const QPoint position = eventPoint(event->position());
    // Buttons other than the left one, and tabs with negative data, record 0, which keeps
    // mouseMoveEvent from starting a drag.
    m_pressedPlaylistNumber = event->button() == Qt::LeftButton ? std::max(playlistNumberAt(tabAt(position)), 0) : 0;
    m_pressPosition = position;
    m_dragging = false;
    m_dropIndex = -1;
    QTabBar::mousePressEvent(event);
}

void PlaylistTabBar::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = eventPoint(event->position());
    if (m_pressedPlaylistNumber >= 1 && event->buttons().testFlag(Qt::LeftButton)) {
        // A small movement during a click does not start a drag. With a start distance of 10,
        // moving 6 across and 4 down is just enough.
        if (!m_dragging
            && (position - m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
            const int from = indexOfPlaylist(m_pressedPlaylistNumber);
            if (from < 0)
                return;
            const QRect r = tabRect(from);
            // The grab renders the bar through paintEvent, so it must come before m_dragging is
            // set, or the overlay would be painted into the image.
            m_dragImage = grab(r);
            // Keeps the grabbed point under the cursor: a press at 130 on a tab starting at 100
            // gives 30, so with the cursor at 180 the image is drawn at 150.
            m_dragOffset = m_pressPosition - r.topLeft();
            m_dragging = true;
            setCursor(Qt::ClosedHandCursor);
        }
        if (m_dragging) {
            m_dragPosition = position;
            m_dropIndex = dropIndexAt(position);
            update();
            // Once dragging, moves are not passed to QTabBar, which only sees the press and the
            // release.
            event->accept();
            return;
        }
    }
    QTabBar::mouseMoveEvent(event);
}

void PlaylistTabBar::mouseReleaseEvent(QMouseEvent* event)
{
    // The source, the target and the decision are worked out before resetTabDrag clears the
    // members they depend on.
    const int from = indexOfPlaylist(m_pressedPlaylistNumber);
    const int to = dropIndexAt(eventPoint(event->position()));
    const bool move = m_dragging && event->button() == Qt::LeftButton && from >= 0 && to >= 0 && from != to;
    resetTabDrag();
    QTabBar::mouseReleaseEvent(event);
    // The tab bar's tabMoved that follows is the panel's cue to reorder the playlists.
    if (move)
        moveTab(from, to);
}

void PlaylistTabBar::followDrag(QDragMoveEvent* event)
{
    // Shared by enter and move events. Playlist items are accepted anywhere on the bar, even
    // between tabs, and dropEvent decides whether the place is usable.
    if (!hasPlaylistItemMime(event->mimeData())) {
        event->ignore();
        return;
    }
    // Worked out again on each event, so a modifier key pressed or released during the drag is
    // taken into account.
    event->setDropAction(dropActionFor(event->modifiers()));
    event->accept();
    const int index = tabAt(eventPoint(event->position()));
    if (playlistNumberAt(index) >= 1)
        scheduleHoverSwitch(index);
}

void PlaylistTabBar::dragEnterEvent(QDragEnterEvent* event)
{
    followDrag(event);
}

void PlaylistTabBar::dragMoveEvent(QDragMoveEvent* event)
{
    followDrag(event);
}

void PlaylistTabBar::dropEvent(QDropEvent* event)
{
    if (!hasPlaylistItemMime(event->mimeData())) {
        event->ignore();
        return;
    }
    const Qt::DropAction action = dropActionFor(event->modifiers());
    event->setDropAction(action);
    event->accept();
    const int index = dropIndexAt(eventPoint(event->position()));
    const int playlistNumber = playlistNumberAt(index);
    const quint64 itemId = playlistItemIdFromMime(event->mimeData());
    // Ignoring here overrides the acceptance above when there is no playlist tab, no item id or no
    // handler.
    if (playlistNumber < 1 || itemId == 0 || !m_itemDropHandler) {
        event->ignore();
        return;
    }
    // The target tab becomes current before the handler runs, so the handler finds that playlist
    // already selected.
    if (index != currentIndex())
        setCurrentIndex(index);
    m_itemDropHandler(itemId, playlistNumber, action == Qt::CopyAction);
}

void PlaylistTabBar::paintEvent(QPaintEvent* event)
{
    // The base class paints first, since the ON AIR tab covers its normal look. The drag overlay
    // comes last and lies over both.
    QTabBar::paintEvent(event);
    QPainter painter(this);
    paintOnAirTab(painter);
    paintDragOverlay(painter);
}

void PlaylistTabBar::paintOnAirTab(QPainter& painter) const
{
    const int index = indexOfPlaylist(m_onAirPlaylistNumber);
    if (index < 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect r = tabRect(index).adjusted(1, 1, -2, -1);
    painter.setPen(QPen(QColor(QStringLiteral("#E7A0A5")), 1));
    painter.setBrush(QColor(QStringLiteral("#8C4A50")));
    painter.drawRoundedRect(r, scaledPixels(4), scaledPixels(4));
    QFont tabFont = font();
    tabFont.setWeight(index == currentIndex() ? QFont::Bold : QFont::Normal);
    painter.setFont(tabFont);
    painter.setPen(QColor(QStringLiteral("#FFF4F4")));
    // The filled shape hides the label drawn by the base class, so the text is drawn again on top.
    painter.drawText(r, Qt::AlignCenter, tabText(index));
    painter.restore();
}

void PlaylistTabBar::paintDragOverlay(QPainter& painter) const
{
    const int dragged = indexOfPlaylist(m_pressedPlaylistNumber);
    // The pressed number is set from the press onwards, so m_dragging is what separates a drag
    // from a click.
    if (!m_dragging || dragged < 0)
        return;
    painter.save();
    painter.setOpacity(0.6);
    painter.drawPixmap(m_dragPosition - m_dragOffset, m_dragImage);
    painter.setOpacity(1.0);
    if (m_dropIndex >= 0 && m_dropIndex < count() && m_dropIndex != dragged) {
        const QRect target = tabRect(m_dropIndex);
        const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
        // The marker shows where moveTab will put the tab. Dragging tab 1 onto tab 3 shifts the
        // tabs between back and lands after the target, so the line is at its right edge, or at
        // its left edge in a right-to-left layout.
        const bool afterDragged = rightToLeft ? m_dropIndex < dragged : m_dropIndex > dragged;
        const int x = afterDragged ? target.right() : target.left();
        const int top = target.top() + scaledPixels(3);
        const int bottom = target.bottom() - scaledPixels(3);
        const int arm = scaledPixels(4);
        // A wider dark line goes under the blue one: 5 against 3 before scaling leaves an outline
        // of about 1 on either side.
        painter.setPen(QPen(QColor(0, 0, 0, 150), scaledPixels(5), Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(x, top, x, bottom);
        painter.setPen(QPen(QColor(QStringLiteral("#0096ff")), scaledPixels(3), Qt::SolidLine, Qt::SquareCap,
                            Qt::BevelJoin));
        painter.drawLine(x, top, x, bottom);
        painter.drawLine(x - arm, top, x + arm, top);
        painter.drawLine(x - arm, bottom, x + arm, bottom);
    }
    painter.restore();
}

} // namespace kelmar
