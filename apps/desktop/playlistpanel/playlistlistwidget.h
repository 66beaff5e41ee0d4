#pragma once

#include <QListWidget>
#include <QPersistentModelIndex>
#include <QPoint>

#include <functional>
#include <vector>

namespace kelmar {

// The panel's item list: its own one-item drags, item and file drops at a drawn insertion marker,
// the tile click gesture and the item context menu request. It holds no playlist data: each entry
// carries its item id in ItemIdRole, and every effect leaves through a callback the panel installs.
class PlaylistListWidget : public QListWidget {
    Q_OBJECT
public:
    using ItemDropHandler = std::function<void(quint64 itemId, int insertionRow, bool copy)>;
    using FilesDropHandler = std::function<void(const QStringList& paths)>;
    using ContextMenuHandler = std::function<void(quint64 itemId, const QPoint& globalPosition)>;
    using TileClickHandler = std::function<void(quint64 itemId)>;

    explicit PlaylistListWidget(QWidget* parent = nullptr);
    ~PlaylistListWidget() override;

    void setItemDropHandler(ItemDropHandler handler);
    void setFilesDropHandler(FilesDropHandler handler);
    void setContextMenuHandler(ContextMenuHandler handler);
    void setTileClickHandler(TileClickHandler handler);

    // The row an item dropped at this viewport position would be inserted at, counted on the list
    // as it stands (the dragged entry included).
    int insertionRowAt(const QPoint& position) const;
    void setDropMarkerGap(int row);
    void clearDropMarker();
    int dropMarkerGap() const { return m_dropMarkerGap; }
    void clearPressedTile();
    quint64 pressedTileItemId() const { return m_pressedTileItemId; }
    // Rows of one size are laid out without asking each row for its size; the panel says whether
    // every row has the same size.
    void setUniformRows(bool uniform);

    // In list view the widget keeps its rows' geometry itself (see playlistlistrows.cpp): a row
    // going in or out moves the rows below it without laying the whole list out again.
    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;
    void reset() override;

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    bool isTileView() const { return viewMode() == QListView::IconMode; }
    bool isAcceptedItemDrag(const QDropEvent* event) const;
    void followDrag(QDragMoveEvent* event);
    void paintDropMarker();
    static quint64 itemIdOf(const QListWidgetItem* item);

    // List view row geometry, in contents coordinates (playlistlistrows.cpp).
    bool keepsRowGeometry() const;
    void ensureRows() const;
    void measureAllRows();
    int measuredRowHeight(const QStyleOptionViewItem& option, int row);
    void ensureRowTops() const;
    int rowTop(int row) const;
    int rowAtContentY(int y) const;
    QRect rowRect(int row) const;
    int contentsHeight() const;
    bool isRowSelectable(int row) const;
    int nextSelectableRow(int from, int step) const;
    void paintRows(QPaintEvent* event);
    void repaintFromRow(int row);
    void updateGeometriesSoon();
    bool shiftRowsDown(int start, int end);
    void remeasureRows(int first, int last);

    std::vector<int> m_rowHeights;
    mutable std::vector<int> m_rowTops; // m_rowTops[r] is the top of row r; one more at the end
    mutable int m_rowTopsValid = 0;     // how many of m_rowTops, from the first, are current
    bool m_rowsMeasured = false;
    int m_rowWidth = 0;
    int m_uniformHeight = -1;
    int m_fullLayouts = 0;
    bool m_geometriesPending = false;
    QPersistentModelIndex m_hoverIndex;

    ItemDropHandler m_itemDropHandler;
    FilesDropHandler m_filesDropHandler;
    ContextMenuHandler m_contextMenuHandler;
    TileClickHandler m_tileClickHandler;
    QPoint m_pressPosition;
    quint64 m_pressedTileItemId = 0;
    bool m_pressTracking = false;
    int m_dropMarkerGap = -1;
};

PlaylistListWidget* createPlaylistListWidget(QWidget* parent);

} // namespace kelmar
