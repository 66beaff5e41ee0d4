// Reload from the settings file and retranslation: fixed sequences over every page; and what the
// dialog's callers ask of single pages.
#include "settingsdialog/controllersettingsdialog_p.h"

#include "runtime/uilanguage.h"
#include "settingsdialog/addonmanagementpage.h"
#include "settingsdialog/decklinksettingspage.h"
#include "settingsdialog/filemanagementsettingspage.h"
#include "settingsdialog/midicontrolsettingspage.h"
#include "settingsdialog/networkvideosettingspage.h"
#include "settingsdialog/operatormonitorsettingspage.h"
#include "settingsdialog/settingsappearancepages.h"
#include "settingsdialog/settingsaudiooutputpage.h"
#include "settingsdialog/settingsgeneralpages.h"
#include "settingsdialog/settingsoptionpages.h"
#include "settingsdialog/settingspagekit.h"
#include "settingsdialog/settingsshortcutspage.h"
#include "settingsdialog/settingssnapshot.h"
#include "settingsdialog/settingsswitcherpages.h"
#include "settingsdialog/settingsuvcaudiopage.h"
#include "settingsdialog/settingsvideooutputpage.h"
#include "settingsdialog/testpatternsettingspage.h"

#include <QFontComboBox>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>

namespace kelmar {

// The pages load in two stages. The first group runs with signals still live, apart from the clock
// font box, and the second runs with every object below the dialog blocked. Retranslation comes
// last, so its texts go onto controls that already show the stored values.
void ControllerSettingsDialog::reloadFromSettings()
{
    d->fileManagementPage->load();
    d->addonPage->refreshStatus();
    // This blocker lasts until the method returns, so the clock font box stays quiet through the
    // first stage and through retranslateUi as well, where the wider block below no longer
    // applies.
    const QSignalBlocker clockFont(d->timeLanguagePage->clockFontBox());
    d->audioOutputPage->reloadOptions();
    applyScaledStyleSheet(d->appearancePage->reloadTextSize());

    // The network video, DeckLink and MIDI pages may be null, so each use needs its own check. The
    // other pages are used unconditionally.
    if (d->networkVideoPage)
        d->networkVideoPage->load();
    if (d->deckLinkPage)
        d->deckLinkPage->load();
    d->operatorMonitorPage->load();
    d->testPatternPage->load();
    d->timeLanguagePage->loadTimeSettings();
    d->shortcutsPage->load();
    if (d->midiPage)
        d->midiPage->load();

    // A reload never saves: every object below the dialog stays quiet while the controls are set.
    QList<QPair<QObject*, bool>> blocked;
    // findChildren searches recursively but leaves out the dialog itself, so the dialog can still
    // emit. The list holds plain pointers, so nothing called before the restore loop may delete a
    // listed object.
    const QList<QObject*> descendants = findChildren<QObject*>();
    // blockSignals returns the earlier state, which is kept with each object for the restore loop.
    for (QObject* object : descendants)
        blocked.append({object, object->blockSignals(true)});

    d->appearancePage->showCurrentSkin();
    d->updatesPage->load();
    d->timeLanguagePage->showCurrentLanguage();
    loadOptionPages();
    d->virtualCameraPage->load();
    d->audioOutputPage->reloadFallback();
    d->switcherPages->reload();
    d->audioOutputPage->reloadSettings();

    // Each object gets back its own earlier state, not simply false. The clock font box was
    // already blocked when the list was made, so it is put back to blocked and is freed only when
    // its QSignalBlocker ends.
    for (const auto& [object, wasBlocked] : blocked)
        object->blockSignals(wasBlocked);

    retranslateUi();
}

void ControllerSettingsDialog::retranslateUi()
{
    for (int row = 0; row < d->navigationList->count(); ++row) {
        // Each row carries its text id under UserRole + 2, apart from the page key under UserRole.
        // The temporary Latin-1 array lives until the end of the full statement, so the pointer
        // stays valid during trId.
        QListWidgetItem* item = d->navigationList->item(row);
        item->setText(trId(item->data(Qt::UserRole + 2).toString().toLatin1().constData()));
    }
    // This follows the loop so that the pane is fitted to row texts already in the new language.
    settings_dialog_detail::fitNavigationPane(d->navigationPane, d->navigationList);
    if (d->networkVideoPage)
        d->networkVideoPage->retranslate();
    if (d->deckLinkPage)
        d->deckLinkPage->retranslate();
    d->addonPage->retranslate();
    d->virtualCameraPage->retranslate();
    d->operatorMonitorPage->retranslate();
    retranslateSettingsGroupTitles(this);
    d->timeLanguagePage->retranslate();
    d->testPatternPage->retranslateUi();
    d->shortcutsPage->retranslate();
    d->videoOutputPage->retranslate();
    d->saveResetPage->retranslate();
    d->updatesPage->retranslate();

    setWindowTitle(trId("settings.title"));
    d->navigationTitle->setText(trId("settings.title"));
    d->navigationList->setAccessibleName(trId("settings.categories.accessible"));

    d->audioOutputPage->retranslate();
    d->appearancePage->retranslate();
    d->playlistPage->retranslate();
    d->onAirPage->retranslate();
    d->bgmPlayerPage->retranslate();
    d->uvcAudioPage->retranslate();
    d->switcherPages->retranslate();
    d->timeLanguagePage->retranslateLanguage();
    d->closeButton->setText(trId("common.close"));
    // Because reloadFromSettings ends in this method, a reload rebuilds the mappings too, after
    // the page's own texts have been set.
    d->uvcAudioPage->rebuildMappings();
}

// A reset is the application of an empty snapshot. If that fails, the method returns before the
// signal and the reload, so the pages keep what they show and just the status text changes.
void ControllerSettingsDialog::resetSettings()
{
    // The blocker inside reloadFromSettings restores the state it found, which is blocked, so the
    // clock font box stays quiet until this method returns.
    const QSignalBlocker clockFont(d->timeLanguagePage->clockFontBox());
    if (!applySettingsSnapshot(*openSettingsFile(), QJsonObject())) {
        setManagementStatusText(trId("settings.manage.failed"));
        return;
    }
    // Directly connected slots run here, before the pages reload: they find the new values in the
    // file while the controls still show the old ones.
    emit settingsReplaced();
    reloadFromSettings();
    setManagementStatusText(trId("settings.reset.succeeded"));
}

void ControllerSettingsDialog::setManagementStatusText(const QString& text)
{
    d->saveResetPage->setStatusText(text);
}

QWidget* ControllerSettingsDialog::videoOutputPage() const
{
    return d->videoOutputPage;
}

void ControllerSettingsDialog::setVideoOutputControls(QWidget* controls)
{
    d->videoOutputPage->setControls(controls);
}

// The row is found by its page key, so the navigation order can change freely. If no row has the
// key, the current row stays, but the focus request is still made.
void ControllerSettingsDialog::showAudioOutputPage()
{
    for (int row = 0; row < d->navigationList->count(); ++row) {
        if (d->navigationList->item(row)->data(Qt::UserRole).toString() == QLatin1String("audio_output")) {
            d->navigationList->setCurrentRow(row);
            break;
        }
    }
    d->audioOutputPage->focusProgramDevice();
}

void ControllerSettingsDialog::setProgramOutputStatus(const QString& deviceId, const QString& stateTextId)
{
    d->audioOutputPage->setProgramOutputStatus(deviceId, stateTextId);
}

void ControllerSettingsDialog::reloadAudioOutputSettings()
{
    d->audioOutputPage->reloadSettings();
}

void ControllerSettingsDialog::setTimeSyncStatus(bool syncing, const QString& text)
{
    d->timeLanguagePage->setTimeSyncStatus(syncing, text);
}

// These getters return what the controls show at the moment and do not read the settings file.
int ControllerSettingsDialog::editActivationMode() const { return d->playlistPage->editActivationMode(); }
bool ControllerSettingsDialog::preferAudioAlbumArt() const { return d->playlistPage->preferAudioAlbumArt(); }
bool ControllerSettingsDialog::autoSelectNextItemAfterOnAir() const
{
    return d->playlistPage->autoSelectNextItemAfterOnAir();
}
bool ControllerSettingsDialog::allowSameItemRetake() const { return d->onAirPage->allowSameItemRetake(); }
bool ControllerSettingsDialog::onAirToggleMode() const { return d->onAirPage->onAirToggleMode(); }
bool ControllerSettingsDialog::showPlaybackRateControls() const { return d->onAirPage->showPlaybackRateControls(); }
bool ControllerSettingsDialog::disableFtbButton() const { return d->onAirPage->disableFtbButton(); }
bool ControllerSettingsDialog::showBgmPlayerControls() const { return d->bgmPlayerPage->showBgmPlayerControls(); }

kelmar::SwitcherControlSettings ControllerSettingsDialog::switcherControlSettings() const
{
    return d->switcherPages->settings();
}

} // namespace kelmar
