// The controls that follow the selection and the program: item buttons, ON AIR, the PowerPoint
// standby status, the ON AIR tab, the playlist menu, errors for the operator and the clock.
#include "playlistpanel/playlistpanel.h"
#include "playlistpanel/playlistrowentry.h"

#include "panelkit/panelrules.h"
#include "playlist/playlistmodel.h"
#include "playlist/sourcekinds.h"
#include "playlistpanel/playlistitemoperations.h"
#include "playlistpanel/playlistlistwidget.h"
#include "playlistpanel/playlisttabbar.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "services/networktimeclock.h"
#include "services/clocksettings.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "runtime/userinfo.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStyle>

using namespace kelmar;

namespace kelmar {

// Brings the item buttons, the PowerPoint status and the playlist menu into line with the selected
// item and the on-air item. Everything is read afresh from the list and the model, so it can be
// called after each change; the handlers in connectModelSignals call it once the affected rows are
// up to date.
void PlaylistPanel::updateOnAirControls()
{
    const quint64 selected = selectedItemId();
    QListWidgetItem* entry = m_listItemsById.value(selected);
    // -1 covers both no selection and a selected item that has no row here. With three rows, row 0
    // can only move down (1 < 3) and row 2 can only move up (3 < 3 fails); with -1 both moves are
    // off.
    const int row = selected && entry ? m_list->row(entry) : -1;
    m_moveUpButton->setEnabled(row > 0);
    m_moveDownButton->setEnabled(row >= 0 && row + 1 < m_list->count());
    m_deleteButton->setEnabled(canRemoveSelectedItem());
    const std::optional<PlaylistItemRecord> record = item(selected);
    // The row test comes first, so without a row the model is not asked about a conversion. An
    // item being converted cannot be opened for editing.
    m_editButton->setEnabled(row >= 0 && isEditActivatable(record) && !m_model->isItemConverting(selected));

    const quint64 onAir = m_model ? m_model->onAirItemId() : 0;
    // In toggle mode the same button also takes the program off air, so it has to stay enabled
    // without a selection while something is on air. The visible text is the same for both uses;
    // the accessible name and the tooltip tell them apart.
    const bool offAirButton = m_onAirToggleMode && onAir != 0;
    m_onAirButton->setEnabled(row >= 0 || offAirButton);
    m_onAirButton->setText(trId("playlist.on_air"));
    m_onAirButton->setAccessibleName(trId(offAirButton ? "program.off_air.accessible" : "playlist.on_air.accessible"));
    if (m_onAirToggleMode)
        m_onAirButton->setToolTip(trId(offAirButton ? "program.off_air.accessible" : "playlist.on_air.tooltip"));
    else if (m_onAirShortcutText.isEmpty())
        m_onAirButton->setToolTip(trId("playlist.on_air.tooltip"));
    else
        m_onAirButton->setToolTip(fillPlaceholders(trId("playlist.on_air.shortcut_tooltip"), {m_onAirShortcutText}));
    m_onAirButton->setAccessibleDescription(trId(onAir ? "playlist.program.on_air" : "playlist.program.off_air"));
    // An unset property reads as false, so nothing is restyled until an item first goes on air.
    // The comparison keeps the costly polish out of the many calls that change nothing here.
    if (m_onAirButton->property("onAirActive").toBool() != (onAir != 0)) {
        // The skins' rule for the property takes effect only after a new polish.
        m_onAirButton->setProperty("onAirActive", onAir != 0);
        kelmar::repolish(m_onAirButton);
    }

    // The status describes standby, so it is hidden once the selected presentation is itself on
    // air.
    const bool powerPoint = record && sourceKind(*record).kind == SourceKind::Presentation && selected != onAir;
    m_powerPointCueStatus->setVisible(powerPoint);
    if (powerPoint) {
        // The model holds one cue state, which belongs to the cue item. For another selected
        // presentation it is replaced by Clear, so a Ready or Failed of the cue item is not shown
        // against the wrong row. States other than Ready and Failed keep the "preparing" texts set
        // below.
        const PlaylistCueState state = selected == m_model->cueItemId() ? m_model->cueState() : PlaylistCueState::Clear;
        QString status = trId("playlist.powerpoint.preparing");
        QString detail = trId("playlist.powerpoint.preparing_detail");
        QString colour = QStringLiteral("#ffd166");
        if (state == PlaylistCueState::Ready) {
            status = trId("playlist.powerpoint.ready");
            detail = trId("playlist.state.cue_ready");
            colour = QStringLiteral("#6fd99b");
        } else if (state == PlaylistCueState::Failed) {
            status = trId("playlist.powerpoint.failed");
            detail = m_model->cueMessage();
            colour = QStringLiteral("#ff8585");
        }
        m_powerPointCueStatus->setText(status);
        m_powerPointCueStatus->setAccessibleName(status);
        m_powerPointCueStatus->setToolTip(detail);
        m_powerPointCueStatus->setAccessibleDescription(detail);
        m_powerPointCueStatus->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(colour));
    }
    updatePlaylistMenuActions();
}

// Enables the menu actions for the current selection and makes the Apply button follow the
// operation chosen in the combo box. The button starts disabled and is enabled again only if the
// loop meets an action with the chosen data that can be applied.
void PlaylistPanel::updatePlaylistMenuActions()
{
    m_bulkApplyButton->setEnabled(false);
    const std::optional<PlaylistItemRecord> selected = selectedItem();
    if (auto* copy = m_playlistMenu->findChild<QAction*>(QStringLiteral("playlistMenuCopyStateAction")))
        copy->setEnabled(selected.has_value());
    // Pasting needs a selected item, a state copied earlier, settings that are not locked and a
    // source that plays as a file. The selection is tested first because the later tests
    // dereference it.
    if (auto* paste = m_playlistMenu->findChild<QAction*>(QStringLiteral("playlistMenuPasteStateAction")))
        paste->setEnabled(selected && m_itemOperations->hasCopiedState() && !m_model->isItemSettingsLocked(selected->id)
                          && sourceKind(*selected).playsAsFile());
    const QVariant chosen = m_bulkComboBox->currentData();
    for (QAction* action : m_playlistMenu->actions()) {
        // Bulk operations carry their enum value as action data. Entries without data, such as
        // separators, must be skipped, or toInt() would turn them into operation 0.
        if (!action->data().isValid())
            continue;
        const bool enabled = canApplyBulkOperation(PlaylistBulkOperation(action->data().toInt()));
        action->setEnabled(enabled);
        if (chosen.isValid() && action->data() == chosen)
            m_bulkApplyButton->setEnabled(enabled);
    }
}

// Posts the on-air or cue error of the selected item to the operator. A null key means there is
// nothing to report; the detail alone does not decide it, since a cue can have a message without
// having failed.
void PlaylistPanel::updateErrorState()
{
    if (!m_userInfoCenter || !m_model)
        return;
    const quint64 selected = selectedItemId();
    QString detail;
    const char* key = nullptr;
    // On air is tested before cue, so an item that is both reports its program message.
    if (selected != 0 && selected == m_model->onAirItemId()) {
        detail = m_model->onAirMessage();
        if (!detail.isEmpty())
            key = "playlist.error.on_air";
    } else if (m_model->cueItemId() != 0 && m_model->cueItemId() == selected) {
        detail = m_model->cueMessage();
        if (m_model->cueState() == PlaylistCueState::Failed)
            key = "playlist.error.cue";
    }
    if (!key) {
        // Forgetting the last text lets the same error be posted again when it returns after a
        // clear state, or when the operator selects another item without an error and comes back.
        m_lastErrorText.clear();
        return;
    }
    // One post per occurrence: the same item, key and detail are not posted again.
    const QString text = QStringLiteral("%1\n%2\n%3").arg(selected).arg(QLatin1String(key), detail);
    if (text == m_lastErrorText)
        return;
    m_lastErrorText = text;
    m_userInfoCenter->showError(QStringLiteral("PLAYLIST"), TranslatableText(key), detail);
}

// Tells the operator which action a running conversion blocks. The switch has no default: a new
// PlaylistItemAction needs its own case, or the warning would carry an empty name.
void PlaylistPanel::showBlockedActionMessage(PlaylistItemAction action)
{
    QString name;
    switch (action) {
    case PlaylistItemAction::OnAir:
        name = trId("playlist.on_air");
        break;
    case PlaylistItemAction::Edit:
        name = trId("info.source.edit");
        break;
    case PlaylistItemAction::Dsk:
        name = QStringLiteral("DSK");
        break;
    case PlaylistItemAction::CopyItem:
        name = trId("playlist.conversion.copy_item_action");
        break;
    case PlaylistItemAction::CopyState:
        name = trId("playlist.context.copy_state");
        break;
    case PlaylistItemAction::PasteState:
        name = trId("playlist.context.paste_state");
        break;
    }
    if (m_userInfoCenter)
        m_userInfoCenter->showWarning(QStringLiteral("PLAYLIST"),
                                      TranslatableText("playlist.conversion.action_unavailable").arg(name));
}

// Marks the tab of the playlist that holds the on-air item, which need not be the active one. 0 is
// passed when no record is found for the on-air item, as when nothing is on air.
void PlaylistPanel::updateOnAirTab()
{
    const std::optional<PlaylistItemRecord> onAir = m_model ? item(m_model->onAirItemId()) : std::nullopt;
    m_tabBar->setOnAirPlaylistNumber(onAir ? onAir->playlistNumber : 0);
}

// Reads the zone from the settings file at each call, so a changed setting needs no cache to be
// cleared. A missing key gives Asia/Tokyo; a stored id that Qt does not know gives the system
// zone.
QTimeZone PlaylistPanel::clockTimeZone() const
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    const QByteArray id =
        settings.value(QLatin1String(SettingsKey::TimeZone), QStringLiteral("Asia/Tokyo")).toString().toUtf8();
    const QTimeZone zone(id);
    return zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

void PlaylistPanel::applyClockSettings()
{
    QFont font = readTimeDisplayFont();
    // The stored size is unscaled: 20 points at a UI scale of 1.5 become 30. The font is read anew
    // each time, so repeated calls do not multiply the scale.
    font.setPointSizeF(font.pointSizeF() * uiScale());
    m_currentTime->setFont(font);
    const QFontMetrics metrics(font);
    // Room for eight wide characters is reserved, so the layout does not shift as digits of
    // different widths follow one another. It has to be measured with the scaled font.
    m_currentTime->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("88:88:88")) + scaledPixels(12));
    // The zone is set before updateClock(), so the new time shows at once.
    if (m_clock)
        m_clock->setTimeZone(clockTimeZone());
    updateClock();
}

// Writes the time, its accessible name and the tooltip, each only when it differs, so frequent
// calls cause no needless repaints or accessibility events.
void PlaylistPanel::updateClock()
{
    const bool synchronized = m_clock && m_clock->isSynchronized();
    // Without a clock service the system time is converted to the configured zone: 03:00:00 UTC
    // reads 12:00:00 for Asia/Tokyo. The tooltip then names local time, as synchronized is false.
    const QDateTime now = m_clock ? m_clock->currentDateTime()
                                  : QDateTime::currentDateTimeUtc().toTimeZone(clockTimeZone());
    const QString text = QLocale().toString(now.time(), QStringLiteral("HH:mm:ss"));
    if (m_currentTime->text() != text)
        m_currentTime->setText(text);
    const QString accessible = fillPlaceholders(trId("playlist.current_time.accessible"), {text});
    if (m_clockRow->accessibleName() != accessible)
        m_clockRow->setAccessibleName(accessible);
    const QString tip =
        trId(synchronized ? "playlist.current_time.ntp_tooltip" : "playlist.current_time.local_tooltip");
    // The row's tooltip is compared on behalf of all four texts set below, so they must be changed
    // together.
    if (m_clockRow->toolTip() != tip) {
        m_clockRow->setToolTip(tip);
        m_clockRow->setAccessibleDescription(tip);
        m_clockTitle->setToolTip(tip);
        m_currentTime->setToolTip(tip);
    }
}

} // namespace kelmar
