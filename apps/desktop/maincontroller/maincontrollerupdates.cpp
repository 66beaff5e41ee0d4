#include "maincontroller/maincontroller_p.h"

#include "playlist/playlistmodel.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "runtime/startup.h"
#include "runtime/uilanguage.h"
#include "services/ui/aboutwindow.h"
#include "services/ui/updatewindow.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

// Help > Check for Updates and About, the update checker and when its answer is shown.
void MainController::Impl::buildUpdateEntries()
{
    checkUpdatesAction = helpMenu->addAction(QString());
    checkUpdatesAction->setObjectName(QStringLiteral("checkUpdatesAction"));
    connect(checkUpdatesAction, &QAction::triggered, this, [this] {
        if (!updateChecker || !checkUpdatesAction->isEnabled())
            return;
        checkUpdatesAction->setEnabled(false);
        checkUpdatesAction->setText(kelmar::trId("menu.help.checking"));
        updateChecker->checkForUpdates(true);
    });
    aboutAction = helpMenu->addAction(QString());
    aboutAction->setObjectName(QStringLiteral("aboutAction"));
    connect(aboutAction, &QAction::triggered, this, [this] { showAboutWindow(); });
}

void MainController::Impl::createUpdateChecker()
{
    updateChecker = new kelmar::UpdateChecker(
        QLatin1String(kelmar::kApplicationVersion),
        [this](bool manual, kelmar::UpdateCheckStatus status, const std::optional<kelmar::UpdateRelease>& release) {
            onUpdateCheckFinished(manual, status, release);
        },
        this);
    // A result kept while playout was busy is shown once ON AIR, DSK and BGM have all gone quiet.
    const auto later = [this] { QTimer::singleShot(0, this, [this] { showPendingUpdate(); }); };
    connect(model, &PlaylistModel::onAirStateChanged, this, later);
    connect(model, &PlaylistModel::dskStateChanged, this, later);
    connect(model, &PlaylistModel::bgmStateChanged, this, later);
    QTimer::singleShot(0, controllerWindow.data(), [this] {
        if (!shuttingDown && updateChecker)
            updateChecker->checkForUpdates(false);
    });
}

void MainController::Impl::onUpdateCheckFinished(bool manual, kelmar::UpdateCheckStatus status,
                                                 const std::optional<kelmar::UpdateRelease>& release)
{
    if (shuttingDown)
        return;
    if (checkUpdatesAction) {
        checkUpdatesAction->setEnabled(true);
        checkUpdatesAction->setText(kelmar::trId("menu.help.check_updates"));
    }
    // An automatic check reports only an available update.
    if (status != kelmar::UpdateCheckStatus::UpdateAvailable && !manual)
        return;
    pendingUpdate = PendingUpdate{status, release};
    pendingUpdateManual = manual;
    showPendingUpdate();
}

void MainController::Impl::showPendingUpdate()
{
    if (!pendingUpdate || shuttingDown || !controllerWindow || !model)
        return;
    if (model->onAirItemId() != 0 || model->dskItemId() != 0 || model->bgmItemId() != 0)
        return;
    if (!updateWindow) {
        updateWindow = new kelmar::UpdateWindow(
            QLatin1String(kelmar::kApplicationVersion),
            [this] { return languageManager && languageManager->language() == kelmar::UiLanguage::Japanese; },
            controllerWindow);
        updateWindow->setObjectName(QStringLiteral("updateWindow"));
    }
    updateWindow->setStatus(pendingUpdate->status, pendingUpdate->release);
    updateWindow->show();
    updateWindow->raise();
    updateWindow->activateWindow();
    pendingUpdate.reset();
    pendingUpdateManual = false;
}

void MainController::Impl::showAboutWindow()
{
    if (!aboutWindow) {
        aboutWindow = new kelmar::AboutWindow(controllerWindow.data());
        aboutWindow->setObjectName(QStringLiteral("aboutWindow"));
    }
    aboutWindow->retranslateUi();
    aboutWindow->show();
    aboutWindow->raise();
    aboutWindow->activateWindow();
}

void MainController::Impl::retranslateUpdateEntries()
{
    if (aboutAction)
        aboutAction->setText(kelmar::trId("menu.help.about"));
    if (aboutWindow)
        aboutWindow->retranslateUi();
    if (checkUpdatesAction)
        checkUpdatesAction->setText(
            kelmar::trId(checkUpdatesAction->isEnabled() ? "menu.help.check_updates" : "menu.help.checking"));
    if (updateWindow)
        updateWindow->retranslate();
}
