#include "maincontroller/maincontroller_p.h"

#include "edit/editpanel.h"
#include "playlist/playlistitemaction.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistpanel.h"
#include "programpanel/programpanel.h"
#include "settingsdialog/controllersettingsdialog.h"

#include <QWidget>

namespace {

// A panel signal becomes a request of its action with the signal's arguments, each as exactly
// the signal parameter's type; the dispatcher checks, guards and logs it.
template <typename Sender, typename... Args>
void forward(Sender* sender, void (Sender::*signal)(Args...), ControllerOperations* operations,
             ControllerOperations::Action action)
{
    if (!sender)
        return;
    QObject::connect(sender, signal, operations, [operations, action](Args... values) {
        operations->invoke(action, QVariantList{QVariant::fromValue(std::decay_t<Args>(values))...});
    });
}

} // namespace

// The actions the constructor binds right after the File menu exists.
void MainController::Impl::bindWindowActions()
{
    operations->bindMember(ControllerOperations::AddFilesDialog, this, &Impl::showAddMediaDialog);
    // The first close of the window is always refused by the filter and starts the shutdown, so
    // Exit reports whether the shutdown runs rather than whether the window closed.
    operations->bind(ControllerOperations::Exit, controllerWindow.data(), [this] { return requestExit(); });
    operations->setGuard(ControllerOperations::OpenSettings, this,
                         [this] { return controllerWindow && !shuttingDown && !settingsDialog; });
    operations->bind(ControllerOperations::OpenSettings, this, [this] { openSettingsDialog(false); });
}

bool MainController::Impl::requestExit()
{
    if (!controllerWindow)
        return false;
    controllerWindow->close();
    return shuttingDown || readyToClose;
}

void MainController::Impl::connectPlaylistControls()
{
    kelmar::PlaylistPanel* panel = playlistPanel;
    forward(panel, &kelmar::PlaylistPanel::addRequested, operations, ControllerOperations::AddFilesDialog);

    operations->bind(ControllerOperations::MoveItem, this,
                     [this](qulonglong itemId, int delta) { return model->moveItemBy(itemId, delta); });
    operations->bind(ControllerOperations::MoveItemToRow, this,
                     [this](qulonglong itemId, int row) { return model->moveItem(itemId, row); });
    operations->bind(ControllerOperations::TransferItem, this,
                     [this](qulonglong itemId, int playlistNumber, int row, bool copy) {
                         return transferItem(itemId, playlistNumber, row, copy);
                     });
    if (panel) {
        connect(panel, &kelmar::PlaylistPanel::moveUpRequested, operations, [this](qulonglong itemId) {
            operations->invokeWith(ControllerOperations::MoveItem, itemId, -1);
        });
        connect(panel, &kelmar::PlaylistPanel::moveDownRequested, operations, [this](qulonglong itemId) {
            operations->invokeWith(ControllerOperations::MoveItem, itemId, 1);
        });
    }
    forward(panel, &kelmar::PlaylistPanel::moveRequested, operations, ControllerOperations::MoveItemToRow);
    forward(panel, &kelmar::PlaylistPanel::itemDropRequested, operations, ControllerOperations::TransferItem);

    // Refused files are reported by addMediaFiles itself; the request ran.
    operations->bind(ControllerOperations::AddFiles, this,
                     [this](const QStringList& files) { addMediaFiles(files, true, 0); });
    forward(panel, &kelmar::PlaylistPanel::filesDropped, operations, ControllerOperations::AddFiles);

    // Removal and the bulk operations are bound with their handlers, which carry the release of
    // the playout references they need; their requests already travel here.
    forward(panel, &kelmar::PlaylistPanel::removeRequested, operations, ControllerOperations::RemoveItem);
    forward(panel, &kelmar::PlaylistPanel::bulkOperationRequested, operations, ControllerOperations::PlaylistBulk);
    if (panel)
        connect(model, &PlaylistModel::bulkUndoAvailableChanged, panel, &kelmar::PlaylistPanel::setBulkUndoAvailable);
}

bool MainController::Impl::transferItem(qulonglong itemId, int targetPlaylistNumber, int targetRow, bool copy)
{
    if (!copy)
        return model->moveItemToPlaylist(itemId, targetPlaylistNumber, targetRow);
    if (!playlistPanel || !playlistPanel->allowItemAction(itemId, PlaylistItemAction::CopyItem))
        return false;
    return model->copyItemToPlaylist(itemId, targetPlaylistNumber, targetRow) != 0;
}

// The EDIT panel's requests reach the EDIT session controller's bindings; the nominal controls
// go to it directly.
void MainController::Impl::connectEditControls()
{
    EditPanel* panel = editPanel;
    forward(playlistPanel.data(), &kelmar::PlaylistPanel::editRequested, operations,
            ControllerOperations::EditLoadSelected);
    forward(panel, &EditPanel::playRequested, operations, ControllerOperations::EditPlay);
    forward(panel, &EditPanel::pauseRequested, operations, ControllerOperations::EditPause);
    forward(panel, &EditPanel::stopRequested, operations, ControllerOperations::EditStop);
    forward(panel, &EditPanel::jumpToStartRequested, operations, ControllerOperations::EditJumpStart);
    forward(panel, &EditPanel::jumpToInRequested, operations, ControllerOperations::EditJumpIn);
    forward(panel, &EditPanel::scanBackwardRequested, operations, ControllerOperations::EditScanBackward);
    forward(panel, &EditPanel::scanForwardRequested, operations, ControllerOperations::EditScanForward);
    forward(panel, &EditPanel::scanStopRequested, operations, ControllerOperations::EditScanStop);
    forward(panel, &EditPanel::jumpToOutRequested, operations, ControllerOperations::EditJumpOut);
    forward(panel, &EditPanel::jumpToEndRequested, operations, ControllerOperations::EditJumpEnd);
    forward(panel, &EditPanel::setInRequested, operations, ControllerOperations::EditSetIn);
    forward(panel, &EditPanel::setOutRequested, operations, ControllerOperations::EditSetOut);
    forward(panel, &EditPanel::inPointTimeRequested, operations, ControllerOperations::EditInTime);
    forward(panel, &EditPanel::outPointTimeRequested, operations, ControllerOperations::EditOutTime);
    forward(panel, &EditPanel::startModeRequested, operations, ControllerOperations::EditStartMode);
    forward(panel, &EditPanel::endModeRequested, operations, ControllerOperations::EditEndMode);
    forward(panel, &EditPanel::gotoTargetRequested, operations, ControllerOperations::EditGoto);
    forward(panel, &EditPanel::repeatOptionsRequested, operations, ControllerOperations::EditRepeat);
    forward(panel, &EditPanel::fadeInRequested, operations, ControllerOperations::EditFadeIn);
    forward(panel, &EditPanel::fadeOutRequested, operations, ControllerOperations::EditFadeOut);
    forward(panel, &EditPanel::endCrossfadeRequested, operations, ControllerOperations::EditEndCrossfade);
    forward(panel, &EditPanel::seekRequested, operations, ControllerOperations::EditSeek);
    forward(panel, &EditPanel::frameStepRequested, operations, ControllerOperations::EditStepFrames);
}

// The ON AIR requests of both panels reach the program playout controller's bindings.
void MainController::Impl::connectProgramControls()
{
    forward(playlistPanel.data(), &kelmar::PlaylistPanel::onAirRequested, operations,
            ControllerOperations::TakeSelectedOnAir);
    forward(playlistPanel.data(), &kelmar::PlaylistPanel::offAirRequested, operations, ControllerOperations::OffAir);
    ProgramPanel* panel = programPanel;
    forward(panel, &ProgramPanel::offAirRequested, operations, ControllerOperations::OffAir);
    forward(panel, &ProgramPanel::ftbRequested, operations, ControllerOperations::ToggleFtb);
    forward(panel, &ProgramPanel::dskToggleRequested, operations, ControllerOperations::ToggleDsk);
    forward(panel, &ProgramPanel::dskPlayRequested, operations, ControllerOperations::DskPlay);
    forward(panel, &ProgramPanel::dskPauseRequested, operations, ControllerOperations::DskPause);
    forward(panel, &ProgramPanel::pauseRequested, operations, ControllerOperations::ProgramPause);
    forward(panel, &ProgramPanel::playRequested, operations, ControllerOperations::ProgramPlay);
}
