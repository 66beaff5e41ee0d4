// Reload from the settings file and retranslation: fixed sequences over every page.
#include "settingsdialog/controllersettingsdialog_p.h"

#include "audio/audiooutputdevices.h"
#include "runtime/settingskeys.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/addonmanagementpage.h"
#include "settingsdialog/decklinksettingspage.h"
#include "settingsdialog/filemanagementsettingspage.h"
#include "settingsdialog/midicontrolsettingspage.h"
#include "settingsdialog/networkvideosettingspage.h"
#include "settingsdialog/operatormonitorsettingspage.h"
#include "settingsdialog/settingspagekit.h"
#include "settingsdialog/testpatternsettingspage.h"
#include "switchers/switchercontroller.h"
#include "videooutput/virtualcamerafeed.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTimer>

#include <algorithm>

using namespace kelmar;
using kelmar::settings_dialog_detail::selectItemByData;

void ControllerSettingsDialog::reloadFromSettings()
{
    d->fileManagementPage->load();
    d->addonPage->refreshStatus();
    const QSignalBlocker clockFont(d->clockFontCombo);
    reloadAudioOutputOptions();

    d->textSizeCommitTimer->stop();
    const int level =
        std::clamp(openSettingsFile()->value(QLatin1String(SettingsKey::TextSize), 0).toInt(), 0, 2);
    const QSignalBlocker slider(d->textSizeSlider);
    d->textSizeSlider->setValue(level);
    applyScaledStyleSheet(level);

    if (d->networkVideoPage)
        d->networkVideoPage->load();
    if (d->deckLinkPage)
        d->deckLinkPage->load();
    d->operatorMonitorPage->load();
    d->testPatternPage->load();
    loadTimeSettings();
    loadShortcutsPage();
    if (d->midiPage)
        d->midiPage->load();

    // A reload never saves: every object below the dialog stays quiet while the controls are set.
    QList<QPair<QObject*, bool>> blocked;
    const QList<QObject*> descendants = findChildren<QObject*>();
    for (QObject* object : descendants)
        blocked.append({object, object->blockSignals(true)});

    selectItemByData(d->skinCombo, currentControllerSkinKey());
    {
        const std::unique_ptr<QSettings> settings = openSettingsFile();
        d->updateCheck->setChecked(settings->value(QLatin1String(SettingsKey::CheckUpdatesAutomatically), true).toBool());
        d->noticeCheck->setChecked(settings->value(QLatin1String(SettingsKey::SendActivityNotice), false).toBool());
    }
    d->updatesStatus->clear();
    if (d->languageManager)
        selectItemByData(d->languageCombo, int(d->languageManager->language()));
    loadOptionPages();
    d->virtualCameraCheck->setChecked(isVirtualCameraEnabled());
    d->virtualCameraSaveStatus->clear();
    d->fallbackCheck->setChecked(useDefaultWhenMissing());
    const SwitcherControlSettings switchers = readSwitcherControlSettings();
    applySwitcherSettingsToPage(switchers);
    applyAtemSettingsToPage(switchers);
    setSettingsStatus(d->switcherStatus, QString(), false);
    d->switcherStatusKey = "settings.switcher.saved_automatically";
    reloadAudioOutputSettings();

    for (const auto& [object, wasBlocked] : blocked)
        object->blockSignals(wasBlocked);

    retranslateUi();
}

void ControllerSettingsDialog::retranslateUi()
{
    for (int row = 0; row < d->navigationList->count(); ++row) {
        QListWidgetItem* item = d->navigationList->item(row);
        item->setText(trId(item->data(Qt::UserRole + 2).toString().toLatin1().constData()));
    }
    settings_dialog_detail::fitNavigationPane(d->navigationPane, d->navigationList);
    if (d->networkVideoPage)
        d->networkVideoPage->retranslate();
    if (d->deckLinkPage)
        d->deckLinkPage->retranslate();
    d->addonPage->retranslate();
    retranslateVirtualCameraPage();
    d->operatorMonitorPage->retranslate();
    retranslateSettingsGroupTitles(this);
    retranslateTimeLanguagePage();
    d->testPatternPage->retranslateUi();
    retranslateShortcutsPage();
    retranslateVideoOutputPage();
    retranslateGeneralPages();

    setWindowTitle(trId("settings.title"));
    d->navigationTitle->setText(trId("settings.title"));
    d->navigationList->setAccessibleName(trId("settings.categories.accessible"));

    retranslateAudioOutputPage();
    retranslateAppearancePages();
    retranslateOptionPages();
    retranslateUvcAudioPage();
    retranslateSwitcherPages();
    retranslateLanguageGroup();
    d->closeButton->setText(trId("common.close"));
    rebuildUvcAudioMappings();
}
