// The playlist, ON AIR and BGM player pages: each saves its options as soon as a control changes.
#include "settingsdialog/settingsoptionpages.h"

#include "runtime/uilanguage.h"
#include "settingsdialog/playoutoptions.h"
#include "settingsdialog/settingspagekit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

namespace kelmar {

namespace {

// The role set here marks the label as a status line; setSettingsStatus later supplies both the
// text and whether it is an error.
QLabel* statusLine(QWidget* parent, const char* objectName)
{
    auto* label = namedWidget<QLabel>(parent, objectName);
    setSettingsRole(label, "status");
    label->setWordWrap(true);
    return label;
}

// The page frame with one card; returns the card's layout.
QVBoxLayout* pageWithCard(QWidget* page, const char* titleKey, const char* cardName, QLabel** title,
                          QLabel** description)
{
    QVBoxLayout* layout = buildSettingsPage(page, title, description);
    QVBoxLayout* card = nullptr;
    // createSettingsCard returns the card widget and passes its inner layout out through the last
    // argument. That layout is what callers fill, and its parentWidget() is the card. The stretch
    // added after it takes the spare height, so the card stays at the top.
    layout->addWidget(createSettingsCard(page, titleKey, cardName, 12, &card));
    layout->addStretch(1);
    return card;
}

// A null box counts as unticked, so the getters built on this return false when there is no
// control.
bool isChecked(const QCheckBox* check)
{
    return check && check->isChecked();
}

} // namespace

// The combo boxes get their item data here and their texts in retranslate. Saving goes by the
// data, so it does not depend on the language.
PlaylistSettingsPage::PlaylistSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* card =
        pageWithCard(this, "settings.category.playlist", "playlistSettingsCard", &titleLabel, &descriptionLabel);
    QWidget* cardWidget = card->parentWidget();
    editModeFieldLabel = namedWidget<QLabel>(cardWidget, "playlistEditModeFieldLabel");
    setSettingsRole(editModeFieldLabel, "fieldLabel");
    editModeCombo = namedWidget<QComboBox>(cardWidget, "playlistEditModeComboBox");
    // retranslate sets the texts by index, so the order here is fixed: item 0 is the button mode
    // and item 1 the selection mode.
    editModeCombo->addItem(QString(), 0);
    editModeCombo->addItem(QString(), 1);
    // The buddy link lets the label's mnemonic, if its text has one, move the focus to the combo
    // box.
    editModeFieldLabel->setBuddy(editModeCombo);
    autoSelectNextCheck = namedWidget<QCheckBox>(cardWidget, "playlistAutoSelectNextItemCheckBox");
    audioThumbnailFieldLabel = namedWidget<QLabel>(cardWidget, "playlistAudioThumbnailFieldLabel");
    setSettingsRole(audioThumbnailFieldLabel, "fieldLabel");
    audioThumbnailCombo = namedWidget<QComboBox>(cardWidget, "playlistAudioThumbnailComboBox");
    // The data is the preference itself: false stands for the waveform and true for the album art,
    // in the order retranslate expects.
    audioThumbnailCombo->addItem(QString(), false);
    audioThumbnailCombo->addItem(QString(), true);
    audioThumbnailFieldLabel->setBuddy(audioThumbnailCombo);
    statusLabel = statusLine(cardWidget, "playlistStatusLabel");
    for (QWidget* widget : std::initializer_list<QWidget*>{editModeFieldLabel, editModeCombo, autoSelectNextCheck,
                                                          audioThumbnailFieldLabel, audioThumbnailCombo, statusLabel})
        card->addWidget(widget);

    // The stored values go in before the connections are made, so opening the page does not save
    // them again.
    load(*openSettingsFile());
    connect(editModeCombo, &QComboBox::currentIndexChanged, this, &PlaylistSettingsPage::save);
    connect(autoSelectNextCheck, &QCheckBox::toggled, this, &PlaylistSettingsPage::save);
    connect(audioThumbnailCombo, &QComboBox::currentIndexChanged, this, &PlaylistSettingsPage::save);
}

PlaylistSettingsPage::~PlaylistSettingsPage() = default;

void PlaylistSettingsPage::load(QSettings& settings)
{
    {
        // The combo boxes need explicit blockers, as setCheckedQuietly serves just the check
        // boxes. Without them a reload that changes the selection would run save() with the
        // controls half loaded and could write a mix of old and new values.
        const QSignalBlocker editMode(editModeCombo);
        const QSignalBlocker thumbnail(audioThumbnailCombo);
        // The stored flag is turned into the integer item data: true selects the item holding 1,
        // false the one holding 0.
        selectItemByData(editModeCombo, readEditOpensOnSelection(settings) ? 1 : 0);
        selectItemByData(audioThumbnailCombo, readPreferAudioAlbumArt(settings));
    }
    setCheckedQuietly(autoSelectNextCheck, readAutoSelectNextItemAfterOnAir(settings));
}

// A failed save shows what the file holds again: the main controller applies these controls when
// the dialog closes, so an unsaved choice must not stay on them.
void PlaylistSettingsPage::save()
{
    // All three options are written together, whichever control changed, so the controls must hold
    // valid values for the whole page whenever this runs.
    const bool ok = writePlaylistOptions(*openSettingsFile(), editActivationMode(), autoSelectNextCheck->isChecked(),
                                         preferAudioAlbumArt());
    // The callback is where the stored values get loaded back; this method does not restore the
    // controls itself. It runs before the status is set, so the failure message is still what
    // shows if the handler touches the label.
    if (!ok && onSaveFailed)
        onSaveFailed();
    setSettingsStatus(statusLabel,
                      trId(ok ? "settings.playlist.saved_automatically" : "settings.playlist.save_failed"), !ok);
    // The callback runs after any successful save, even one caused by another option, so a
    // receiver may get a value it already has.
    if (ok && onAudioThumbnailPreferenceSaved)
        onAudioThumbnailPreferenceSaved(preferAudioAlbumArt());
}

void PlaylistSettingsPage::retranslate()
{
    titleLabel->setText(trId("settings.playlist.title"));
    descriptionLabel->setText(trId("settings.playlist.description"));
    editModeFieldLabel->setText(trId("settings.playlist.edit_mode.field"));
    editModeCombo->setAccessibleName(trId("settings.playlist.edit_mode.accessible"));
    // Changing an item's text leaves the current index alone, so currentIndexChanged is not
    // emitted and no save follows.
    editModeCombo->setItemText(0, trId("settings.playlist.edit_mode.button"));
    editModeCombo->setItemText(1, trId("settings.playlist.edit_mode.selection"));
    autoSelectNextCheck->setText(trId("settings.playlist.auto_select_next"));
    autoSelectNextCheck->setAccessibleDescription(trId("settings.playlist.auto_select_next.description"));
    audioThumbnailFieldLabel->setText(trId("settings.playlist.audio_thumbnail.field"));
    audioThumbnailCombo->setAccessibleName(trId("settings.playlist.audio_thumbnail.field"));
    audioThumbnailCombo->setAccessibleDescription(trId("settings.playlist.audio_thumbnail.description"));
    audioThumbnailCombo->setItemText(0, trId("settings.playlist.audio_thumbnail.waveform"));
    audioThumbnailCombo->setItemText(1, trId("settings.playlist.audio_thumbnail.album_art"));
    statusLabel->setAccessibleName(trId("settings.playlist.status_accessible"));
    // The label goes back to its normal text here, even before a first save, and a failure message
    // shown until then is replaced.
    setSettingsStatus(statusLabel, trId("settings.playlist.saved_automatically"), false);
}

QList<QWidget*> PlaylistSettingsPage::tabChain() const
{
    return {editModeCombo, autoSelectNextCheck, audioThumbnailCombo};
}

// The result is 0 or 1 whatever the item data holds. With nothing selected, currentData() is an
// invalid QVariant, toInt() gives 0 and the button mode is returned.
int PlaylistSettingsPage::editActivationMode() const
{
    return editModeCombo->currentData().toInt() == 1 ? 1 : 0;
}

// With nothing selected the invalid QVariant converts to false, which means the waveform.
bool PlaylistSettingsPage::preferAudioAlbumArt() const
{
    return audioThumbnailCombo->currentData().toBool();
}

bool PlaylistSettingsPage::autoSelectNextItemAfterOnAir() const { return isChecked(autoSelectNextCheck); }

OnAirSettingsPage::OnAirSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* card =
        pageWithCard(this, "settings.category.on_air", "onAirSettingsCard", &titleLabel, &descriptionLabel);
    QWidget* cardWidget = card->parentWidget();
    retakeCheck = namedWidget<QCheckBox>(cardWidget, "allowSameItemOnAirRetakeCheckBox");
    toggleModeCheck = namedWidget<QCheckBox>(cardWidget, "onAirToggleModeCheckBox");
    playbackRateCheck = namedWidget<QCheckBox>(cardWidget, "showPlaybackRateControlsCheckBox");
    disableFtbCheck = namedWidget<QCheckBox>(cardWidget, "disableFtbButtonCheckBox");
    statusLabel = statusLine(cardWidget, "onAirStatusLabel");
    for (QWidget* widget :
         std::initializer_list<QWidget*>{retakeCheck, toggleModeCheck, playbackRateCheck, disableFtbCheck, statusLabel})
        card->addWidget(widget);

    // Loading before the connections keeps the stored values from triggering the handlers below,
    // which would clear one box and save.
    load(*openSettingsFile());
    // Retake and toggle mode clear each other quietly, so one save writes both keys consistently.
    connect(retakeCheck, &QCheckBox::toggled, this, [this](bool checked) {
        // With toggle mode on, ticking retake first clears toggle mode and then saves once, with
        // retake true and toggle mode false. A normal setChecked would fire the other handler and
        // save twice. Unticking a box leaves the other as it is, so both can be off.
        if (checked)
            setCheckedQuietly(toggleModeCheck, false);
        save();
    });
    connect(toggleModeCheck, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked)
            setCheckedQuietly(retakeCheck, false);
        save();
    });
    connect(playbackRateCheck, &QCheckBox::toggled, this, &OnAirSettingsPage::save);
    connect(disableFtbCheck, &QCheckBox::toggled, this, &OnAirSettingsPage::save);
}

OnAirSettingsPage::~OnAirSettingsPage() = default;

// The quiet setters also skip the handlers that keep retake and toggle mode apart, so after a load
// the two boxes show exactly what the two read functions return.
void OnAirSettingsPage::load(QSettings& settings)
{
    setCheckedQuietly(toggleModeCheck, readOnAirToggleMode(settings));
    setCheckedQuietly(retakeCheck, readAllowSameItemRetake(settings));
    setCheckedQuietly(playbackRateCheck, readShowPlaybackRateControls(settings));
    setCheckedQuietly(disableFtbCheck, readDisableFtbButton(settings));
}

void OnAirSettingsPage::save()
{
    // The arguments do not follow the order on screen: retake, playback rate, FTB, then toggle
    // mode. All four are bool, so the compiler would not notice two of them being swapped.
    const bool ok = writeOnAirOptions(*openSettingsFile(), retakeCheck->isChecked(), playbackRateCheck->isChecked(),
                                      disableFtbCheck->isChecked(), toggleModeCheck->isChecked());
    // As on the playlist page, the handler runs before the status is written, so the failure
    // message is the last thing set.
    if (!ok && onSaveFailed)
        onSaveFailed();
    setSettingsStatus(statusLabel, trId(ok ? "settings.on_air.saved_automatically" : "settings.on_air.save_failed"),
                      !ok);
}

void OnAirSettingsPage::retranslate()
{
    titleLabel->setText(trId("settings.on_air.title"));
    descriptionLabel->setText(trId("settings.on_air.description"));
    retakeCheck->setText(trId("settings.on_air.allow_same_item_retake"));
    retakeCheck->setAccessibleDescription(trId("settings.on_air.allow_same_item_retake.description"));
    toggleModeCheck->setText(trId("settings.on_air.toggle_mode"));
    playbackRateCheck->setText(trId("settings.on_air.show_playback_rate_controls"));
    playbackRateCheck->setAccessibleDescription(trId("settings.on_air.show_playback_rate_controls.description"));
    disableFtbCheck->setText(trId("settings.on_air.disable_ftb_button"));
    disableFtbCheck->setAccessibleDescription(trId("settings.on_air.disable_ftb_button.description"));
    statusLabel->setAccessibleName(trId("settings.on_air.status_accessible"));
    // A retranslation puts the normal text back, also over an earlier failure message.
    setSettingsStatus(statusLabel, trId("settings.on_air.saved_automatically"), false);
}

QList<QWidget*> OnAirSettingsPage::tabChain() const
{
    return {retakeCheck, toggleModeCheck, playbackRateCheck, disableFtbCheck};
}

// These getters read the boxes, so after a failed save they return the stored values only once the
// handler has loaded the page again.
bool OnAirSettingsPage::allowSameItemRetake() const { return isChecked(retakeCheck); }
bool OnAirSettingsPage::onAirToggleMode() const { return isChecked(toggleModeCheck); }
bool OnAirSettingsPage::showPlaybackRateControls() const { return isChecked(playbackRateCheck); }
bool OnAirSettingsPage::disableFtbButton() const { return isChecked(disableFtbCheck); }

BgmPlayerSettingsPage::BgmPlayerSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* card =
        pageWithCard(this, "settings.category.bgm_player", "bgmPlayerSettingsCard", &titleLabel, &descriptionLabel);
    QWidget* cardWidget = card->parentWidget();
    bgmCheck = namedWidget<QCheckBox>(cardWidget, "showBgmPlayerControlsCheckBox");
    statusLabel = statusLine(cardWidget, "bgmPlayerStatusLabel");
    card->addWidget(bgmCheck);
    card->addWidget(statusLabel);

    // The box is filled before it is connected, so construction does not save.
    load(*openSettingsFile());
    connect(bgmCheck, &QCheckBox::toggled, this, &BgmPlayerSettingsPage::save);
}

BgmPlayerSettingsPage::~BgmPlayerSettingsPage() = default;

void BgmPlayerSettingsPage::load(QSettings& settings)
{
    setCheckedQuietly(bgmCheck, readShowBgmPlayerControls(settings));
}

void BgmPlayerSettingsPage::save()
{
    // The settings file is opened for this one write and closed at the end of the statement, since
    // the temporary pointer owns it.
    const bool ok = writeBgmPlayerOptions(*openSettingsFile(), bgmCheck->isChecked());
    if (!ok && onSaveFailed)
        onSaveFailed();
    setSettingsStatus(statusLabel,
                      trId(ok ? "settings.bgm_player.saved_automatically" : "settings.bgm_player.save_failed"), !ok);
    // This runs only on success, when the failure handler has not been called, so the box still
    // holds the value just written.
    if (ok && onShowBgmPlayerControlsSaved)
        onShowBgmPlayerControlsSaved(bgmCheck->isChecked());
}

void BgmPlayerSettingsPage::retranslate()
{
    titleLabel->setText(trId("settings.bgm_player.title"));
    descriptionLabel->setText(trId("settings.bgm_player.description"));
    bgmCheck->setText(trId("settings.bgm_player.show"));
    bgmCheck->setAccessibleDescription(trId("settings.bgm_player.show.description"));
    statusLabel->setAccessibleName(trId("settings.bgm_player.status_accessible"));
    // The normal text is set here whatever the last save returned.
    setSettingsStatus(statusLabel, trId("settings.bgm_player.saved_automatically"), false);
}

QList<QWidget*> BgmPlayerSettingsPage::tabChain() const
{
    return {bgmCheck};
}

bool BgmPlayerSettingsPage::showBgmPlayerControls() const { return isChecked(bgmCheck); }

} // namespace kelmar
