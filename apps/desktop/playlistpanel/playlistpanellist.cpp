// The list of the active playlist: population, targeted row updates, selection and view mode.
#include "playlistpanel/playlistpanel.h"

#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"
#include "playlistpanel/playlistitemroles.h"
#include "playlistpanel/playlistitemvisuals.h"
#include "playlistpanel/playlistlistwidget.h"
#include "playlistpanel/playlistrowentry.h"
#include "media/playlistthumbnailstore.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include <utility>

namespace kelmar {

namespace {
using CO = ControllerOperations;
}

void PlaylistPanel::reloadItems()
{
    m_lastEditActivatedItemId = 0;
    if (m_model) {
        m_crossfadeCheckBox->setChecked(m_model->isPlaylistManualCrossfadeEnabled(m_model->activePlaylistNumber()));
        m_crossfadeSpinBox->setValue(m_model->manualCrossfadeDurationMs() / 1000.0);
    }
    m_crossfadeDurationControl->setEnabled(m_crossfadeCheckBox->isChecked());
    const quint64 restore = m_model ? m_selectedItemByPlaylist.value(m_model->activePlaylistNumber()) : 0;
    {
        // A reload sends no SelectItem, requests no EDIT and keeps the remembered selections.
        const QSignalBlocker blocker(m_list);
        m_list->clear();
        m_listItemsById.clear();
        m_rowsWithSeparator.clear();
        updateUniformRows();
        for (int row = 0; m_model && row < m_model->activePlaylistItemCount(); ++row)
            insertListItem(m_model->activePlaylistItemIdAt(row));
        if (QListWidgetItem* entry = m_listItemsById.value(restore))
            m_list->setCurrentItem(entry);
        else
            m_list->clearSelection();
    }
    syncPlaylistNameEdit();
    updateItemCount();
    updateErrorState();
    updateOnAirControls();
    emit selectionChanged();
}

void PlaylistPanel::insertListItem(quint64 itemId)
{
    const std::optional<PlaylistItemRecord> record = item(itemId);
    if (!record || record->playlistNumber != m_model->activePlaylistNumber() || m_listItemsById.contains(itemId))
        return;
    // The row goes in with what the list's layout reads; its texts, fields and state are written
    // when it is first painted or asked for, so a long playlist loads without formatting every row.
    auto* entry = new PlaylistRowEntry(m_model, standbyIndicatorIcon(StandbyIndicator::Blank));
    entry->setData(ItemIdRole, qulonglong(itemId));
    entry->setData(SeparatorBelowRole, record->separatorBelow);
    noteSeparator(itemId, record->separatorBelow);
    entry->fillWhenRead(&m_rowFiller);
    {
        // A row going in above the selection shifts the selected range, never the selected item:
        // no new SelectItem and no second round of control updates.
        const QSignalBlocker blocker(m_list);
        m_list->insertItem(std::clamp(record->number - 1, 0, m_list->count()), entry);
    }
    m_listItemsById.insert(itemId, entry);
    if (!m_thumbnailStore->hasThumbnail(itemId))
        scheduleThumbnailsInView();
}

void PlaylistPanel::fillRow(PlaylistRowEntry& row)
{
    const quint64 itemId = row.data(ItemIdRole).toULongLong();
    row.setData(StandbyIndicatorRole, int(StandbyIndicator::Blank));
    row.setData(OnAirLevelRole, m_model && itemId == m_model->onAirItemId() ? 1.0 : 0.0);
    const std::optional<PlaylistItemRecord> record = item(itemId);
    if (!record)
        return;
    const RowSummary summary = rowSummary(*record);
    writeRowThumbnail(&row, *record);
    writeRowTexts(&row, *record, summary);
    writeRowState(&row, itemId, record, summary);
}

void PlaylistPanel::removeListItem(quint64 itemId, int previousRow)
{
    QListWidgetItem* entry = m_listItemsById.take(itemId);
    if (!entry)
        return;
    if (m_rowsWithSeparator.remove(itemId))
        updateUniformRows();
    const quint64 selectedBefore = selectedItemId();
    {
        const QSignalBlocker blocker(m_list);
        delete m_list->takeItem(m_list->row(entry));
        if (selectedBefore == itemId) {
            if (m_list->count() > 0)
                m_list->setCurrentRow(std::min(m_list->count() - 1, previousRow));
            else
                m_list->clearSelection();
        }
    }
    // The rows below renumber themselves when read.
    updateErrorState();
    updateOnAirControls();
    if (selectedItemId() != selectedBefore)
        emit selectionChanged();
}

void PlaylistPanel::moveListItem(quint64 itemId, int currentRow)
{
    QListWidgetItem* entry = m_listItemsById.value(itemId);
    if (!entry)
        return;
    const quint64 selectedBefore = selectedItemId();
    {
        const QSignalBlocker blocker(m_list);
        if (m_list->row(entry) != currentRow) {
            m_list->takeItem(m_list->row(entry));
            m_list->insertItem(currentRow, entry);
        }
        if (QListWidgetItem* selected = m_listItemsById.value(selectedBefore))
            m_list->setCurrentItem(selected);
    }
    refreshItemText(itemId);
    updateOnAirControls();
    scrollToItemSoon(itemId);
}

void PlaylistPanel::updateItemThumbnail(quint64 itemId)
{
    PlaylistRowEntry* entry = m_listItemsById.value(itemId);
    if (!entry || !entry->isFilled())
        return;
    const std::optional<PlaylistItemRecord> record = item(itemId);
    if (!record)
        return;
    writeRowThumbnail(entry, *record);
    // The roles just written repaint the row; asking the view for its rectangle here would lay out
    // the whole list once per row.
    writeRowTexts(entry, *record, rowSummary(*record));
}

void PlaylistPanel::writeRowThumbnail(QListWidgetItem* entry, const PlaylistItemRecord& record)
{
    const quint64 itemId = record.id;
    const bool made = m_thumbnailStore->hasThumbnail(itemId);
    entry->setData(ThumbnailRole, made ? m_thumbnailStore->thumbnail(itemId) : generatingThumbnail(record));
    entry->setData(ThumbnailSourceKeyRole, m_thumbnailStore->sourceKey(itemId));
    if (!made)
        scheduleThumbnailsInView();
}

void PlaylistPanel::noteSeparator(quint64 itemId, bool separatorBelow)
{
    if (separatorBelow == m_rowsWithSeparator.contains(itemId))
        return;
    if (separatorBelow)
        m_rowsWithSeparator.insert(itemId);
    else
        m_rowsWithSeparator.remove(itemId);
    updateUniformRows();
}

// Rows of one height (no separator in the list, or tiles) need not each be asked for their size.
void PlaylistPanel::updateUniformRows()
{
    m_list->setUniformRows(m_list->viewMode() == QListView::IconMode || m_rowsWithSeparator.isEmpty());
}

void PlaylistPanel::makeCurrentAndShow(quint64 itemId)
{
    if (QListWidgetItem* entry = m_listItemsById.value(itemId)) {
        m_list->setCurrentItem(entry);
        scrollToItemSoon(itemId);
    }
}

// Scrolling lays the whole list out; changes made in one go share one layout and one scroll.
void PlaylistPanel::scrollToItemSoon(quint64 itemId)
{
    const bool scheduled = m_scrollTargetItemId != 0;
    m_scrollTargetItemId = itemId;
    if (scheduled)
        return;
    QTimer::singleShot(0, this, [this] {
        const quint64 target = std::exchange(m_scrollTargetItemId, 0);
        if (QListWidgetItem* entry = m_listItemsById.value(target))
            m_list->scrollToItem(entry);
    });
}

bool PlaylistPanel::isEditActivatable(const std::optional<PlaylistItemRecord>& record) const
{
    return record
        && (sourceKind(*record).playsAsFile() || sourceKind(*record).playsLive());
}

void PlaylistPanel::handleSelectionChanged()
{
    const quint64 selected = selectedItemId();
    if (!m_selectionFromOperation && selected != 0)
        m_operations->invokeOperationWithULongLong(CO::SelectItem, selected);
    if (m_model)
        m_selectedItemByPlaylist.insert(m_model->activePlaylistNumber(), selected);
    updateErrorState();
    updateOnAirControls();
    emit selectionChanged();
    if (m_list->property("tileSelectOnlyGesture").toBool() || m_editActivationMode != 1 || selected == 0)
        return;
    if (!isEditActivatable(item(selected)))
        return;
    m_lastEditActivatedItemId = selected;
    if (!m_model->isItemConverting(selected))
        emit editRequested();
}

void PlaylistPanel::handleItemClicked()
{
    const quint64 selected = selectedItemId();
    const std::optional<PlaylistItemRecord> record = item(selected);
    if (!m_list->property("tileSelectOnlyGesture").toBool() && m_editActivationMode == 1 && selected != 0
        && isEditActivatable(record) && selected != m_lastEditActivatedItemId) {
        m_lastEditActivatedItemId = selected;
        if (!m_model->isItemConverting(selected))
            emit editRequested();
    }
    // A click on a failed PowerPoint standby counts as a new selection, so it is prepared again.
    if (record && sourceKind(*record).kind == SourceKind::Presentation && m_model->cueItemId() == selected
        && m_model->cueState() == PlaylistCueState::Failed)
        emit selectionChanged();
}

void PlaylistPanel::deferEditAfterConversion(quint64 itemId)
{
    if (!m_model || m_model->isItemConverting(itemId) || m_editActivationMode != 1
        || itemId != m_lastEditActivatedItemId || itemId != selectedItemId())
        return;
    QTimer::singleShot(0, this, [this, itemId] {
        if (m_editActivationMode == 1 && itemId == m_lastEditActivatedItemId && itemId == selectedItemId()
            && isEditActivatable(item(itemId)) && !m_model->isItemConverting(itemId))
            emit editRequested();
    });
}

bool PlaylistPanel::selectNextPlayableItem(quint64 afterItemId)
{
    if (!m_model || afterItemId == 0)
        return false;
    const quint64 next = m_model->nextPlayableItemId(afterItemId, 0);
    const std::optional<PlaylistItemRecord> record = item(next);
    if (!record || next == afterItemId)
        return false;
    m_selectedItemByPlaylist.insert(record->playlistNumber, next);
    if (record->playlistNumber != m_model->activePlaylistNumber())
        return m_model->setActivePlaylist(record->playlistNumber);
    QListWidgetItem* entry = m_listItemsById.value(next);
    if (!entry)
        return false;
    m_list->setCurrentItem(entry);
    m_list->scrollToItem(entry);
    return selectedItemId() == next;
}

void PlaylistPanel::setTileView(bool tiles)
{
    const quint64 selected = selectedItemId();
    {
        const QSignalBlocker listBlocker(m_listViewButton);
        const QSignalBlocker tileBlocker(m_tileViewButton);
        m_listViewButton->setChecked(!tiles);
        m_tileViewButton->setChecked(tiles);
    }
    m_list->setUpdatesEnabled(false);
    // The view mode first: it resets the view's own drag and drop settings.
    m_list->setViewMode(tiles ? QListView::IconMode : QListView::ListMode);
    m_list->setFlow(tiles ? QListView::LeftToRight : QListView::TopToBottom);
    m_list->setWrapping(tiles);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setDragEnabled(true);
    m_list->setAcceptDrops(true);
    m_list->viewport()->setAcceptDrops(true);
    m_list->setDragDropMode(QAbstractItemView::DragDrop);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setDropIndicatorShown(false);
    m_list->setGridSize(tiles ? scaledSize(150, 120) : QSize());
    m_list->setSpacing(scaledPixels(tiles ? 4 : 3));
    m_list->setUniformItemSizes(tiles || m_rowsWithSeparator.isEmpty());
    m_list->setProperty("tileView", tiles);
    m_list->viewport()->setCursor(tiles ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_list->setAccessibleDescription(trId(tiles ? "playlist.tiles.description" : "playlist.list.description"));
    m_list->setUpdatesEnabled(true);
    m_list->doItemsLayout();
    m_list->viewport()->update();
    scheduleThumbnailsInView();
    if (selected != 0) {
        QTimer::singleShot(0, this, [this, selected] {
            if (QListWidgetItem* entry = m_listItemsById.value(selected))
                m_list->scrollToItem(entry);
        });
    }
}

void PlaylistPanel::scheduleThumbnailsInView()
{
    if (m_thumbnailTimer && !m_thumbnailTimer->isActive())
        m_thumbnailTimer->start();
}

// Thumbnails are made for the rows on screen and a margin around them, never for the whole list:
// a long show would otherwise decode every file it holds. A list not on screen yet counts its
// first screenful as the rows in view.
void PlaylistPanel::requestThumbnailsInView()
{
    constexpr int kUnshownRows = 30;
    constexpr int kMarginRows = 30;
    const int count = m_list->count();
    if (count == 0 || !m_model)
        return;
    int first = 0;
    int last = std::min(count, kUnshownRows) - 1;
    const QRect area = m_list->viewport()->rect();
    if (m_list->isVisible() && !area.isEmpty()) {
        // Rows are laid out in order, so the first and last rows that reach the viewport are found
        // by bisection on their rectangles.
        const auto rectOf = [this](int row) { return m_list->visualItemRect(m_list->item(row)); };
        int low = 0;
        int high = count;
        while (low < high) {
            const int mid = (low + high) / 2;
            if (rectOf(mid).bottom() < area.top())
                low = mid + 1;
            else
                high = mid;
        }
        first = std::min(low, count - 1);
        high = count;
        while (low < high) {
            const int mid = (low + high) / 2;
            if (rectOf(mid).top() <= area.bottom())
                low = mid + 1;
            else
                high = mid;
        }
        last = std::max(first, low - 1);
    }
    first = std::max(0, first - kMarginRows);
    last = std::min(count - 1, last + kMarginRows);
    QSet<quint64> wanted;
    wanted.reserve(last - first + 1);
    for (int row = first; row <= last; ++row)
        wanted.insert(m_list->item(row)->data(ItemIdRole).toULongLong());
    m_thumbnailStore->keepRequestsFor(wanted);
    for (int row = first; row <= last; ++row)
        m_thumbnailStore->requestThumbnail(m_list->item(row)->data(ItemIdRole).toULongLong());
}

} // namespace kelmar
