/*
 * Puts up a modal menu for one playlist item, a prompt for its name and a table of the sequence
 * that starts at it. Each reads the model when it opens and works on that snapshot until it
 * closes. Mode, fade and copy or paste actions send their request from a handler while the menu is
 * still running; rename, separator, map and colour are told apart afterwards by the action the
 * menu returns. Requests carry the item id, and nothing here writes to the model directly.
 */
#include "playlistpanel/playlistcontextmenu.h"

#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"
#include "playlistpanel/playlistitemoperations.h"
#include "panelkit/playlistitemtexts.h"
#include "playlistpanel/playlistitemvisuals.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QActionGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kelmar {

namespace {
using CO = ControllerOperations;
// Marks the colour actions. The menu's result counts as a colour when this property is set at all,
// so the colour with value 0 is recognised like the others.
constexpr char kColorProperty[] = "playlistItemColor";

QString infinity()
{
    return QStringLiteral("\u221e");
}

// Setting the check mark here sends no request: setChecked emits toggled, while the callers
// connect to triggered.
QAction* addCheckable(QMenu* menu, const QString& text, const QString& objectName, bool checked)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(objectName);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}
} // namespace

// The parent widget owns this object and also parents the menu and the dialogs. The other three
// pointers are borrowed and may be null; the methods test them before use.
PlaylistContextMenu::PlaylistContextMenu(PlaylistModel* model, PlaylistItemOperations* itemOperations,
                                         ControllerOperations* operations, QWidget* parentWidget)
    : QObject(parentWidget),
      m_model(model),
      m_itemOperations(itemOperations),
      m_operations(operations),
      m_parentWidget(parentWidget)
{
}

PlaylistContextMenu::~PlaylistContextMenu() = default;

void PlaylistContextMenu::showForItem(quint64 itemId, const QPoint& globalPosition)
{
    // A null model and an id without a record end here alike, so m_model is known to be set in the
    // rest of the method.
    const std::optional<PlaylistItemRecord> record = m_model ? m_model->item(itemId) : std::nullopt;
    if (!record)
        return;
    const qulonglong id = itemId;
    // A locked or converting item still gets its menu, with the start and end submenus greyed out.
    const bool editable = !m_model->isItemSettingsLocked(itemId) && !m_model->isItemConverting(itemId);
    // A live source has no choice of start mode, no end menu and no pasting of a state, but its
    // fade-in stays available.
    const bool live = sourceKind(*record).playsLive();
    const PlaylistItemSettings& settings = record->settings;
    // The menu runs its own event loop, in which the operations object could be destroyed. The
    // guarded pointer then turns null and the request is dropped; the same test covers a null
    // m_operations.
    QPointer<ControllerOperations> operations(m_operations);
    auto request = [operations](CO::Action action, auto... values) {
        if (operations)
            operations->invokeWith(action, values...);
    };

    // The menu lives on the stack and is the context of the connections below, so actions and
    // handlers end with this call.
    QMenu menu(m_parentWidget);
    menu.setObjectName(QStringLiteral("playlistItemContextMenu"));

    QMenu* startMenu = menu.addMenu(trId("playlist.map.start_mode"));
    startMenu->setObjectName(QStringLiteral("playlistItemStartModeMenu"));
    startMenu->setEnabled(editable);
    // The group is exclusive, so one mode is checked at a time. Choosing the mode that is already
    // checked still emits triggered and sends the request again.
    auto* startGroup = new QActionGroup(startMenu);
    for (PlaylistStartMode mode : {PlaylistStartMode::Pause, PlaylistStartMode::Play}) {
        QAction* action = addCheckable(startMenu, startModeName(mode),
                                       QStringLiteral("playlistItemStartModeAction%1").arg(int(mode)),
                                       settings.startMode == mode);
        action->setEnabled(!live);
        startGroup->addAction(action);
        connect(action, &QAction::triggered, &menu, [=] { request(CO::SetItemStartMode, id, mode); });
    }
    startMenu->addSeparator();
    QAction* fadeIn = addCheckable(startMenu, trId("edit.fade_in"), QStringLiteral("playlistItemFadeInAction"),
                                   settings.fadeIn.enabled);
    // The handler receives the state after the click, so the request says on or off outright
    // instead of asking for a toggle.
    connect(fadeIn, &QAction::triggered, &menu, [=](bool on) { request(CO::SetItemFadeInEnabled, id, on); });

    QMenu* endMenu = menu.addMenu(trId("playlist.map.end_mode"));
    endMenu->setObjectName(QStringLiteral("playlistItemEndModeMenu"));
    endMenu->setEnabled(editable && !live);
    auto* endGroup = new QActionGroup(endMenu);
    // The array order is the menu order. It holds translation keys, not translated texts, because
    // it is built once while the language may differ the next time the menu opens.
    static const std::pair<PlaylistEndMode, const char*> endModes[] = {{PlaylistEndMode::Stop, "common.stop"},
                                                                       {PlaylistEndMode::Pause, "common.pause"},
                                                                       {PlaylistEndMode::Repeat, "common.repeat"},
                                                                       {PlaylistEndMode::Next, "common.next"}};
    for (const auto& [mode, key] : endModes) {
        QAction* action = addCheckable(endMenu, trId(key), QStringLiteral("playlistItemEndModeAction%1").arg(int(mode)),
                                       settings.endMode == mode);
        endGroup->addAction(action);
        // The mode is a structured binding, which a C++17 lambda cannot capture by a plain [=];
        // the initialiser gives the handler its own copy.
        connect(action, &QAction::triggered, &menu, [=, mode = mode] { request(CO::SetItemEndMode, id, mode); });
    }
    endMenu->addSeparator();
    QAction* fadeOut = addCheckable(endMenu, trId("edit.fade_out"), QStringLiteral("playlistItemFadeOutAction"),
                                    settings.fadeOut.enabled);
    connect(fadeOut, &QAction::triggered, &menu, [=](bool on) { request(CO::SetItemFadeOutEnabled, id, on); });
    QAction* crossfade = addCheckable(endMenu, trId("edit.end_crossfade"),
                                      QStringLiteral("playlistItemEndCrossfadeAction"), settings.endCrossfade.enabled);
    connect(crossfade, &QAction::triggered, &menu,
            [=](bool on) { request(CO::SetItemEndCrossfadeEnabled, id, on); });

    menu.addSeparator();
    QAction* copyState = menu.addAction(trId("playlist.context.copy_state"));
    copyState->setObjectName(QStringLiteral("playlistItemCopyStateAction"));
    connect(copyState, &QAction::triggered, &menu, [=] { request(CO::CopyItemState, id); });
    QAction* pasteState = menu.addAction(trId("playlist.context.paste_state"));
    pasteState->setObjectName(QStringLiteral("playlistItemPasteStateAction"));
    // Pasting needs a state copied earlier, unlocked settings and a source that does not play
    // live. The test runs once, as the menu is built.
    pasteState->setEnabled(m_itemOperations && m_itemOperations->hasCopiedState()
                           && !m_model->isItemSettingsLocked(itemId) && !live);
    connect(pasteState, &QAction::triggered, &menu, [=] { request(CO::PasteItemState, id); });

    menu.addSeparator();
    QAction* rename = menu.addAction(trId("playlist.context.rename"));
    rename->setObjectName(QStringLiteral("playlistItemRenameAction"));
    QMenu* colorMenu = menu.addMenu(trId("playlist.context.color"));
    colorMenu->setObjectName(QStringLiteral("playlistItemColorMenu"));
    // The bound is inclusive and the values are taken as contiguous from 0, so the menu follows
    // the enumeration when its last value is raised.
    for (int value = 0; value <= kPlaylistEnumLast<PlaylistItemColor>; ++value) {
        const auto color = PlaylistItemColor(value);
        QAction* action = addCheckable(colorMenu, playlistItemColorLabel(color),
                                       QStringLiteral("playlistItemColorAction%1").arg(value), record->color == color);
        action->setIcon(playlistItemColorIcon(color));
        action->setProperty(kColorProperty, value);
    }
    menu.addSeparator();
    QAction* separator = addCheckable(&menu, trId("playlist.context.separator_below"),
                                      QStringLiteral("playlistItemSeparatorBelowAction"), record->separatorBelow);
    menu.addSeparator();
    QAction* map = menu.addAction(trId("playlist.context.map"));
    map->setObjectName(QStringLiteral("playlistItemMapAction"));

    // Handlers connected to triggered have already run when exec returns. Their actions come back
    // here too, but match none of the branches below, so no request goes out twice. Closing the
    // menu without a choice returns null.
    QAction* chosen = menu.exec(globalPosition);
    if (!chosen)
        return;
    // The menu has closed by now, so the rename and map dialogs do not open on top of it. The
    // separator action was toggled by the click: a row without a separator reads as checked here,
    // and true is sent.
    if (chosen == rename)
        renameItem(itemId);
    else if (chosen == separator)
        request(CO::SetItemSeparatorBelow, id, separator->isChecked());
    else if (chosen == map)
        showPlaylistMap(itemId);
    else if (const QVariant color = chosen->property(kColorProperty); color.isValid())
        request(CO::SetItemColor, id, PlaylistItemColor(color.toInt()));
}

// Reads the record anew instead of taking it from the menu, so it can be called on its own and
// does nothing for an item that is gone.
void PlaylistContextMenu::renameItem(quint64 itemId)
{
    const std::optional<PlaylistItemRecord> record = m_model ? m_model->item(itemId) : std::nullopt;
    if (!record)
        return;
    // Cancelling yields an empty string, just as clearing the field does; this flag is what tells
    // the two apart.
    bool confirmed = false;
    const QString name = QInputDialog::getText(m_parentWidget, trId("playlist.rename.title"),
                                               trId("playlist.rename.label"), QLineEdit::Normal, record->displayName,
                                               &confirmed);
    // The text goes as entered: the model decides what a name may be.
    if (confirmed && m_operations)
        m_operations->invokeWith(CO::SetItemDisplayName, qulonglong(itemId), name);
}

// Lists what the model computes as the play sequence from this item. The table is filled once and
// does not follow changes made while the dialog is open.
void PlaylistContextMenu::showPlaylistMap(quint64 itemId)
{
    if (!m_model)
        return;
    const PlaySequence sequence = m_model->playSequence(itemId, std::nullopt, false);

    QDialog dialog(m_parentWidget);
    dialog.setObjectName(QStringLiteral("playlistMapDialog"));
    dialog.setWindowTitle(trId("playlist.map.title"));
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(scaledPixels(12), scaledPixels(12), scaledPixels(12), scaledPixels(12));
    layout->setSpacing(scaledPixels(8));

    // The seven columns must match the header labels and the cell list below in number and order.
    // The table takes ownership of the cell items.
    auto* table = new QTableWidget(int(sequence.entries.size()), 7, &dialog);
    table->setObjectName(QStringLiteral("playlistMapTable"));
    table->setAccessibleName(trId("playlist.map.table.accessible"));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->setHorizontalHeaderLabels({trId("playlist.map.sequence"), trId("playlist.map.playlist_number"),
                                      trId("playlist.map.item_number"), trId("playlist.map.item_name"),
                                      trId("playlist.map.start_mode"), trId("playlist.map.end_mode"),
                                      trId("playlist.map.duration")});
    for (int row = 0; row < sequence.entries.size(); ++row) {
        const PlaySequenceEntry& entry = sequence.entries.at(row);
        const QStringList cells{QString::number(entry.sequenceNumber),
                                QString::number(entry.playlistNumber),
                                QString::number(entry.number),
                                entry.name,
                                startModeText(entry.settings),
                                formatEndModeLabel(entry.settings, 0),
                                entry.infinite ? infinity() : formatItemTime(entry.stepDurationMs)};
        for (int column = 0; column < cells.size(); ++column)
            table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    }
    // The first call sets the mode of all columns, so the exception for column 3, the item name,
    // has to come after it. That column takes the width left over.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    layout->addWidget(table, 1);

    // The sequence has an end point if it is finite, its total is known and it has entries. The
    // last condition also guards the access to the last row and last entry below.
    const bool arrival = !sequence.infinite && sequence.totalMs && !sequence.entries.isEmpty();
    if (arrival) {
        const int last = table->rowCount() - 1;
        for (int column = 0; column < table->columnCount(); ++column) {
            // Not null, because the loop above filled all seven cells of the row.
            QTableWidgetItem* cell = table->item(last, column);
            QFont font = cell->font();
            font.setWeight(QFont::Bold);
            cell->setFont(font);
            cell->setToolTip(trId("playlist.map.endpoint.tooltip"));
        }
    }
    // An empty text means there is nothing to explain about why the sequence stops, and no label
    // is added.
    const QString note = playlistMapNoteText(sequence.stop);
    if (!note.isEmpty()) {
        auto* noteLabel = new QLabel(note, &dialog);
        noteLabel->setObjectName(QStringLiteral("playlistMapNote"));
        noteLabel->setWordWrap(true);
        layout->addWidget(noteLabel);
    }
    if (arrival) {
        const PlaySequenceEntry& last = sequence.entries.last();
        auto* endpoint = new QLabel(fillPlaceholders(trId("playlist.map.endpoint"),
                                                     {QString::number(last.playlistNumber),
                                                      QString::number(last.number), last.name}),
                                    &dialog);
        endpoint->setObjectName(QStringLiteral("playlistMapEndpoint"));
        endpoint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(endpoint);
    }
    // Infinity is tested first, then a known total is formatted; a dash stands for a total that is
    // not known.
    const QString total = sequence.infinite ? infinity()
        : sequence.totalMs                  ? formatItemTime(*sequence.totalMs)
                                            : QStringLiteral("\u2014");
    auto* totalLabel = new QLabel(fillPlaceholders(trId("playlist.map.total"), {total}), &dialog);
    totalLabel->setObjectName(QStringLiteral("playlistMapTotal"));
    QFont totalFont = totalLabel->font();
    totalFont.setWeight(QFont::Bold);
    totalLabel->setFont(totalFont);
    totalLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(totalLabel);
    // The Close button has the reject role, so it arrives as rejected and no accepted connection
    // is needed.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    buttons->setObjectName(QStringLiteral("playlistMapButtons"));
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    // Blocks until the dialog is closed; the table, labels and buttons are its children and go
    // with it.
    dialog.resize(scaledSize(900, 500));
    dialog.exec();
}

} // namespace kelmar
