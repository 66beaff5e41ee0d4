// The playlist, ON AIR and BGM player pages: each saves its options as soon as a control changes.
#include "settingsdialog/controllersettingsdialog_p.h"

#include "runtime/uilanguage.h"
#include "settingsdialog/playoutoptions.h"
#include "settingsdialog/settingspagekit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace kelmar;
using namespace kelmar::settings_dialog_detail;

namespace {

QLabel* statusLine(QWidget* parent, const char* objectName)
{
    auto* label = namedWidget<QLabel>(parent, objectName);
    setSettingsRole(label, "status");
    label->setWordWrap(true);
    return label;
}

} // namespace

void ControllerSettingsDialog::buildOptionPages()
{
    QVBoxLayout* layout = nullptr;
    QVBoxLayout* card = nullptr;

    QWidget* playlist =
        createSettingsPage(d->pageStack, {}, {}, &d->playlistTitle, &d->playlistDescription, &layout);
    layout->addWidget(createSettingsCard(playlist, "settings.category.playlist", "playlistSettingsCard", 12, &card));
    layout->addStretch(1);
    QWidget* cardWidget = card->parentWidget();
    d->editModeFieldLabel = namedWidget<QLabel>(cardWidget, "playlistEditModeFieldLabel");
    setSettingsRole(d->editModeFieldLabel, "fieldLabel");
    d->editModeCombo = namedWidget<QComboBox>(cardWidget, "playlistEditModeComboBox");
    d->editModeCombo->addItem(QString(), 0);
    d->editModeCombo->addItem(QString(), 1);
    d->editModeFieldLabel->setBuddy(d->editModeCombo);
    d->autoSelectNextCheck = namedWidget<QCheckBox>(cardWidget, "playlistAutoSelectNextItemCheckBox");
    d->audioThumbnailFieldLabel = namedWidget<QLabel>(cardWidget, "playlistAudioThumbnailFieldLabel");
    setSettingsRole(d->audioThumbnailFieldLabel, "fieldLabel");
    d->audioThumbnailCombo = namedWidget<QComboBox>(cardWidget, "playlistAudioThumbnailComboBox");
    d->audioThumbnailCombo->addItem(QString(), false);
    d->audioThumbnailCombo->addItem(QString(), true);
    d->audioThumbnailFieldLabel->setBuddy(d->audioThumbnailCombo);
    d->playlistStatus = statusLine(cardWidget, "playlistStatusLabel");
    for (QWidget* widget : std::initializer_list<QWidget*>{d->editModeFieldLabel, d->editModeCombo,
                                                          d->autoSelectNextCheck, d->audioThumbnailFieldLabel,
                                                          d->audioThumbnailCombo, d->playlistStatus})
        card->addWidget(widget);
    d->stackPages.insert("playlist", playlist);

    QWidget* onAir = createSettingsPage(d->pageStack, {}, {}, &d->onAirTitle, &d->onAirDescription, &layout);
    layout->addWidget(createSettingsCard(onAir, "settings.category.on_air", "onAirSettingsCard", 12, &card));
    layout->addStretch(1);
    cardWidget = card->parentWidget();
    d->retakeCheck = namedWidget<QCheckBox>(cardWidget, "allowSameItemOnAirRetakeCheckBox");
    d->toggleModeCheck = namedWidget<QCheckBox>(cardWidget, "onAirToggleModeCheckBox");
    d->playbackRateCheck = namedWidget<QCheckBox>(cardWidget, "showPlaybackRateControlsCheckBox");
    d->disableFtbCheck = namedWidget<QCheckBox>(cardWidget, "disableFtbButtonCheckBox");
    d->onAirStatus = statusLine(cardWidget, "onAirStatusLabel");
    for (QWidget* widget : std::initializer_list<QWidget*>{d->retakeCheck, d->toggleModeCheck, d->playbackRateCheck,
                                                          d->disableFtbCheck, d->onAirStatus})
        card->addWidget(widget);
    d->stackPages.insert("on_air", onAir);

    QWidget* bgm = createSettingsPage(d->pageStack, {}, {}, &d->bgmTitle, &d->bgmDescription, &layout);
    layout->addWidget(createSettingsCard(bgm, "settings.category.bgm_player", "bgmPlayerSettingsCard", 12, &card));
    layout->addStretch(1);
    cardWidget = card->parentWidget();
    d->bgmCheck = namedWidget<QCheckBox>(cardWidget, "showBgmPlayerControlsCheckBox");
    d->bgmStatus = statusLine(cardWidget, "bgmPlayerStatusLabel");
    card->addWidget(d->bgmCheck);
    card->addWidget(d->bgmStatus);
    d->stackPages.insert("bgm_player", bgm);

    loadOptionPages();
}

void ControllerSettingsDialog::connectOptionPages()
{
    connect(d->editModeCombo, &QComboBox::currentIndexChanged, this, &ControllerSettingsDialog::savePlaylistSettings);
    connect(d->autoSelectNextCheck, &QCheckBox::toggled, this, &ControllerSettingsDialog::savePlaylistSettings);
    connect(d->audioThumbnailCombo, &QComboBox::currentIndexChanged, this,
            &ControllerSettingsDialog::savePlaylistSettings);
    // Retake and toggle mode clear each other quietly, so one save writes both keys consistently.
    connect(d->retakeCheck, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked)
            setCheckedQuietly(d->toggleModeCheck, false);
        saveOnAirSettings();
    });
    connect(d->toggleModeCheck, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked)
            setCheckedQuietly(d->retakeCheck, false);
        saveOnAirSettings();
    });
    connect(d->playbackRateCheck, &QCheckBox::toggled, this, &ControllerSettingsDialog::saveOnAirSettings);
    connect(d->disableFtbCheck, &QCheckBox::toggled, this, &ControllerSettingsDialog::saveOnAirSettings);
    connect(d->bgmCheck, &QCheckBox::toggled, this, &ControllerSettingsDialog::saveBgmPlayerSettings);
}

void ControllerSettingsDialog::loadOptionPages()
{
    const std::unique_ptr<QSettings> settings = openSettingsFile();
    {
        const QSignalBlocker editMode(d->editModeCombo);
        const QSignalBlocker thumbnail(d->audioThumbnailCombo);
        selectItemByData(d->editModeCombo, readEditOpensOnSelection(*settings) ? 1 : 0);
        selectItemByData(d->audioThumbnailCombo, readPreferAudioAlbumArt(*settings));
    }
    setCheckedQuietly(d->autoSelectNextCheck, readAutoSelectNextItemAfterOnAir(*settings));
    setCheckedQuietly(d->toggleModeCheck, readOnAirToggleMode(*settings));
    setCheckedQuietly(d->retakeCheck, readAllowSameItemRetake(*settings));
    setCheckedQuietly(d->playbackRateCheck, readShowPlaybackRateControls(*settings));
    setCheckedQuietly(d->disableFtbCheck, readDisableFtbButton(*settings));
    setCheckedQuietly(d->bgmCheck, readShowBgmPlayerControls(*settings));
}

// A failed save shows what the file holds again: the main controller applies these controls when
// the dialog closes, so an unsaved choice must not stay on them.
void ControllerSettingsDialog::savePlaylistSettings()
{
    const bool ok = writePlaylistOptions(*openSettingsFile(), editActivationMode(), d->autoSelectNextCheck->isChecked(),
                                         preferAudioAlbumArt());
    if (!ok)
        loadOptionPages();
    setSettingsStatus(d->playlistStatus,
                      trId(ok ? "settings.playlist.saved_automatically" : "settings.playlist.save_failed"), !ok);
    if (ok)
        emit audioThumbnailPreferenceChanged(preferAudioAlbumArt());
}

void ControllerSettingsDialog::saveOnAirSettings()
{
    const bool ok = writeOnAirOptions(*openSettingsFile(), d->retakeCheck->isChecked(),
                                      d->playbackRateCheck->isChecked(), d->disableFtbCheck->isChecked(),
                                      d->toggleModeCheck->isChecked());
    if (!ok)
        loadOptionPages();
    setSettingsStatus(d->onAirStatus, trId(ok ? "settings.on_air.saved_automatically" : "settings.on_air.save_failed"),
                      !ok);
}

void ControllerSettingsDialog::saveBgmPlayerSettings()
{
    const bool ok = writeBgmPlayerOptions(*openSettingsFile(), d->bgmCheck->isChecked());
    if (!ok)
        loadOptionPages();
    setSettingsStatus(d->bgmStatus,
                      trId(ok ? "settings.bgm_player.saved_automatically" : "settings.bgm_player.save_failed"), !ok);
    if (ok)
        emit showBgmPlayerControlsChanged(d->bgmCheck->isChecked());
}

void ControllerSettingsDialog::retranslateOptionPages()
{
    d->playlistTitle->setText(trId("settings.playlist.title"));
    d->playlistDescription->setText(trId("settings.playlist.description"));
    d->editModeFieldLabel->setText(trId("settings.playlist.edit_mode.field"));
    d->editModeCombo->setAccessibleName(trId("settings.playlist.edit_mode.accessible"));
    d->editModeCombo->setItemText(0, trId("settings.playlist.edit_mode.button"));
    d->editModeCombo->setItemText(1, trId("settings.playlist.edit_mode.selection"));
    d->autoSelectNextCheck->setText(trId("settings.playlist.auto_select_next"));
    d->autoSelectNextCheck->setAccessibleDescription(trId("settings.playlist.auto_select_next.description"));
    d->audioThumbnailFieldLabel->setText(trId("settings.playlist.audio_thumbnail.field"));
    d->audioThumbnailCombo->setAccessibleName(trId("settings.playlist.audio_thumbnail.field"));
    d->audioThumbnailCombo->setAccessibleDescription(trId("settings.playlist.audio_thumbnail.description"));
    d->audioThumbnailCombo->setItemText(0, trId("settings.playlist.audio_thumbnail.waveform"));
    d->audioThumbnailCombo->setItemText(1, trId("settings.playlist.audio_thumbnail.album_art"));
    d->playlistStatus->setAccessibleName(trId("settings.playlist.status_accessible"));
    setSettingsStatus(d->playlistStatus, trId("settings.playlist.saved_automatically"), false);

    d->onAirTitle->setText(trId("settings.on_air.title"));
    d->onAirDescription->setText(trId("settings.on_air.description"));
    d->retakeCheck->setText(trId("settings.on_air.allow_same_item_retake"));
    d->retakeCheck->setAccessibleDescription(trId("settings.on_air.allow_same_item_retake.description"));
    d->toggleModeCheck->setText(trId("settings.on_air.toggle_mode"));
    d->playbackRateCheck->setText(trId("settings.on_air.show_playback_rate_controls"));
    d->playbackRateCheck->setAccessibleDescription(trId("settings.on_air.show_playback_rate_controls.description"));
    d->disableFtbCheck->setText(trId("settings.on_air.disable_ftb_button"));
    d->disableFtbCheck->setAccessibleDescription(trId("settings.on_air.disable_ftb_button.description"));
    d->onAirStatus->setAccessibleName(trId("settings.on_air.status_accessible"));
    setSettingsStatus(d->onAirStatus, trId("settings.on_air.saved_automatically"), false);

    d->bgmTitle->setText(trId("settings.bgm_player.title"));
    d->bgmDescription->setText(trId("settings.bgm_player.description"));
    d->bgmCheck->setText(trId("settings.bgm_player.show"));
    d->bgmCheck->setAccessibleDescription(trId("settings.bgm_player.show.description"));
    d->bgmStatus->setAccessibleName(trId("settings.bgm_player.status_accessible"));
    setSettingsStatus(d->bgmStatus, trId("settings.bgm_player.saved_automatically"), false);
}

int ControllerSettingsDialog::editActivationMode() const
{
    return d->editModeCombo && d->editModeCombo->currentData().toInt() == 1 ? 1 : 0;
}

bool ControllerSettingsDialog::preferAudioAlbumArt() const
{
    return d->audioThumbnailCombo && d->audioThumbnailCombo->currentData().toBool();
}

namespace {
bool isChecked(const QCheckBox* check)
{
    return check && check->isChecked();
}
} // namespace

bool ControllerSettingsDialog::autoSelectNextItemAfterOnAir() const { return isChecked(d->autoSelectNextCheck); }
bool ControllerSettingsDialog::allowSameItemRetake() const { return isChecked(d->retakeCheck); }
bool ControllerSettingsDialog::onAirToggleMode() const { return isChecked(d->toggleModeCheck); }
bool ControllerSettingsDialog::showPlaybackRateControls() const { return isChecked(d->playbackRateCheck); }
bool ControllerSettingsDialog::disableFtbButton() const { return isChecked(d->disableFtbCheck); }
bool ControllerSettingsDialog::showBgmPlayerControls() const { return isChecked(d->bgmCheck); }
