// The updates and notices page, the save and reset page and the virtual camera page.
#include "settingsdialog/settingsgeneralpages.h"

#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/settingspagekit.h"
#include "videooutput/virtualcamerafeed.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace kelmar {

namespace {

// This bounds how far the page can lag: a change of the camera's state made elsewhere shows up
// after about half a second at most while the event loop runs.
constexpr int kVirtualCameraRefreshMs = 500;

// A null role or object name skips that step, which is how the two option descriptions on the
// updates page stay without either.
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

// The returned layout is installed on the group box, so callers get the box back through
// parentWidget() and use it as the parent for their controls.
QVBoxLayout* optionGroup(QWidget* page, QVBoxLayout* pageLayout, const char* titleKey)
{
    QGroupBox* group = createSettingsGroup(page, titleKey);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(scaledPixels(20), scaledPixels(18), scaledPixels(20), scaledPixels(18));
    pageLayout->addWidget(group);
    return layout;
}

// The button has no text yet; the page's retranslate sets it.
QPushButton* managementButton(QWidget* parent, const char* objectName)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setMinimumHeight(scaledPixels(34));
    return button;
}

// The fallback is returned when the key is absent, so each caller decides what a fresh settings
// file means for its option.
bool storedOption(QSettings& settings, const char* key, bool fallback)
{
    return settings.value(QLatin1String(key), fallback).toBool();
}

} // namespace

// The boxes take their stored values before the toggled signals are connected, so building the
// page writes nothing to the file. Their texts stay empty until retranslate runs.
UpdatesSettingsPage::UpdatesSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = buildSettingsPage(this, &titleLabel, &descriptionLabel);
    const std::unique_ptr<QSettings> settings = openSettingsFile();
    QVBoxLayout* group = optionGroup(this, layout, "settings.updates.check_title");
    updateCheck = new QCheckBox(group->parentWidget());
    updateCheck->setObjectName(QStringLiteral("automaticUpdateCheckBox"));
    // With no stored value the update check starts ticked, while the activity notice below starts
    // unticked and has to be switched on. load() uses the same two fallbacks and must stay in step
    // with them.
    updateCheck->setChecked(storedOption(*settings, SettingsKey::CheckUpdatesAutomatically, true));
    updateCheckDescription = wrappedLabel(group->parentWidget(), nullptr);
    group->addWidget(updateCheck);
    group->addWidget(updateCheckDescription);
    group = optionGroup(this, layout, "settings.privacy.title");
    noticeCheck = new QCheckBox(group->parentWidget());
    noticeCheck->setObjectName(QStringLiteral("activityNoticeCheckBox"));
    noticeCheck->setChecked(storedOption(*settings, SettingsKey::SendActivityNotice, false));
    noticeDescription = wrappedLabel(group->parentWidget(), nullptr);
    group->addWidget(noticeCheck);
    group->addWidget(noticeDescription);
    statusLabel = wrappedLabel(this, "status", "updatesStatusLabel");
    layout->addWidget(statusLabel);
    layout->addStretch(1);

    connect(updateCheck, &QCheckBox::toggled, this,
            [this](bool checked) { saveOptionBox(SettingsKey::CheckUpdatesAutomatically, checked); });
    connect(noticeCheck, &QCheckBox::toggled, this,
            [this](bool checked) { saveOptionBox(SettingsKey::SendActivityNotice, checked); });
}

UpdatesSettingsPage::~UpdatesSettingsPage() = default;

void UpdatesSettingsPage::load()
{
    {
        const std::unique_ptr<QSettings> settings = openSettingsFile();
        setCheckedQuietly(updateCheck, storedOption(*settings, SettingsKey::CheckUpdatesAutomatically, true));
        setCheckedQuietly(noticeCheck, storedOption(*settings, SettingsKey::SendActivityNotice, false));
    }
    statusLabel->clear();
}

// The update checker reads these keys when it runs; a box that could not be saved goes back to
// what the file holds, so the box never claims an opt-out that is not in force.
void UpdatesSettingsPage::saveOptionBox(const char* key, bool checked)
{
    // The key is a C string, so its contents are compared and not the pointer. Any key other than
    // the activity notice selects the update box, so a third option would need a branch of its
    // own.
    QCheckBox* box = qstrcmp(key, SettingsKey::SendActivityNotice) == 0 ? noticeCheck : updateCheck;
    // Success leaves the status empty. retranslate relies on that, as it takes any text in the
    // label for the failure message.
    if (writeSettingsValues(*openSettingsFile(), {{QLatin1String(key), checked}})) {
        setSettingsStatus(statusLabel, QString(), false);
        return;
    }
    // The file is opened afresh and the box is set quietly, since a normal toggle would start
    // another save. For example, if the user unticks the update check while the file holds true
    // and the write fails, the box becomes ticked again. With no stored value, settingsDefault
    // decides.
    setCheckedQuietly(box, openSettingsFile()->value(QLatin1String(key), settingsDefault(key).toBool()).toBool());
    setSettingsStatus(statusLabel, trId("settings.manage.failed"), true);
}

void UpdatesSettingsPage::retranslate()
{
    titleLabel->setText(trId("settings.updates.title"));
    descriptionLabel->setText(trId("settings.updates.description"));
    updateCheck->setText(trId("settings.updates.check_automatic"));
    updateCheckDescription->setText(trId("settings.updates.check_description"));
    noticeCheck->setText(trId("settings.privacy.activity_consent"));
    noticeDescription->setText(trId("settings.privacy.activity_description"));
    // The failure message is the one text this page puts in the label, so a label that is not
    // empty can be set to the same message in the new language.
    if (!statusLabel->text().isEmpty())
        statusLabel->setText(trId("settings.manage.failed"));
}

QList<QWidget*> UpdatesSettingsPage::tabChain() const
{
    return {updateCheck, noticeCheck};
}

// The page does none of the work itself: a click is passed on to the matching callback. The
// callbacks may be assigned at any time after construction, because they are looked up at the
// click.
SaveResetSettingsPage::SaveResetSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    QVBoxLayout* layout = buildSettingsPage(this, &titleLabel, &descriptionLabel);
    QVBoxLayout* group = addSettingsGroup(layout, "settings.reset.title", false);
    QWidget* groupWidget = group->parentWidget();
    resetButton = managementButton(groupWidget, "resetSettingsButton");
    exportButton = managementButton(groupWidget, "exportSettingsButton");
    importButton = managementButton(groupWidget, "importSettingsButton");
    statusLabel = wrappedLabel(groupWidget, "status", "managementStatusLabel");
    group->addWidget(resetButton, 0, Qt::AlignLeft);
    group->addSpacing(scaledPixels(16));
    group->addWidget(exportButton, 0, Qt::AlignLeft);
    group->addWidget(importButton, 0, Qt::AlignLeft);
    group->addWidget(statusLabel);
    group->addStretch(1);
    layout->addStretch(1);

    // The table pairs each button with a pointer to a member, not with the function's present
    // value, since the callbacks are still empty here. The init capture gives each lambda its own
    // copy of that pointer, independent of the loop variable.
    for (auto [button, handler] : {std::pair{resetButton, &SaveResetSettingsPage::onResetRequested},
                                   std::pair{exportButton, &SaveResetSettingsPage::onExportRequested},
                                   std::pair{importButton, &SaveResetSettingsPage::onImportRequested}}) {
        connect(button, &QPushButton::clicked, this, [this, handler = handler] {
            // Calling an empty std::function would throw std::bad_function_call, so a button whose
            // callback is unset does nothing.
            if (this->*handler)
                (this->*handler)();
        });
    }
}

SaveResetSettingsPage::~SaveResetSettingsPage() = default;

void SaveResetSettingsPage::setStatusText(const QString& text)
{
    statusLabel->setText(text);
}

// The status label is left alone, because the page receives a finished text and keeps no text id
// from which it could be translated again.
void SaveResetSettingsPage::retranslate()
{
    titleLabel->setText(trId("settings.reset.title"));
    descriptionLabel->setText(trId("settings.reset.description"));
    resetButton->setText(trId("settings.reset.button"));
    exportButton->setText(trId("settings.export.button"));
    importButton->setText(trId("settings.import.button"));
}

QList<QWidget*> SaveResetSettingsPage::tabChain() const
{
    return {resetButton, exportButton, importButton};
}

// The frame is built by hand because the description belongs inside the group here, between the
// switch and the two status lines.
VirtualCameraSettingsPage::VirtualCameraSettingsPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsPage"));
    setSettingsRole(this, "page");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("settingsPageTitle"));
    setSettingsRole(titleLabel, "pageTitle");
    layout->addWidget(titleLabel);
    QVBoxLayout* group = addSettingsGroup(layout, "virtual_camera.title", false);
    QWidget* groupWidget = group->parentWidget();
    enabledCheck = new QCheckBox(groupWidget);
    enabledCheck->setObjectName(QStringLiteral("virtualCameraEnabled"));
    enabledCheck->setChecked(isVirtualCameraEnabled());
    descriptionLabel = wrappedLabel(groupWidget, "description");
    runtimeStatus = wrappedLabel(groupWidget, "status", "virtualCameraRuntimeStatus");
    saveStatus = wrappedLabel(groupWidget, "status", "virtualCameraSaveStatus");
    for (QWidget* widget : std::initializer_list<QWidget*>{enabledCheck, descriptionLabel, runtimeStatus, saveStatus})
        group->addWidget(widget);
    group->addStretch(0);
    layout->addStretch(1);

    refreshTimer = new QTimer(this);
    refreshTimer->setInterval(kVirtualCameraRefreshMs);
    // The first refresh runs directly, so the runtime status is filled at once and not after the
    // first 500 ms interval.
    refresh();
    connect(enabledCheck, &QCheckBox::toggled, this, &VirtualCameraSettingsPage::switchCamera);
    connect(refreshTimer, &QTimer::timeout, this, &VirtualCameraSettingsPage::refresh);
    // The timer runs from construction on, and nothing in this class stops it when the page is
    // hidden. As a child of the page it ends with the page.
    refreshTimer->start();
}

VirtualCameraSettingsPage::~VirtualCameraSettingsPage() = default;

// The runtime status is not touched here; the timer keeps it current.
void VirtualCameraSettingsPage::load()
{
    setCheckedQuietly(enabledCheck, isVirtualCameraEnabled());
    saveStatus->clear();
}

// When the change is refused, the box returns to the state reported by isVirtualCameraEnabled. If
// the camera is off and ticking the box fails, the box is unticked again and the error appears.
// The quiet setter keeps that correction from calling this method a second time.
void VirtualCameraSettingsPage::switchCamera(bool enabled)
{
    if (setVirtualCameraEnabled(enabled)) {
        setSettingsStatus(saveStatus, QString(), false);
        return;
    }
    setCheckedQuietly(enabledCheck, isVirtualCameraEnabled());
    setSettingsStatus(saveStatus, trId("virtual_camera.save_failed"), true);
}

// The box follows the actual state on each tick. It must be set quietly, or a state changed
// elsewhere would come back through switchCamera as if the user had asked for it. The save status
// is left alone, so an error stays readable until the next successful switch or load().
void VirtualCameraSettingsPage::refresh()
{
    runtimeStatus->setText(virtualCameraStatus());
    setCheckedQuietly(enabledCheck, isVirtualCameraEnabled());
}

void VirtualCameraSettingsPage::retranslate()
{
    enabledCheck->setText(trId("virtual_camera.enable"));
    descriptionLabel->setText(trId("virtual_camera.description"));
    // Text in saveStatus can only be the failure message, as success and load() both empty it. The
    // runtime status is not set here, since the next tick replaces it.
    if (!saveStatus->text().isEmpty())
        saveStatus->setText(trId("virtual_camera.save_failed"));
    titleLabel->setText(trId("virtual_camera.title"));
}

} // namespace kelmar
