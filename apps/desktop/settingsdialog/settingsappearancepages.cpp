// The appearance page (skin and text size) and the language and time page.
#include "settingsdialog/settingsappearancepages.h"

#include "runtime/settingskeys.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "services/clocksettings.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "settingsdialog/settingspagekit.h"

#include <QApplication>
#include <QComboBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace kelmar {

namespace {

// The slider must rest this long before its value is saved, so several quick key steps end in one
// write.
constexpr int kTextSizeCommitMs = 150;
// Marks the extra time zone item that keeps a stored zone the system does not list.
constexpr int kUnavailableZoneRole = Qt::UserRole + 1;

QLabel* roleLabel(QWidget* parent, const char* role)
{
    auto* label = new QLabel(parent);
    setSettingsRole(label, role);
    // Field labels stay on one line; descriptions and status texts can be long and wrap.
    if (std::strcmp(role, "fieldLabel") != 0)
        label->setWordWrap(true);
    return label;
}

// Finds the extra zone item by its mark, because its row and text say nothing certain about it.
// Items without the mark give an invalid variant, which reads as false. The result is -1 when the
// stored zone is a listed one.
int unavailableZoneIndex(const QComboBox* combo)
{
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i, kUnavailableZoneRole).toBool())
            return i;
    }
    return -1;
}

QString unavailableZoneText(const QString& id)
{
    return fillPlaceholders(trId("settings.time.unavailable_zone"), {id});
}

} // namespace

// Skins with a known key get a translated name; any other skin shows the display name it carries.
// The text depends on the current language, so retranslate asks for it again for each item.
QString controllerSkinDisplayName(const kelmar::ControllerSkin& skin)
{
    if (skin.key == QLatin1String("hardware"))
        return trId("settings.appearance.skin.hardware");
    if (skin.key == QLatin1String("material-dark"))
        return trId("settings.appearance.skin.material_dark");
    if (skin.key == QLatin1String("kelmar-clasic"))
        return trId("settings.appearance.skin.kelmar_clasic");
    return skin.displayName;
}

// Builds both cards and sets the stored values before any signal is connected, so filling the page
// saves nothing. Most texts stay empty until retranslate runs.
AppearanceSettingsPage::AppearanceSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = buildSettingsPage(this, &titleLabel, &descriptionLabel);
    QVBoxLayout* card = nullptr;
    QWidget* appearance = this;
    layout->addWidget(
        createSettingsCard(appearance, "settings.category.appearance", "appearanceSettingsCard", 10, &card));
    QWidget* cardWidget = card->parentWidget();
    skinFieldLabel = namedWidget<QLabel>(cardWidget, "skinFieldLabel");
    setSettingsRole(skinFieldLabel, "fieldLabel");
    card->addWidget(skinFieldLabel);
    auto* skinRow = new QHBoxLayout;
    skinRow->setContentsMargins(0, 0, 0, 0);
    skinRow->setSpacing(scaledPixels(10));
    skinCombo = namedWidget<QComboBox>(cardWidget, "controllerSkinComboBox");
    // The key goes in as item data; applySkin and retranslate work from it, so the visible name
    // can change freely.
    for (const ControllerSkin& skin : controllerSkins())
        skinCombo->addItem(controllerSkinDisplayName(skin), skin.key);
    selectItemByData(skinCombo, currentControllerSkinKey());
    skinFieldLabel->setBuddy(skinCombo);
    applySkinButton = namedWidget<QPushButton>(cardWidget, "applySkinButton");
    setSettingsRole(applySkinButton, "primaryButton");
    skinRow->addWidget(skinCombo, 1);
    skinRow->addWidget(applySkinButton);
    card->addLayout(skinRow);
    skinStatus = namedWidget<QLabel>(cardWidget, "appliedSkinLabel");
    setSettingsRole(skinStatus, "status");
    card->addWidget(skinStatus);

    // This call points card at the second card's layout, so cardWidget has to be fetched again
    // before more widgets are made.
    layout->addWidget(
        createSettingsCard(appearance, "settings.category.accessibility", "accessibilitySettingsCard", 10, &card));
    cardWidget = card->parentWidget();
    accessibilityDescription = roleLabel(cardWidget, "description");
    textSizeLabel = roleLabel(cardWidget, "fieldLabel");
    textSizePreview = namedWidget<QLabel>(cardWidget, "uiTextSizePreview");
    setSettingsRole(textSizePreview, "preview");
    textSizePreview->setWordWrap(true);
    textSizePreview->setMinimumHeight(scaledPixels(90));
    textSizeSlider = new QSlider(Qt::Horizontal, cardWidget);
    textSizeSlider->setObjectName(QStringLiteral("uiTextSizeSlider"));
    // The three positions match the small, medium and large labels below and the 0 to 2 clamp in
    // reloadTextSize.
    textSizeSlider->setRange(0, 2);
    textSizeSlider->setSingleStep(1);
    textSizeSlider->setPageStep(1);
    textSizeSlider->setTickInterval(1);
    textSizeSlider->setTickPosition(QSlider::TicksBelow);
    textSizeSlider->setValue(textSizeLevel());
    textSizeLabel->setBuddy(textSizeSlider);
    // The element type is spelled out because a list of label and slider pointers has no common
    // type to deduce.
    for (QWidget* widget : std::initializer_list<QWidget*>{accessibilityDescription, textSizeLabel,
                                                          textSizePreview, textSizeSlider})
        card->addWidget(widget);
    auto* steps = new QHBoxLayout;
    textSizeSmall = new QLabel(cardWidget);
    textSizeMedium = new QLabel(cardWidget);
    textSizeMedium->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    textSizeLarge = new QLabel(cardWidget);
    textSizeLarge->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Equal stretch with left, centre and right alignment puts the three labels under the start,
    // middle and end of the slider.
    steps->addWidget(textSizeSmall, 1);
    steps->addWidget(textSizeMedium, 1);
    steps->addWidget(textSizeLarge, 1);
    card->addLayout(steps);
    accessibilityStatus = roleLabel(cardWidget, "status");
    accessibilityStatus->setObjectName(QStringLiteral("accessibilityStatusLabel"));
    card->addWidget(accessibilityStatus);
    layout->addStretch(1);

    textSizeCommitTimer = new QTimer(this);
    textSizeCommitTimer->setObjectName(QStringLiteral("textSizeCommitTimer"));
    textSizeCommitTimer->setSingleShot(true);
    textSizeCommitTimer->setInterval(kTextSizeCommitMs);

    connect(applySkinButton, &QPushButton::clicked, this, &AppearanceSettingsPage::applySkin);
    QTimer* commit = textSizeCommitTimer;
    QSlider* slider = textSizeSlider;
    // Taking hold of the handle cancels a save still waiting from an earlier step, so nothing is
    // committed during the drag.
    connect(slider, &QSlider::sliderPressed, commit, &QTimer::stop);
    // Handles key, wheel and click steps as well as drags. Each change restarts the wait, but
    // while the handle is held the timer stays stopped. Dragging from 0 to 2 changes the value
    // twice without a start; the release then starts the timer, and 150 ms later level 2 is saved
    // once.
    connect(slider, &QSlider::valueChanged, this, [commit, slider] {
        commit->stop();
        if (!slider->isSliderDown())
            commit->start();
    });
    // QTimer::start is overloaded, so the form without arguments is chosen here; it uses the
    // interval set above.
    connect(slider, &QSlider::sliderReleased, commit, qOverload<>(&QTimer::start));
    connect(commit, &QTimer::timeout, this, &AppearanceSettingsPage::commitTextSize);
}

AppearanceSettingsPage::~AppearanceSettingsPage() = default;

// Puts the stored level on the slider and returns it, leaving it to the caller to scale the user
// interface. Out-of-range values are pulled in: 7 becomes 2 and -1 becomes 0.
int AppearanceSettingsPage::reloadTextSize()
{
    // A save still waiting would otherwise fire after the reload.
    textSizeCommitTimer->stop();
    const int level =
        std::clamp(openSettingsFile()->value(QLatin1String(SettingsKey::TextSize), 0).toInt(), 0, 2);
    // Without the blocker, valueChanged would start the commit timer for a value that came from
    // the file.
    const QSignalBlocker blocker(textSizeSlider);
    textSizeSlider->setValue(level);
    return level;
}

void AppearanceSettingsPage::showCurrentSkin()
{
    // No blocker is needed: choosing a skin in the box has no effect until the apply button is
    // clicked.
    selectItemByData(skinCombo, currentControllerSkinKey());
}

QList<QWidget*> AppearanceSettingsPage::tabChain() const
{
    return {skinCombo, applySkinButton, textSizeSlider};
}

// Fills the choices and connects them last, so adding items does not trigger a save. The time
// controls do not hold the stored values yet: loadTimeSettings must run before the operator
// changes one, because saveTimeSettings writes all four values together. The language manager is
// not owned here and may be null.
TimeLanguageSettingsPage::TimeLanguageSettingsPage(UiLanguageManager* languageManager, QWidget* parent)
    : QWidget(parent)
    , languageManager(languageManager)
{
    QVBoxLayout* layout = buildSettingsPage(this, &titleLabel, &descriptionLabel);
    QVBoxLayout* card = nullptr;
    QWidget* timeLanguage = this;
    layout->addWidget(createSettingsCard(timeLanguage, "settings.category.language", "languageSettingsCard", 10, &card));
    QWidget* cardWidget = card->parentWidget();
    languageDescription = roleLabel(cardWidget, "description");
    languageFieldLabel = namedWidget<QLabel>(cardWidget, "languageFieldLabel");
    setSettingsRole(languageFieldLabel, "fieldLabel");
    languageCombo = namedWidget<QComboBox>(cardWidget, "languageComboBox");
    // Languages are listed under their native names, which is why retranslateLanguage leaves the
    // items alone.
    for (const UiLanguageInfo& language : UiLanguageManager::languages())
        languageCombo->addItem(language.nativeName, int(language.language));
    if (languageManager)
        selectItemByData(languageCombo, int(languageManager->language()));
    languageFieldLabel->setBuddy(languageCombo);
    languageStatus = roleLabel(cardWidget, "status");
    languageStatus->setObjectName(QStringLiteral("languageStatusLabel"));
    for (QWidget* widget : std::initializer_list<QWidget*>{languageDescription, languageFieldLabel,
                                                          languageCombo, languageStatus})
        card->addWidget(widget);

    layout->addWidget(createSettingsCard(timeLanguage, "settings.time.title", "timeSettingsCard", 10, &card));
    cardWidget = card->parentWidget();
    auto* form = new QFormLayout;
    timeZoneLabel = roleLabel(cardWidget, "fieldLabel");
    timeZoneCombo = namedWidget<QComboBox>(cardWidget, "timeZoneCombo");
    // Row 0 is the system time zone. It must stay first, since retranslate sets its text by row
    // number.
    timeZoneCombo->addItem(QString(), QString());
    const QList<QByteArray> zones = QTimeZone::availableTimeZoneIds();
    for (const QByteArray& zone : zones)
        timeZoneCombo->addItem(QString::fromUtf8(zone), QString::fromUtf8(zone));
    // The box takes its width from a minimum of 24 characters instead of from the longest zone
    // name.
    timeZoneCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    timeZoneCombo->setMinimumContentsLength(24);
    timeSyncButton = namedWidget<QPushButton>(cardWidget, "timeSyncButton");
    remainingLabel = roleLabel(cardWidget, "fieldLabel");
    remainingCombo = namedWidget<QComboBox>(cardWidget, "timeRemainingDefaultCombo");
    // The data tells whether the total is shown: row 0 is the item, row 1 the total.
    // loadTimeSettings and retranslate rely on this order.
    remainingCombo->addItem(QString(), false);
    remainingCombo->addItem(QString(), true);
    clockFontLabel = roleLabel(cardWidget, "fieldLabel");
    clockFontCombo = namedWidget<QFontComboBox>(cardWidget, "currentTimeFontCombo");
    clockSizeLabel = roleLabel(cardWidget, "fieldLabel");
    clockSizeSpin = namedWidget<QSpinBox>(cardWidget, "currentTimeFontSize");
    // The spin box also limits values set by code, so a 60 point font would show as 48.
    clockSizeSpin->setRange(8, 48);
    clockSizeSpin->setSuffix(QStringLiteral(" pt"));
    form->addRow(timeZoneLabel, timeZoneCombo);
    form->addRow(QString(), timeSyncButton);
    form->addRow(remainingLabel, remainingCombo);
    form->addRow(clockFontLabel, clockFontCombo);
    form->addRow(clockSizeLabel, clockSizeSpin);
    card->addLayout(form);
    timeStatus = roleLabel(cardWidget, "status");
    timeStatus->setObjectName(QStringLiteral("timeStatusLabel"));
    card->addWidget(timeStatus);
    layout->addStretch(0);

    connect(languageCombo, &QComboBox::currentIndexChanged, this, &TimeLanguageSettingsPage::applyLanguage);
    connect(timeZoneCombo, &QComboBox::currentIndexChanged, this, &TimeLanguageSettingsPage::saveTimeSettings);
    connect(remainingCombo, &QComboBox::currentIndexChanged, this, &TimeLanguageSettingsPage::saveTimeSettings);
    connect(clockFontCombo, &QFontComboBox::currentFontChanged, this, &TimeLanguageSettingsPage::saveTimeSettings);
    connect(clockSizeSpin, &QSpinBox::valueChanged, this, &TimeLanguageSettingsPage::saveTimeSettings);
    connect(timeSyncButton, &QPushButton::clicked, this, [this] {
        if (onTimeSynchronizationRequested)
            onTimeSynchronizationRequested();
    });
}

TimeLanguageSettingsPage::~TimeLanguageSettingsPage() = default;

// Should the selection change raise applyLanguage, that finds the language already in use and
// returns.
void TimeLanguageSettingsPage::showCurrentLanguage()
{
    if (languageManager)
        selectItemByData(languageCombo, int(languageManager->language()));
}

QFontComboBox* TimeLanguageSettingsPage::clockFontBox() const
{
    return clockFontCombo;
}

QList<QWidget*> TimeLanguageSettingsPage::tabChain() const
{
    // The tab order differs from the layout: the time controls come first and the language box
    // last, although its card is on top.
    return {timeZoneCombo, timeSyncButton, remainingCombo, clockFontCombo, clockSizeSpin, languageCombo};
}

// Applies the chosen skin first and saves it only when that worked, so a skin that cannot be
// applied is never stored. When only the save fails, the status shows the error and nothing here
// goes back to the earlier skin.
void AppearanceSettingsPage::applySkin()
{
    const QString key = skinCombo->currentData().toString();
    QString error;
    if (!applyControllerSkin(*qApp, key, &error)) {
        setSkinStatus(fillPlaceholders(trId("settings.appearance.apply_failed"), {error}), true);
        return;
    }
    if (!saveControllerSkin(key, &error)) {
        setSkinStatus(fillPlaceholders(trId("settings.appearance.save_failed"), {error}), true);
        return;
    }
    setSkinStatus(fillPlaceholders(trId("settings.appearance.current_skin"), {skinCombo->currentText()}),
                        false);
}

void AppearanceSettingsPage::setSkinStatus(const QString& text, bool error)
{
    setSettingsStatus(skinStatus, text, error);
}

// Runs when the commit timer fires. It saves the slider's level and tells the caller, but does
// nothing when the handle is held again or the level equals the one in use, for instance after a
// step up and back down within the wait.
void AppearanceSettingsPage::commitTextSize()
{
    if (textSizeSlider->isSliderDown())
        return;
    const int level = textSizeSlider->value();
    if (level == textSizeLevel())
        return;
    if (!writeSettingsValues(*openSettingsFile(), {{SettingsKey::TextSize, level}})) {
        // Going back to the level in use must not raise valueChanged, which would start the timer
        // again.
        const QSignalBlocker blocker(textSizeSlider);
        textSizeSlider->setValue(textSizeLevel());
        setSettingsStatus(accessibilityStatus, trId("settings.accessibility.save_failed"), true);
        return;
    }
    // An empty text removes an earlier failure message; retranslate takes a text here to mean a
    // failed save.
    setSettingsStatus(accessibilityStatus, QString(), false);
    if (onTextSizeSaved)
        onTextSizeSaved(level);
}

// Switches the language and then goes by what the manager reports, not by the return value alone.
// There are three outcomes: switched without error, switched but with an error to show, and not
// switched, where the box returns to the language still in use.
void TimeLanguageSettingsPage::applyLanguage()
{
    if (!languageManager || !languageCombo)
        return;
    const auto chosen = UiLanguage(languageCombo->currentData().toInt());
    if (chosen == languageManager->language())
        return;
    QString error;
    const bool ok = languageManager->setLanguage(chosen, &error);
    // The language can be in use although setLanguage returned false. The choice then stays in the
    // box and the error text is shown.
    if (languageManager->language() == chosen) {
        setSettingsStatus(languageStatus,
                          ok ? fillPlaceholders(trId("settings.language.changed"), {languageCombo->currentText()})
                             : error,
                          !ok);
        return;
    }
    {
        // Signals are held back so that restoring the old entry does not call applyLanguage again.
        const QSignalBlocker blocker(languageCombo);
        selectItemByData(languageCombo, int(languageManager->language()));
    }
    setSettingsStatus(languageStatus, fillPlaceholders(trId("settings.language.change_failed"), {error}), true);
}

// Shows the stored time settings without saving them. It may be called again at any time, and
// saveTimeSettings uses it to undo a change that could not be written.
void TimeLanguageSettingsPage::loadTimeSettings()
{
    // Each of these controls is connected to saveTimeSettings. Without the blockers, setting the
    // zone would at once write the old values of the three controls not yet loaded.
    const QSignalBlocker zone(timeZoneCombo);
    const QSignalBlocker remaining(remainingCombo);
    const QSignalBlocker font(clockFontCombo);
    const QSignalBlocker size(clockSizeSpin);

    // The extra item of an earlier load goes first, so the list never holds more than one and a
    // zone chosen since then leaves no stale entry.
    const int previousUnavailable = unavailableZoneIndex(timeZoneCombo);
    if (previousUnavailable >= 0)
        timeZoneCombo->removeItem(previousUnavailable);
    // Asia/Tokyo stands in only when the key is missing.
    const QString stored =
        openSettingsFile()->value(QLatin1String(SettingsKey::TimeZone), QStringLiteral("Asia/Tokyo")).toString();
    int index = timeZoneCombo->findData(stored);
    if (index < 0) {
        // A zone this system does not list stays chosen, so the next time save keeps it.
        index = 1;
        // Row 1 is just below the system entry, which keeps row 0. The item's data is the stored
        // id itself, so saveTimeSettings writes the same id back when another control changes.
        timeZoneCombo->insertItem(index, unavailableZoneText(stored), stored);
        timeZoneCombo->setItemData(index, true, kUnavailableZoneRole);
    }
    timeZoneCombo->setCurrentIndex(index);
    remainingCombo->setCurrentIndex(readRemainingTotalDefault() ? 1 : 0);
    const QFont clockFont = readTimeDisplayFont();
    clockFontCombo->setCurrentFont(clockFont);
    clockSizeSpin->setValue(clockFont.pointSize());
}

// Any change to the zone, remaining time, font or size comes here and writes all four values as
// one batch.
void TimeLanguageSettingsPage::saveTimeSettings()
{
    const bool newTotal = remainingCombo->currentData().toBool();
    // The old value has to be read before the write; afterwards the file would hold the new one
    // and the comparison would find no change.
    const bool oldTotal = readRemainingTotalDefault();
    const bool ok = writeSettingsValues(*openSettingsFile(),
                                        {{SettingsKey::TimeZone, timeZoneCombo->currentData().toString()},
                                         {SettingsKey::RemainingTotal, newTotal},
                                         {SettingsKey::TimeFontFamily, clockFontCombo->currentFont().family()},
                                         {SettingsKey::TimeFontSize, clockSizeSpin->value()}});
    if (!ok) {
        // The clocks keep what the file holds, so the page shows that again.
        loadTimeSettings();
        setSettingsStatus(timeStatus, trId("settings.time.save_failed"), true);
        return;
    }
    setSettingsStatus(timeStatus, QString(), false);
    // The flag tells the caller whether the remaining-time default itself changed: a change of
    // font size alone passes false.
    if (onTimeSettingsSaved)
        onTimeSettingsSaved(oldTotal != newTotal);
}

// While syncing, the button is disabled and the text argument is ignored. A second call with
// syncing false must follow to enable the button and show the result. The label is shared with
// saveTimeSettings, so the later message replaces the earlier one.
void TimeLanguageSettingsPage::setTimeSyncStatus(bool syncing, const QString& text)
{
    timeSyncButton->setEnabled(!syncing);
    setSettingsStatus(timeStatus, syncing ? trId("settings.time.syncing") : text, false);
}

void TimeLanguageSettingsPage::retranslate()
{
    titleLabel->setText(trId("settings.category.time_language"));
    descriptionLabel->setText(trId("settings.time_language.description"));
    timeZoneLabel->setText(trId("settings.time.zone"));
    timeZoneCombo->setItemText(0, trId("settings.time.system"));
    const int unavailable = unavailableZoneIndex(timeZoneCombo);
    // The item text was built in the former language, so it is built again from the zone id kept
    // as item data.
    if (unavailable >= 0)
        timeZoneCombo->setItemText(unavailable, unavailableZoneText(timeZoneCombo->itemData(unavailable).toString()));
    timeSyncButton->setText(trId("settings.time.sync"));
    remainingLabel->setText(trId("settings.time.remaining"));
    remainingCombo->setItemText(0, trId("settings.time.item"));
    remainingCombo->setItemText(1, trId("settings.time.total"));
    clockFontLabel->setText(trId("settings.time.font"));
    clockSizeLabel->setText(trId("settings.time.size"));
}

void AppearanceSettingsPage::retranslate()
{
    accessibilityDescription->setText(trId("settings.accessibility.description"));
    textSizeLabel->setText(trId("settings.accessibility.text_size"));
    textSizePreview->setText(trId("settings.accessibility.preview"));
    // Taken from the label, so the label's text must be set first.
    textSizeSlider->setAccessibleName(textSizeLabel->text());
    textSizeSmall->setText(trId("settings.accessibility.small"));
    textSizeMedium->setText(trId("settings.accessibility.medium"));
    textSizeLarge->setText(trId("settings.accessibility.large"));
    // The only text this label ever holds is the save failure, so any text is simply replaced by
    // its translation.
    if (!accessibilityStatus->text().isEmpty())
        accessibilityStatus->setText(trId("settings.accessibility.save_failed"));

    titleLabel->setText(trId("settings.category.appearance"));
    descriptionLabel->setText(trId("settings.appearance.description"));

    skinFieldLabel->setText(trId("settings.appearance.skin"));
    skinCombo->setAccessibleName(trId("settings.appearance.skin"));
    for (int i = 0; i < skinCombo->count(); ++i) {
        // An item whose key is no longer known keeps the text it has.
        if (const ControllerSkin* skin = findControllerSkin(skinCombo->itemData(i).toString()))
            skinCombo->setItemText(i, controllerSkinDisplayName(*skin));
    }
    applySkinButton->setText(trId("common.apply"));
    applySkinButton->setAccessibleDescription(trId("settings.appearance.apply_accessible"));
    skinStatus->setAccessibleName(trId("settings.appearance.status_accessible"));
    // This comes after the loop so that the status uses the skin name in the new language.
    setSkinStatus(fillPlaceholders(trId("settings.appearance.current_skin"), {skinCombo->currentText()}),
                        false);
}

void TimeLanguageSettingsPage::retranslateLanguage()
{
    languageDescription->setText(trId("settings.language.description"));
    languageFieldLabel->setText(trId("settings.language.field"));
    languageCombo->setAccessibleName(trId("settings.language.combo_accessible"));
}

} // namespace kelmar
