/*
 * Turns operator actions into edits of the playlist model that report success as a bool. Start
 * mode, end mode and fade changes go through updateSettings, which reads the item's record and
 * writes a changed copy of its settings back; names, colours and separators go straight to the
 * model. Copying keeps two modes and three fade switches of one item in members, and pasting lays
 * them over another item's settings. Both ask allowItemAction first, which emits actionBlocked for
 * a converting item.
 */
#include "playlistpanel/playlistitemoperations.h"

#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"

namespace kelmar {

namespace {
using CO = ControllerOperations;
}

PlaylistItemOperations::PlaylistItemOperations(PlaylistModel* model, ControllerOperations* operations,
                                               QObject* parent)
    : QObject(parent), m_model(model)
{
    // Without an operations object nothing is bound, but the public methods still work when called
    // directly.
    if (!operations)
        return;
    operations->bind(CO::ActivatePlaylist, this,
                     [this](int playlistNumber) { return m_model->setActivePlaylist(playlistNumber); });
    operations->bind(CO::CreatePlaylist, this, [this]() {
        const int created = m_model->createPlaylist();
        // A result of 0 counts as no playlist created, and then nothing is activated. The action
        // succeeds only if the new playlist also becomes the active one.
        return created != 0 && m_model->setActivePlaylist(created);
    });
    operations->bindMember(CO::CopyItemState, this, &PlaylistItemOperations::copyItemState);
    operations->bindMember(CO::PasteItemState, this, &PlaylistItemOperations::pasteItemState);
    operations->bind(CO::SetItemStartMode, this, [this](qulonglong itemId, PlaylistStartMode mode) {
        return updateSettings(itemId, [mode](PlaylistItemSettings& settings) { settings.startMode = mode; });
    });
    operations->bind(CO::SetItemEndMode, this, [this](qulonglong itemId, PlaylistEndMode mode) {
        // An end mode alone cannot name a GOTO target; EDIT sets GOTO together with its target.
        if (mode == PlaylistEndMode::Goto)
            return false;
        return updateSettings(itemId, [mode](PlaylistItemSettings& settings) { settings.endMode = mode; });
    });
    bindFadeFlag(operations, CO::SetItemFadeInEnabled, &PlaylistItemSettings::fadeIn);
    bindFadeFlag(operations, CO::SetItemFadeOutEnabled, &PlaylistItemSettings::fadeOut);
    bindFadeFlag(operations, CO::SetItemEndCrossfadeEnabled, &PlaylistItemSettings::endCrossfade);
    operations->bind(CO::RenamePlaylist, this, [this](int playlistNumber, const QString& name) {
        return m_model->renamePlaylist(playlistNumber, name);
    });
    operations->bind(CO::SetItemDisplayName, this, [this](qulonglong itemId, const QString& name) {
        return m_model->setItemDisplayName(itemId, name);
    });
    operations->bind(CO::SetItemColor, this, [this](qulonglong itemId, PlaylistItemColor color) {
        return m_model->setItemColor(itemId, color);
    });
    operations->bind(CO::SetItemSeparatorBelow, this, [this](qulonglong itemId, bool separatorBelow) {
        return m_model->setItemSeparatorBelow(itemId, separatorBelow);
    });
}

PlaylistItemOperations::~PlaylistItemOperations() = default;

// The pointer to member picks the fade, so one handler body serves fade in, fade out and end
// crossfade. The handler captures it by value because it runs long after this call has returned.
void PlaylistItemOperations::bindFadeFlag(ControllerOperations* operations, int action,
                                          PlaylistFadeSettings PlaylistItemSettings::*fade)
{
    operations->bind(CO::Action(action), this, [this, fade](qulonglong itemId, bool enabled) {
        // Capturing by reference is enough here, since updateSettings runs the change before it
        // returns.
        return updateSettings(itemId, [&](PlaylistItemSettings& settings) { (settings.*fade).enabled = enabled; });
    });
}

bool PlaylistItemOperations::updateSettings(quint64 itemId, const std::function<void(PlaylistItemSettings&)>& change)
{
    // A converting item is refused without a message: only the copy and paste paths announce it.
    if (m_model->isItemConverting(itemId))
        return false;
    const std::optional<PlaylistItemRecord> record = m_model->item(itemId);
    if (!record)
        return false;
    // The change works on a full copy, so settings it leaves alone are written back with the
    // values they had.
    PlaylistItemSettings settings = record->settings;
    change(settings);
    return m_model->setItemSettings(itemId, settings);
}

bool PlaylistItemOperations::allowItemAction(quint64 itemId, PlaylistItemAction action)
{
    // This answers only the conversion question; callers still look the record up and fail on an
    // id the model does not know.
    if (!m_model->isItemConverting(itemId))
        return true;
    emit actionBlocked(action);
    return false;
}

bool PlaylistItemOperations::copyItemState(quint64 itemId)
{
    if (!allowItemAction(itemId, PlaylistItemAction::CopyState))
        return false;
    // The record is fetched before any member is written, so a failed copy leaves the previously
    // copied state usable.
    const std::optional<PlaylistItemRecord> record = m_model->item(itemId);
    if (!record)
        return false;
    const PlaylistItemSettings& settings = record->settings;
    m_copiedStartMode = settings.startMode;
    m_copiedEndMode = settings.endMode;
    m_copiedFadeIn = settings.fadeIn.enabled;
    m_copiedFadeOut = settings.fadeOut.enabled;
    m_copiedEndCrossfade = settings.endCrossfade.enabled;
    m_hasCopiedState = true;
    return true;
}

bool PlaylistItemOperations::pasteItemState(quint64 itemId)
{
    if (!allowItemAction(itemId, PlaylistItemAction::PasteState))
        return false;
    const std::optional<PlaylistItemRecord> record = m_model->item(itemId);
    if (!record || !m_hasCopiedState)
        return false;
    // Starting from the target's own settings means that only the two modes and the three enabled
    // switches are replaced. The copied state is not used up, so it can be pasted onto several
    // items.
    PlaylistItemSettings settings = record->settings;
    settings.startMode = m_copiedStartMode;
    settings.endMode = m_copiedEndMode;
    settings.fadeIn.enabled = m_copiedFadeIn;
    settings.fadeOut.enabled = m_copiedFadeOut;
    settings.endCrossfade.enabled = m_copiedEndCrossfade;
    return m_model->setItemSettings(itemId, settings);
}

} // namespace kelmar
