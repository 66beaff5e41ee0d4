// The updates and notices page, the save and reset page and the virtual camera page.
#include "settingsdialog/controllersettingsdialog_p.h"

#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/operatormonitorsettingspage.h"
#include "settingsdialog/settingspagekit.h"
#include "settingsdialog/settingssnapshot.h"
#include "videooutput/virtualcamerafeed.h"

#include <QCheckBox>
#include <QFontComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace kelmar;
using namespace kelmar::settings_dialog_detail;

namespace {

constexpr int kVirtualCameraRefreshMs = 500;

QLabel* wrappedLabel(QWidget* parent, const char* role, const char* objectName = nullptr)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    if (role)
        setSettingsRole(label, role);
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    return label;
}

QVBoxLayout* optionGroup(QWidget* page, QVBoxLayout* pageLayout, const char* titleKey)
{
    QGroupBox* group = createSettingsGroup(page, titleKey);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(scaledPixels(20), scaledPixels(18), scaledPixels(20), scaledPixels(18));
    pageLayout->addWidget(group);
    return layout;
}

QPushButton* managementButton(QWidget* parent, const char* objectName)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setMinimumHeight(scaledPixels(34));
    return button;
}

} // namespace

void ControllerSettingsDialog::buildGeneralPages()
{
    QVBoxLayout* layout = nullptr;
    const std::unique_ptr<QSettings> settings = openSettingsFile();

    QWidget* updates = createSettingsPage(d->pageStack, {}, {}, &d->updatesTitle, &d->updatesDescription, &layout);
    QVBoxLayout* group = optionGroup(updates, layout, "settings.updates.check_title");
    d->updateCheck = new QCheckBox(group->parentWidget());
    d->updateCheck->setObjectName(QStringLiteral("automaticUpdateCheckBox"));
    d->updateCheck->setChecked(
        settings->value(QLatin1String(SettingsKey::CheckUpdatesAutomatically), true).toBool());
    d->updateCheckDescription = wrappedLabel(group->parentWidget(), nullptr);
    group->addWidget(d->updateCheck);
    group->addWidget(d->updateCheckDescription);
    group = optionGroup(updates, layout, "settings.privacy.title");
    d->noticeCheck = new QCheckBox(group->parentWidget());
    d->noticeCheck->setObjectName(QStringLiteral("activityNoticeCheckBox"));
    d->noticeCheck->setChecked(settings->value(QLatin1String(SettingsKey::SendActivityNotice), false).toBool());
    d->noticeDescription = wrappedLabel(group->parentWidget(), nullptr);
    group->addWidget(d->noticeCheck);
    group->addWidget(d->noticeDescription);
    d->updatesStatus = wrappedLabel(updates, "status", "updatesStatusLabel");
    layout->addWidget(d->updatesStatus);
    layout->addStretch(1);
    d->stackPages.insert("updates_notices",
                         settings_dialog_detail::wrapInScrollArea(updates, "updatesSettingsScroll", d->pageStack));

    QWidget* reset = createSettingsPage(d->pageStack, {}, {}, &d->resetTitle, &d->resetDescription, &layout);
    group = addSettingsGroup(layout, "settings.reset.title", false);
    QWidget* groupWidget = group->parentWidget();
    d->resetButton = managementButton(groupWidget, "resetSettingsButton");
    d->exportButton = managementButton(groupWidget, "exportSettingsButton");
    d->importButton = managementButton(groupWidget, "importSettingsButton");
    d->managementStatus = wrappedLabel(groupWidget, "status", "managementStatusLabel");
    group->addWidget(d->resetButton, 0, Qt::AlignLeft);
    group->addSpacing(scaledPixels(16));
    group->addWidget(d->exportButton, 0, Qt::AlignLeft);
    group->addWidget(d->importButton, 0, Qt::AlignLeft);
    group->addWidget(d->managementStatus);
    group->addStretch(1);
    layout->addStretch(1);
    d->stackPages.insert("save_reset", reset);

    d->virtualCameraPage = new QWidget(d->pageStack);
    d->virtualCameraPage->setObjectName(QStringLiteral("settingsPage"));
    setSettingsRole(d->virtualCameraPage, "page");
    layout = new QVBoxLayout(d->virtualCameraPage);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(d->virtualCameraPage);
    title->setObjectName(QStringLiteral("settingsPageTitle"));
    setSettingsRole(title, "pageTitle");
    layout->addWidget(title);
    group = addSettingsGroup(layout, "virtual_camera.title", false);
    groupWidget = group->parentWidget();
    d->virtualCameraCheck = new QCheckBox(groupWidget);
    d->virtualCameraCheck->setObjectName(QStringLiteral("virtualCameraEnabled"));
    d->virtualCameraCheck->setChecked(isVirtualCameraEnabled());
    d->virtualCameraDescription = wrappedLabel(groupWidget, "description");
    d->virtualCameraRuntimeStatus = wrappedLabel(groupWidget, "status", "virtualCameraRuntimeStatus");
    d->virtualCameraSaveStatus = wrappedLabel(groupWidget, "status", "virtualCameraSaveStatus");
    for (QWidget* widget : std::initializer_list<QWidget*>{d->virtualCameraCheck, d->virtualCameraDescription,
                                                          d->virtualCameraRuntimeStatus, d->virtualCameraSaveStatus})
        group->addWidget(widget);
    group->addStretch(0);
    layout->addStretch(1);
    d->stackPages.insert("virtual_camera", settings_dialog_detail::wrapInScrollArea(
                                               d->virtualCameraPage, "virtualCameraSettingsScroll", d->pageStack));

    d->operatorMonitorPage = new OperatorMonitorSettingsPage;
    d->operatorMonitorPage->onSettingsSaved = [this] { emit operatorMonitorSettingsChanged(); };
    d->operatorMonitorPage->onTimerSettingsRequested = [this] {
        accept();
        emit operatorTimerSettingsRequested();
    };
    d->stackPages.insert("operator_monitor", settings_dialog_detail::wrapInScrollArea(
                                                 d->operatorMonitorPage, "operatorMonitorSettingsScroll", d->pageStack));

    d->virtualCameraTimer = new QTimer(this);
    d->virtualCameraTimer->setInterval(kVirtualCameraRefreshMs);
    refreshVirtualCameraPage();
}

void ControllerSettingsDialog::connectGeneralPages()
{
    connect(d->updateCheck, &QCheckBox::toggled, this,
            [this](bool checked) { saveOptionBox(SettingsKey::CheckUpdatesAutomatically, checked); });
    connect(d->noticeCheck, &QCheckBox::toggled, this,
            [this](bool checked) { saveOptionBox(SettingsKey::SendActivityNotice, checked); });
    connect(d->resetButton, &QPushButton::clicked, this, &ControllerSettingsDialog::resetSettings);
    connect(d->exportButton, &QPushButton::clicked, this, &ControllerSettingsDialog::exportSettingsRequested);
    connect(d->importButton, &QPushButton::clicked, this, &ControllerSettingsDialog::importSettingsRequested);
    connect(d->virtualCameraCheck, &QCheckBox::toggled, this, &ControllerSettingsDialog::switchVirtualCamera);
    connect(d->virtualCameraTimer, &QTimer::timeout, this, &ControllerSettingsDialog::refreshVirtualCameraPage);
    d->virtualCameraTimer->start();
}

// The update checker reads these keys when it runs; a box that could not be saved goes back to
// what the file holds, so the box never claims an opt-out that is not in force.
void ControllerSettingsDialog::saveOptionBox(const char* key, bool checked)
{
    QCheckBox* box = qstrcmp(key, SettingsKey::SendActivityNotice) == 0 ? d->noticeCheck : d->updateCheck;
    if (writeSettingsValues(*openSettingsFile(), {{QLatin1String(key), checked}})) {
        setSettingsStatus(d->updatesStatus, QString(), false);
        return;
    }
    setCheckedQuietly(box, openSettingsFile()->value(QLatin1String(key), settingsDefault(key).toBool()).toBool());
    setSettingsStatus(d->updatesStatus, trId("settings.manage.failed"), true);
}

void ControllerSettingsDialog::resetSettings()
{
    const QSignalBlocker clockFont(d->clockFontCombo);
    if (!applySettingsSnapshot(*openSettingsFile(), QJsonObject())) {
        setManagementStatusText(trId("settings.manage.failed"));
        return;
    }
    emit settingsReplaced();
    reloadFromSettings();
    setManagementStatusText(trId("settings.reset.succeeded"));
}

void ControllerSettingsDialog::setManagementStatusText(const QString& text)
{
    d->managementStatus->setText(text);
}

void ControllerSettingsDialog::switchVirtualCamera(bool enabled)
{
    if (setVirtualCameraEnabled(enabled)) {
        setSettingsStatus(d->virtualCameraSaveStatus, QString(), false);
        return;
    }
    setCheckedQuietly(d->virtualCameraCheck, isVirtualCameraEnabled());
    setSettingsStatus(d->virtualCameraSaveStatus, trId("virtual_camera.save_failed"), true);
}

void ControllerSettingsDialog::refreshVirtualCameraPage()
{
    d->virtualCameraRuntimeStatus->setText(virtualCameraStatus());
    setCheckedQuietly(d->virtualCameraCheck, isVirtualCameraEnabled());
}

void ControllerSettingsDialog::retranslateVirtualCameraPage()
{
    d->virtualCameraCheck->setText(trId("virtual_camera.enable"));
    d->virtualCameraDescription->setText(trId("virtual_camera.description"));
    if (!d->virtualCameraSaveStatus->text().isEmpty())
        d->virtualCameraSaveStatus->setText(trId("virtual_camera.save_failed"));
    if (auto* title = d->virtualCameraPage->findChild<QLabel*>(QStringLiteral("settingsPageTitle")))
        title->setText(trId("virtual_camera.title"));
}

void ControllerSettingsDialog::retranslateGeneralPages()
{
    d->resetTitle->setText(trId("settings.reset.title"));
    d->resetDescription->setText(trId("settings.reset.description"));
    d->updatesTitle->setText(trId("settings.updates.title"));
    d->updatesDescription->setText(trId("settings.updates.description"));
    d->updateCheck->setText(trId("settings.updates.check_automatic"));
    d->updateCheckDescription->setText(trId("settings.updates.check_description"));
    d->resetButton->setText(trId("settings.reset.button"));
    d->exportButton->setText(trId("settings.export.button"));
    d->importButton->setText(trId("settings.import.button"));
    d->noticeCheck->setText(trId("settings.privacy.activity_consent"));
    d->noticeDescription->setText(trId("settings.privacy.activity_description"));
    if (!d->updatesStatus->text().isEmpty())
        d->updatesStatus->setText(trId("settings.manage.failed"));
}
