/*
 * Adds the update and About entries to the Help menu, runs the update checks and shows their
 * answer when it does not disturb playout. A finished check is stored in pendingUpdate and shown
 * at once if nothing is on air; otherwise changes of the model's ON AIR, DSK and BGM states try
 * again. buildUpdateEntries creates the actions without text, so retranslateUpdateEntries has to
 * run before they can be read.
 */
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

namespace kelmar {

// Help > Check for Updates and About, the update checker and when its answer is shown.
void MainController::Impl::Updates::buildUpdateEntries()
{
    checkUpdatesAction = d.menus.helpMenu->addAction(QString());
    checkUpdatesAction->setObjectName(QStringLiteral("checkUpdatesAction"));
    QObject::connect(checkUpdatesAction, &QAction::triggered, &d, [this] {
        if (!updateChecker || !checkUpdatesAction->isEnabled())
            return;
        // The disabled action doubles as the mark of a running manual check;
        // retranslateUpdateEntries reads it to choose the text.
        checkUpdatesAction->setEnabled(false);
        checkUpdatesAction->setText(kelmar::trId("menu.help.checking"));
        updateChecker->checkForUpdates(true);
    });
    aboutAction = d.menus.helpMenu->addAction(QString());
    aboutAction->setObjectName(QStringLiteral("aboutAction"));
    QObject::connect(aboutAction, &QAction::triggered, &d, [this] { showAboutWindow(); });
}

void MainController::Impl::Updates::createUpdateChecker()
{
    updateChecker = new kelmar::UpdateChecker(
        QLatin1String(kelmar::kApplicationVersion),
        [this](bool manual, kelmar::UpdateCheckStatus status, const std::optional<kelmar::UpdateRelease>& release) {
            onUpdateCheckFinished(manual, status, release);
        },
        &d);
    // A result kept while playout was busy is shown once ON AIR, DSK and BGM have all gone quiet.
    const auto later = [this] { QTimer::singleShot(0, &d, [this] { showPendingUpdate(); }); };
    // The three signals go through a zero timer, so the states are examined after the model has
    // finished emitting and not in the middle of a change.
    QObject::connect(d.model, &PlaylistModel::onAirStateChanged, &d, later);
    QObject::connect(d.model, &PlaylistModel::dskStateChanged, &d, later);
    QObject::connect(d.model, &PlaylistModel::bgmStateChanged, &d, later);
    // The automatic check waits for the event loop. With the window as context, Qt drops the call
    // if the window is destroyed first.
    QTimer::singleShot(0, d.controllerWindow.data(), [this] {
        if (!d.shutdown.shuttingDown && updateChecker)
            updateChecker->checkForUpdates(false);
    });
}

void MainController::Impl::Updates::onUpdateCheckFinished(bool manual, kelmar::UpdateCheckStatus status,
                                                 const std::optional<kelmar::UpdateRelease>& release)
{
    // Nothing is touched or shown once shutdown has begun.
    if (d.shutdown.shuttingDown)
        return;
    if (checkUpdatesAction) {
        checkUpdatesAction->setEnabled(true);
        checkUpdatesAction->setText(kelmar::trId("menu.help.check_updates"));
    }
    // An automatic check reports only an available update.
    if (status != kelmar::UpdateCheckStatus::UpdateAvailable && !manual)
        return;
    // A newer answer replaces one still waiting, so at most one is shown later.
    pendingUpdate = PendingUpdate{status, release};
    pendingUpdateManual = manual;
    showPendingUpdate();
}

void MainController::Impl::Updates::showPendingUpdate()
{
    if (!pendingUpdate || d.shutdown.shuttingDown || !d.controllerWindow || !d.model)
        return;
    // An id of 0 means the slot is empty. If any slot is in use the answer stays pending: ON AIR
    // 0, DSK 7, BGM 0 still waits.
    if (d.model->onAirItemId() != 0 || d.model->dskItemId() != 0 || d.model->bgmItemId() != 0)
        return;
    // Created on first use and kept for later answers. The language is passed as a function, so it
    // can be asked for again after a switch.
    if (!updateWindow) {
        updateWindow = new kelmar::UpdateWindow(
            QLatin1String(kelmar::kApplicationVersion),
            [this] { return d.languageManager && d.languageManager->language() == kelmar::UiLanguage::Japanese; },
            d.controllerWindow);
        updateWindow->setObjectName(QStringLiteral("updateWindow"));
    }
    updateWindow->setStatus(pendingUpdate->status, pendingUpdate->release);
    updateWindow->show();
    updateWindow->raise();
    updateWindow->activateWindow();
    // Cleared after showing, otherwise the next state change would bring the window up again.
    pendingUpdate.reset();
    pendingUpdateManual = false;
}

void MainController::Impl::Updates::showAboutWindow()
{
    if (!aboutWindow) {
        aboutWindow = new kelmar::AboutWindow(d.controllerWindow.data());
        aboutWindow->setObjectName(QStringLiteral("aboutWindow"));
    }
    // Refreshed on each opening, so a reused window shows the current language.
    aboutWindow->retranslateUi();
    aboutWindow->show();
    aboutWindow->raise();
    aboutWindow->activateWindow();
}

void MainController::Impl::Updates::retranslateUpdateEntries()
{
    if (aboutAction)
        aboutAction->setText(kelmar::trId("menu.help.about"));
    if (aboutWindow)
        aboutWindow->retranslateUi();
    // A language switch during a manual check keeps the "checking" text, because the action is
    // still disabled then.
    if (checkUpdatesAction)
        checkUpdatesAction->setText(
            kelmar::trId(checkUpdatesAction->isEnabled() ? "menu.help.check_updates" : "menu.help.checking"));
    if (updateWindow)
        updateWindow->retranslate();
}

} // namespace kelmar
