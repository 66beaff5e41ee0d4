/*
 * Edits which display the operator monitor uses, what it shows and whether its timer is on. The
 * settings member is the page's record: load fills it from the file and showSettings copies it to
 * the controls, while save rereads the file, overlays the controls and writes it back. The enabled
 * states and the display list are derived from that record, so it must be current before either is
 * refreshed. Two optional callbacks tell the owner about a successful save and a request for the
 * timer settings.
 */
#include "settingsdialog/operatormonitorsettingspage.h"

#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/settingspagekit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

using namespace kelmar;

namespace kelmar {

OperatorMonitorSettingsPage::OperatorMonitorSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("operatorMonitorSettingsPage"));
    setSettingsRole(this, "page");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(scaledPixels(12));

    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("settingsPageTitle"));
    setSettingsRole(titleLabel, "pageTitle");
    layout->addWidget(titleLabel);

    QGroupBox* monitorGroup = createSettingsGroup(this, "operator_monitor.settings");
    auto* monitorLayout = new QVBoxLayout(monitorGroup);
    monitorLayout->setSpacing(scaledPixels(12));
    displayLabel = new QLabel(monitorGroup);
    setSettingsRole(displayLabel, "fieldLabel");
    displayCombo = new QComboBox(monitorGroup);
    displayCombo->setObjectName(QStringLiteral("operatorMonitorDisplayCombo"));
    displayCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the size policy above, the width follows 20 characters and the icon, so a long screen
    // name does not widen the page.
    displayCombo->setMinimumContentsLength(20);
    displayLabel->setBuddy(displayCombo);
    informationCheck = new QCheckBox(monitorGroup);
    informationCheck->setObjectName(QStringLiteral("operatorMonitorInformation"));
    monitorLayout->addWidget(displayLabel);
    monitorLayout->addWidget(displayCombo);
    monitorLayout->addWidget(informationCheck);
    auto* fields = new QGridLayout;
    for (int i = 0; i < int(fieldChecks.size()); ++i) {
        auto* check = new QCheckBox(monitorGroup);
        check->setObjectName(QStringLiteral("operatorMonitorField_") + QLatin1String(kOperatorMonitorFieldNames[i]));
        // The first three fields fill column 0 and the rest column 1: index 2 goes to row 2,
        // column 0, and index 4 to row 1, column 1.
        fields->addWidget(check, i < 3 ? i : i - 3, i < 3 ? 0 : 1);
        fieldChecks[i] = check;
    }
    monitorLayout->addLayout(fields);
    layout->addWidget(monitorGroup);

    QGroupBox* timerGroup = createSettingsGroup(this, "operator_timer.title");
    auto* timerLayout = new QVBoxLayout(timerGroup);
    timerLayout->setSpacing(scaledPixels(12));
    timerSettingsButton = new QPushButton(timerGroup);
    timerSettingsButton->setObjectName(QStringLiteral("operatorMonitorTimerSettingsButton"));
    // Keeps Return in a surrounding dialog from pressing this button.
    timerSettingsButton->setAutoDefault(false);
    timerLayout->addWidget(timerSettingsButton, 0, Qt::AlignLeft);
    timerCheck = new QCheckBox(timerGroup);
    timerCheck->setObjectName(QStringLiteral("operatorMonitorTimerEnabled"));
    timerLayout->addWidget(timerCheck);
    layout->addWidget(timerGroup);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("operatorMonitorStatusLabel"));
    statusLabel->setWordWrap(true);
    setSettingsRole(statusLabel, "status");
    layout->addWidget(statusLabel);
    layout->addStretch(0);

    for (QCheckBox* check : fieldChecks)
        connect(check, &QCheckBox::toggled, this, [this] { save(); });
    connect(informationCheck, &QCheckBox::toggled, this, [this] { save(); });
    connect(timerCheck, &QCheckBox::toggled, this, [this] { save(); });
    // activated reports a choice by the user, so rebuilding the list in code does not cause a
    // save.
    connect(displayCombo, &QComboBox::activated, this, [this] { save(); });
    connect(timerSettingsButton, &QPushButton::clicked, this, [this] {
        if (onTimerSettingsRequested)
            onTimerSettingsRequested();
    });
    // Keeps the list current when a display is connected or removed while the page exists.
    connect(qApp, &QGuiApplication::screenAdded, this, &OperatorMonitorSettingsPage::refreshScreens);
    connect(qApp, &QGuiApplication::screenRemoved, this, &OperatorMonitorSettingsPage::refreshScreens);

    // The record must be loaded first, since retranslate rebuilds the display list and selects
    // settings.screen in it.
    load();
    retranslate();
}

OperatorMonitorSettingsPage::~OperatorMonitorSettingsPage() = default;

void OperatorMonitorSettingsPage::load()
{
    // The temporary file object lives until the end of this statement, long enough for the read to
    // finish.
    settings = readOperatorMonitorSettings(*openSettingsFile());
    showSettings();
}

void OperatorMonitorSettingsPage::showSettings()
{
    // Blocks toggled while a box is set; otherwise the first change would run save and store the
    // boxes not yet filled.
    const auto setChecked = [](QCheckBox* check, bool on) {
        const QSignalBlocker blocker(check);
        check->setChecked(on);
    };
    setChecked(informationCheck, settings.information);
    setChecked(timerCheck, settings.timerEnabled);
    // operatorMonitorField(i) yields a member pointer, so the index must mean the same field here,
    // in save and in the name table.
    for (int i = 0; i < int(fieldChecks.size()); ++i)
        setChecked(fieldChecks[i], settings.*operatorMonitorField(i));
    updateEnabledStates();
    refreshScreens();
}

// Writes the page's values over a fresh copy of the record and returns whether the file took them.
bool OperatorMonitorSettingsPage::save()
{
    // Read afresh: the timer dialog may have changed the values this page does not show.
    const std::unique_ptr<QSettings> file = openSettingsFile();
    settings = readOperatorMonitorSettings(*file);
    // The item data holds the screen name, not the visible text with its size; the window entry
    // carries an empty string.
    settings.screen = displayCombo->currentData().toString();
    settings.information = informationCheck->isChecked();
    settings.timerEnabled = timerCheck->isChecked();
    for (int i = 0; i < int(fieldChecks.size()); ++i)
        settings.*operatorMonitorField(i) = fieldChecks[i]->isChecked();
    updateEnabledStates();
    const bool ok = writeOperatorMonitorSettings(*file, settings);
    if (!ok) {
        // The monitor keeps what the file holds, so the page shows that again.
        settings = readOperatorMonitorSettings(*openSettingsFile());
        // Refills the controls with signals blocked, so restoring the old values does not start
        // another save.
        showSettings();
        setSettingsStatus(statusLabel, trId("settings.manage.failed"), true);
        return false;
    }
    // Clears the message left by an earlier failed save.
    setSettingsStatus(statusLabel, QString(), false);
    // Runs after a successful write, so a listener that reads the file finds the new values.
    if (onSettingsSaved)
        onSettingsSaved();
    return true;
}

void OperatorMonitorSettingsPage::retranslate()
{
    retranslateSettingsGroupTitles(this);
    titleLabel->setText(trId("operator_monitor.settings"));
    displayLabel->setText(trId("operator_monitor.display"));
    informationCheck->setText(trId("operator_monitor.information"));
    timerCheck->setText(trId("operator_timer.enable"));
    timerSettingsButton->setText(trId("operator_timer.open_settings"));
    for (int i = 0; i < int(fieldChecks.size()); ++i)
        fieldChecks[i]->setText(trId((QByteArray("operator_monitor.") + kOperatorMonitorFieldNames[i]).constData()));
    // The page puts no other message in this label than the save failure, so any text present can
    // be replaced by its new translation.
    if (!statusLabel->text().isEmpty())
        statusLabel->setText(trId("settings.manage.failed"));
    // The window entry and the missing-display entry contain translated text.
    refreshScreens();
}

// Rebuilds the display list and selects the stored screen again. It reads settings.screen and does
// not change it, so unplugging a display leaves the choice intact.
void OperatorMonitorSettingsPage::refreshScreens()
{
    const QSignalBlocker blocker(displayCombo);
    displayCombo->clear();
    displayCombo->addItem(trId("operator_monitor.window"), QString());
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        const QSize size = screen->geometry().size();
        // geometry is in device-independent pixels: a 3840 × 2160 panel at a scale factor of 2 is
        // listed as 1920 × 1080.
        displayCombo->addItem(QStringLiteral("%1 (%2 \u00d7 %3)").arg(screen->name()).arg(size.width()).arg(size.height()),
                              screen->name());
    }
    // A stored screen that is not connected gets its own entry. Without it the combo would have no
    // selection, and the next save of any other option would lose the stored name.
    if (displayCombo->findData(settings.screen) < 0)
        displayCombo->addItem(fillPlaceholders(trId("operator_monitor.missing_display"), {settings.screen}),
                              settings.screen);
    displayCombo->setCurrentIndex(displayCombo->findData(settings.screen));
}

// Reads the record, not the check boxes, so callers update settings first.
void OperatorMonitorSettingsPage::updateEnabledStates()
{
    // Fields 0 to 3 need information on and the timer off, while field 4 needs information alone.
    // With both switches on, only field 4 can be changed.
    const bool fieldsFollowInformation = settings.information && !settings.timerEnabled;
    for (int i = 0; i < 4; ++i)
        fieldChecks[i]->setEnabled(fieldsFollowInformation);
    fieldChecks[4]->setEnabled(settings.information);
}

} // namespace kelmar
