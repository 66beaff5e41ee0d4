// The appearance page (skin and text size) and the language and time page.
#include "settingsdialog/controllersettingsdialog_p.h"

#include "runtime/settingskeys.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "services/clocksettings.h"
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
#include <QStackedWidget>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

using namespace kelmar;
using namespace kelmar::settings_dialog_detail;

namespace {

constexpr int kTextSizeCommitMs = 150;
// Marks the extra time zone item that keeps a stored zone the system does not list.
constexpr int kUnavailableZoneRole = Qt::UserRole + 1;

QLabel* roleLabel(QWidget* parent, const char* role)
{
    auto* label = new QLabel(parent);
    setSettingsRole(label, role);
    if (std::strcmp(role, "fieldLabel") != 0)
        label->setWordWrap(true);
    return label;
}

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

void ControllerSettingsDialog::buildAppearancePages()
{
    QVBoxLayout* layout = nullptr;
    QVBoxLayout* card = nullptr;

    QWidget* appearance =
        createSettingsPage(nullptr, {}, {}, &d->appearanceTitle, &d->appearanceDescription, &layout);
    layout->addWidget(
        createSettingsCard(appearance, "settings.category.appearance", "appearanceSettingsCard", 10, &card));
    QWidget* cardWidget = card->parentWidget();
    d->skinFieldLabel = namedWidget<QLabel>(cardWidget, "skinFieldLabel");
    setSettingsRole(d->skinFieldLabel, "fieldLabel");
    card->addWidget(d->skinFieldLabel);
    auto* skinRow = new QHBoxLayout;
    skinRow->setContentsMargins(0, 0, 0, 0);
    skinRow->setSpacing(scaledPixels(10));
    d->skinCombo = namedWidget<QComboBox>(cardWidget, "controllerSkinComboBox");
    for (const ControllerSkin& skin : controllerSkins())
        d->skinCombo->addItem(controllerSkinDisplayName(skin), skin.key);
    selectItemByData(d->skinCombo, currentControllerSkinKey());
    d->skinFieldLabel->setBuddy(d->skinCombo);
    d->applySkinButton = namedWidget<QPushButton>(cardWidget, "applySkinButton");
    setSettingsRole(d->applySkinButton, "primaryButton");
    skinRow->addWidget(d->skinCombo, 1);
    skinRow->addWidget(d->applySkinButton);
    card->addLayout(skinRow);
    d->skinStatus = namedWidget<QLabel>(cardWidget, "appliedSkinLabel");
    setSettingsRole(d->skinStatus, "status");
    card->addWidget(d->skinStatus);

    layout->addWidget(
        createSettingsCard(appearance, "settings.category.accessibility", "accessibilitySettingsCard", 10, &card));
    cardWidget = card->parentWidget();
    d->accessibilityDescription = roleLabel(cardWidget, "description");
    d->textSizeLabel = roleLabel(cardWidget, "fieldLabel");
    d->textSizePreview = namedWidget<QLabel>(cardWidget, "uiTextSizePreview");
    setSettingsRole(d->textSizePreview, "preview");
    d->textSizePreview->setWordWrap(true);
    d->textSizePreview->setMinimumHeight(scaledPixels(90));
    d->textSizeSlider = new QSlider(Qt::Horizontal, cardWidget);
    d->textSizeSlider->setObjectName(QStringLiteral("uiTextSizeSlider"));
    d->textSizeSlider->setRange(0, 2);
    d->textSizeSlider->setSingleStep(1);
    d->textSizeSlider->setPageStep(1);
    d->textSizeSlider->setTickInterval(1);
    d->textSizeSlider->setTickPosition(QSlider::TicksBelow);
    d->textSizeSlider->setValue(textSizeLevel());
    d->textSizeLabel->setBuddy(d->textSizeSlider);
    for (QWidget* widget : std::initializer_list<QWidget*>{d->accessibilityDescription, d->textSizeLabel,
                                                          d->textSizePreview, d->textSizeSlider})
        card->addWidget(widget);
    auto* steps = new QHBoxLayout;
    d->textSizeSmall = new QLabel(cardWidget);
    d->textSizeMedium = new QLabel(cardWidget);
    d->textSizeMedium->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    d->textSizeLarge = new QLabel(cardWidget);
    d->textSizeLarge->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    steps->addWidget(d->textSizeSmall, 1);
    steps->addWidget(d->textSizeMedium, 1);
    steps->addWidget(d->textSizeLarge, 1);
    card->addLayout(steps);
    d->accessibilityStatus = roleLabel(cardWidget, "status");
    d->accessibilityStatus->setObjectName(QStringLiteral("accessibilityStatusLabel"));
    card->addWidget(d->accessibilityStatus);
    layout->addStretch(1);
    d->stackPages.insert("appearance",
                         settings_dialog_detail::wrapInScrollArea(appearance, "appearanceSettingsScroll", d->pageStack));

    d->textSizeCommitTimer = new QTimer(this);
    d->textSizeCommitTimer->setObjectName(QStringLiteral("textSizeCommitTimer"));
    d->textSizeCommitTimer->setSingleShot(true);
    d->textSizeCommitTimer->setInterval(kTextSizeCommitMs);

    QWidget* timeLanguage =
        createSettingsPage(d->pageStack, {}, {}, &d->timeLanguageTitle, &d->timeLanguageDescription, &layout);
    layout->addWidget(createSettingsCard(timeLanguage, "settings.category.language", "languageSettingsCard", 10, &card));
    cardWidget = card->parentWidget();
    d->languageDescription = roleLabel(cardWidget, "description");
    d->languageFieldLabel = namedWidget<QLabel>(cardWidget, "languageFieldLabel");
    setSettingsRole(d->languageFieldLabel, "fieldLabel");
    d->languageCombo = namedWidget<QComboBox>(cardWidget, "languageComboBox");
    for (const UiLanguageInfo& language : UiLanguageManager::languages())
        d->languageCombo->addItem(language.nativeName, int(language.language));
    if (d->languageManager)
        selectItemByData(d->languageCombo, int(d->languageManager->language()));
    d->languageFieldLabel->setBuddy(d->languageCombo);
    d->languageStatus = roleLabel(cardWidget, "status");
    d->languageStatus->setObjectName(QStringLiteral("languageStatusLabel"));
    for (QWidget* widget : std::initializer_list<QWidget*>{d->languageDescription, d->languageFieldLabel,
                                                          d->languageCombo, d->languageStatus})
        card->addWidget(widget);

    layout->addWidget(createSettingsCard(timeLanguage, "settings.time.title", "timeSettingsCard", 10, &card));
    cardWidget = card->parentWidget();
    auto* form = new QFormLayout;
    d->timeZoneLabel = roleLabel(cardWidget, "fieldLabel");
    d->timeZoneCombo = namedWidget<QComboBox>(cardWidget, "timeZoneCombo");
    d->timeZoneCombo->addItem(QString(), QString());
    const QList<QByteArray> zones = QTimeZone::availableTimeZoneIds();
    for (const QByteArray& zone : zones)
        d->timeZoneCombo->addItem(QString::fromUtf8(zone), QString::fromUtf8(zone));
    d->timeZoneCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    d->timeZoneCombo->setMinimumContentsLength(24);
    d->timeSyncButton = namedWidget<QPushButton>(cardWidget, "timeSyncButton");
    d->remainingLabel = roleLabel(cardWidget, "fieldLabel");
    d->remainingCombo = namedWidget<QComboBox>(cardWidget, "timeRemainingDefaultCombo");
    d->remainingCombo->addItem(QString(), false);
    d->remainingCombo->addItem(QString(), true);
    d->clockFontLabel = roleLabel(cardWidget, "fieldLabel");
    d->clockFontCombo = namedWidget<QFontComboBox>(cardWidget, "currentTimeFontCombo");
    d->clockSizeLabel = roleLabel(cardWidget, "fieldLabel");
    d->clockSizeSpin = namedWidget<QSpinBox>(cardWidget, "currentTimeFontSize");
    d->clockSizeSpin->setRange(8, 48);
    d->clockSizeSpin->setSuffix(QStringLiteral(" pt"));
    form->addRow(d->timeZoneLabel, d->timeZoneCombo);
    form->addRow(QString(), d->timeSyncButton);
    form->addRow(d->remainingLabel, d->remainingCombo);
    form->addRow(d->clockFontLabel, d->clockFontCombo);
    form->addRow(d->clockSizeLabel, d->clockSizeSpin);
    card->addLayout(form);
    d->timeStatus = roleLabel(cardWidget, "status");
    d->timeStatus->setObjectName(QStringLiteral("timeStatusLabel"));
    card->addWidget(d->timeStatus);
    layout->addStretch(0);
    // Scrolls rather than squeezing its fields below the height of their text at a large text size.
    d->stackPages.insert("time_language", settings_dialog_detail::wrapInScrollArea(
                                              timeLanguage, "timeLanguageSettingsScroll", d->pageStack));
}

void ControllerSettingsDialog::connectAppearancePages()
{
    connect(d->applySkinButton, &QPushButton::clicked, this, &ControllerSettingsDialog::applySkin);
    QTimer* commit = d->textSizeCommitTimer;
    QSlider* slider = d->textSizeSlider;
    connect(slider, &QSlider::sliderPressed, commit, &QTimer::stop);
    connect(slider, &QSlider::valueChanged, this, [commit, slider] {
        commit->stop();
        if (!slider->isSliderDown())
            commit->start();
    });
    connect(slider, &QSlider::sliderReleased, commit, qOverload<>(&QTimer::start));
    connect(commit, &QTimer::timeout, this, &ControllerSettingsDialog::commitTextSize);
    connect(d->languageCombo, &QComboBox::currentIndexChanged, this, &ControllerSettingsDialog::applyLanguage);
    connect(d->timeZoneCombo, &QComboBox::currentIndexChanged, this, &ControllerSettingsDialog::saveTimeSettings);
    connect(d->remainingCombo, &QComboBox::currentIndexChanged, this, &ControllerSettingsDialog::saveTimeSettings);
    connect(d->clockFontCombo, &QFontComboBox::currentFontChanged, this, &ControllerSettingsDialog::saveTimeSettings);
    connect(d->clockSizeSpin, &QSpinBox::valueChanged, this, &ControllerSettingsDialog::saveTimeSettings);
    connect(d->timeSyncButton, &QPushButton::clicked, this, &ControllerSettingsDialog::timeSynchronizationRequested);
}

void ControllerSettingsDialog::applySkin()
{
    const QString key = d->skinCombo->currentData().toString();
    QString error;
    if (!applyControllerSkin(*qApp, key, &error)) {
        setAppearanceStatus(fillPlaceholders(trId("settings.appearance.apply_failed"), {error}), true);
        return;
    }
    if (!saveControllerSkin(key, &error)) {
        setAppearanceStatus(fillPlaceholders(trId("settings.appearance.save_failed"), {error}), true);
        return;
    }
    setAppearanceStatus(fillPlaceholders(trId("settings.appearance.current_skin"), {d->skinCombo->currentText()}),
                        false);
}

void ControllerSettingsDialog::setAppearanceStatus(const QString& text, bool error)
{
    setSettingsStatus(d->skinStatus, text, error);
}

void ControllerSettingsDialog::commitTextSize()
{
    if (d->textSizeSlider->isSliderDown())
        return;
    const int level = d->textSizeSlider->value();
    if (level == textSizeLevel())
        return;
    if (!writeSettingsValues(*openSettingsFile(), {{SettingsKey::TextSize, level}})) {
        const QSignalBlocker blocker(d->textSizeSlider);
        d->textSizeSlider->setValue(textSizeLevel());
        setSettingsStatus(d->accessibilityStatus, trId("settings.accessibility.save_failed"), true);
        return;
    }
    setSettingsStatus(d->accessibilityStatus, QString(), false);
    applyScaledStyleSheet(level);
}

void ControllerSettingsDialog::applyLanguage()
{
    if (!d->languageManager || !d->languageCombo)
        return;
    const auto chosen = UiLanguage(d->languageCombo->currentData().toInt());
    if (chosen == d->languageManager->language())
        return;
    QString error;
    const bool ok = d->languageManager->setLanguage(chosen, &error);
    if (d->languageManager->language() == chosen) {
        setSettingsStatus(d->languageStatus,
                          ok ? fillPlaceholders(trId("settings.language.changed"), {d->languageCombo->currentText()})
                             : error,
                          !ok);
        return;
    }
    {
        const QSignalBlocker blocker(d->languageCombo);
        selectItemByData(d->languageCombo, int(d->languageManager->language()));
    }
    setSettingsStatus(d->languageStatus, fillPlaceholders(trId("settings.language.change_failed"), {error}), true);
}

void ControllerSettingsDialog::loadTimeSettings()
{
    const QSignalBlocker zone(d->timeZoneCombo);
    const QSignalBlocker remaining(d->remainingCombo);
    const QSignalBlocker font(d->clockFontCombo);
    const QSignalBlocker size(d->clockSizeSpin);

    const int previousUnavailable = unavailableZoneIndex(d->timeZoneCombo);
    if (previousUnavailable >= 0)
        d->timeZoneCombo->removeItem(previousUnavailable);
    const QString stored =
        openSettingsFile()->value(QLatin1String(SettingsKey::TimeZone), QStringLiteral("Asia/Tokyo")).toString();
    int index = d->timeZoneCombo->findData(stored);
    if (index < 0) {
        // A zone this system does not list stays chosen, so the next time save keeps it.
        index = 1;
        d->timeZoneCombo->insertItem(index, unavailableZoneText(stored), stored);
        d->timeZoneCombo->setItemData(index, true, kUnavailableZoneRole);
    }
    d->timeZoneCombo->setCurrentIndex(index);
    d->remainingCombo->setCurrentIndex(readRemainingTotalDefault() ? 1 : 0);
    const QFont clockFont = readTimeDisplayFont();
    d->clockFontCombo->setCurrentFont(clockFont);
    d->clockSizeSpin->setValue(clockFont.pointSize());
}

void ControllerSettingsDialog::saveTimeSettings()
{
    const bool newTotal = d->remainingCombo->currentData().toBool();
    const bool oldTotal = readRemainingTotalDefault();
    const bool ok = writeSettingsValues(*openSettingsFile(),
                                        {{SettingsKey::TimeZone, d->timeZoneCombo->currentData().toString()},
                                         {SettingsKey::RemainingTotal, newTotal},
                                         {SettingsKey::TimeFontFamily, d->clockFontCombo->currentFont().family()},
                                         {SettingsKey::TimeFontSize, d->clockSizeSpin->value()}});
    if (!ok) {
        // The clocks keep what the file holds, so the page shows that again.
        loadTimeSettings();
        setSettingsStatus(d->timeStatus, trId("settings.time.save_failed"), true);
        return;
    }
    setSettingsStatus(d->timeStatus, QString(), false);
    emit timeSettingsChanged(oldTotal != newTotal);
}

void ControllerSettingsDialog::setTimeSyncStatus(bool syncing, const QString& text)
{
    d->timeSyncButton->setEnabled(!syncing);
    setSettingsStatus(d->timeStatus, syncing ? trId("settings.time.syncing") : text, false);
}

void ControllerSettingsDialog::retranslateTimeLanguagePage()
{
    d->timeLanguageTitle->setText(trId("settings.category.time_language"));
    d->timeLanguageDescription->setText(trId("settings.time_language.description"));
    d->timeZoneLabel->setText(trId("settings.time.zone"));
    d->timeZoneCombo->setItemText(0, trId("settings.time.system"));
    const int unavailable = unavailableZoneIndex(d->timeZoneCombo);
    if (unavailable >= 0)
        d->timeZoneCombo->setItemText(unavailable, unavailableZoneText(d->timeZoneCombo->itemData(unavailable).toString()));
    d->timeSyncButton->setText(trId("settings.time.sync"));
    d->remainingLabel->setText(trId("settings.time.remaining"));
    d->remainingCombo->setItemText(0, trId("settings.time.item"));
    d->remainingCombo->setItemText(1, trId("settings.time.total"));
    d->clockFontLabel->setText(trId("settings.time.font"));
    d->clockSizeLabel->setText(trId("settings.time.size"));
}

void ControllerSettingsDialog::retranslateAppearancePages()
{
    d->accessibilityDescription->setText(trId("settings.accessibility.description"));
    d->textSizeLabel->setText(trId("settings.accessibility.text_size"));
    d->textSizePreview->setText(trId("settings.accessibility.preview"));
    d->textSizeSlider->setAccessibleName(d->textSizeLabel->text());
    d->textSizeSmall->setText(trId("settings.accessibility.small"));
    d->textSizeMedium->setText(trId("settings.accessibility.medium"));
    d->textSizeLarge->setText(trId("settings.accessibility.large"));
    if (!d->accessibilityStatus->text().isEmpty())
        d->accessibilityStatus->setText(trId("settings.accessibility.save_failed"));

    d->appearanceTitle->setText(trId("settings.category.appearance"));
    d->appearanceDescription->setText(trId("settings.appearance.description"));

    d->skinFieldLabel->setText(trId("settings.appearance.skin"));
    d->skinCombo->setAccessibleName(trId("settings.appearance.skin"));
    for (int i = 0; i < d->skinCombo->count(); ++i) {
        if (const ControllerSkin* skin = findControllerSkin(d->skinCombo->itemData(i).toString()))
            d->skinCombo->setItemText(i, controllerSkinDisplayName(*skin));
    }
    d->applySkinButton->setText(trId("common.apply"));
    d->applySkinButton->setAccessibleDescription(trId("settings.appearance.apply_accessible"));
    d->skinStatus->setAccessibleName(trId("settings.appearance.status_accessible"));
    setAppearanceStatus(fillPlaceholders(trId("settings.appearance.current_skin"), {d->skinCombo->currentText()}),
                        false);
}

void ControllerSettingsDialog::retranslateLanguageGroup()
{
    d->languageDescription->setText(trId("settings.language.description"));
    d->languageFieldLabel->setText(trId("settings.language.field"));
    d->languageCombo->setAccessibleName(trId("settings.language.combo_accessible"));
}
