/*
 * Connects operator requests from the window and its panels to the code that carries them out.
 * Panel signals do not call the model or the EDIT and playout controllers directly, apart from the
 * nominal EDIT controls. They become named actions on the shared dispatcher, which runs whatever
 * was bound to that action. Each connect function therefore has two halves: binding actions to
 * handlers, and forwarding signals to actions. Handlers that can refuse return false or an
 * InvalidArguments result, so the outcome travels back through the dispatcher.
 */
#include "maincontroller/maincontroller_p.h"

#include "edit/control/editsessioncontroller.h"
#include "edit/ui/editpanel.h"
#include "playlist/playlistitemaction.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/playlistpanel.h"
#include "playoutcontrol/programplayoutcontroller.h"
#include "programpanel/programpanel.h"
#include "settingsdialog/controllersettingsdialog.h"

#include <QWidget>

namespace kelmar {

namespace {

// A panel signal becomes a request of its action with the signal's arguments, each as exactly
// the signal parameter's type; the dispatcher checks, guards and logs it.
template <typename Sender, typename... Args>
void forward(Sender* sender, void (Sender::*signal)(Args...), ControllerOperations* operations,
             ControllerOperations::Action action)
{
    // Panels are held in QPointers and may be null. Returning here lets callers forward without
    // checking, while the action's own binding stays usable by other callers.
    if (!sender)
        return;
    // The dispatcher is the connection's context object, so Qt drops the connection when either
    // the panel or the dispatcher is destroyed and the captured pointer is not used afterwards.
    QObject::connect(sender, signal, operations, [operations, action](Args... values) {
        // decay_t strips references and const, so a const QString& parameter travels as a plain
        // QString. The braced list keeps the values in signal order, and a signal without
        // parameters yields an empty list.
        operations->invoke(action, QVariantList{QVariant::fromValue(std::decay_t<Args>(values))...});
    });
}

} // namespace

// The actions the constructor binds right after the File menu exists.
void MainController::Impl::bindWindowActions()
{
    operations->bind(ControllerOperations::AddFilesDialog, this, [this] { addMedia.showAddMediaDialog(); });
    // The first close of the window is always refused by the filter and starts the shutdown, so
    // Exit reports whether the shutdown runs rather than whether the window closed.
    operations->bind(ControllerOperations::Exit, controllerWindow.data(), [this] { return requestExit(); });
    // Opening settings is refused once the controller window is gone, during shutdown, and while a
    // settings dialog exists. settingsDialog is a QPointer, so it turns null by itself when the
    // dialog is destroyed and the action becomes available again.
    operations->setGuard(ControllerOperations::OpenSettings, this,
                         [this] { return controllerWindow && !shutdown.shuttingDown && !settingsDialog; });
    // False means the dialog is not asked to show its audio output page.
    operations->bind(ControllerOperations::OpenSettings, this, [this] { openSettingsDialog(false); });
}

// Asks the controller window to close and reads the answer from the shutdown and still capture
// state, because the close itself is refused the first time. Returns false when the window no
// longer exists.
bool MainController::Impl::requestExit()
{
    if (!controllerWindow)
        return false;
    // close() delivers its event synchronously, so the event filter has already run and updated
    // the flags read below by the time it returns.
    controllerWindow->close();
    // A close held back for a still capture runs once the capture has finished.
    return shutdown.shuttingDown || shutdown.readyToClose || still.closeAfterStillCapture;
}

// The bindings are made whether or not the playlist panel exists; just the signal connections
// depend on it.
void MainController::Impl::connectPlaylistControls()
{
    kelmar::PlaylistPanel* panel = playlistPanel;
    forward(panel, &kelmar::PlaylistPanel::addRequested, operations, ControllerOperations::AddFilesDialog);

    // MoveItem takes an offset relative to the item's present row, while MoveItemToRow below takes
    // the target row itself.
    operations->bind(ControllerOperations::MoveItem, this,
                     [this](qulonglong itemId, int delta) { return model->moveItemBy(itemId, delta); });
    operations->bind(ControllerOperations::MoveItemToRow, this,
                     [this](qulonglong itemId, int row) { return model->moveItem(itemId, row); });
    // The parameter order must match the arguments of itemDropRequested, since the dispatcher
    // receives them by position: item, target playlist, target row, copy.
    operations->bind(ControllerOperations::TransferItem, this,
                     [this](qulonglong itemId, int playlistNumber, int row, bool copy) {
                         return transferItem(itemId, playlistNumber, row, copy);
                     });
    if (panel) {
        // The signal carries just the item id, so forward() cannot supply the offset. Moving item
        // 42 up invokes MoveItem with 42 and -1, which ends in moveItemBy(42, -1).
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
                     [this](const QStringList& files) { addMedia.addMediaFiles(files, true, 0); });
    // Dropped files go through the AddFiles binding above, which passes true for rememberDirectory
    // and 0 as the playlist number.
    forward(panel, &kelmar::PlaylistPanel::filesDropped, operations, ControllerOperations::AddFiles);

    // Both release the playout's hold on the items first; refused ones report Rejected.
    operations->bind(ControllerOperations::RemoveItem, this,
                     [this](qulonglong itemId) { return removePlaylistItem(itemId); });
    operations->bind(ControllerOperations::PlaylistBulk, this,
                     [this](PlaylistBulkOperation operation) { return applyPlaylistBulkOperation(operation); });
    forward(panel, &kelmar::PlaylistPanel::removeRequested, operations, ControllerOperations::RemoveItem);
    forward(panel, &kelmar::PlaylistPanel::bulkOperationRequested, operations, ControllerOperations::PlaylistBulk);
    // This one runs the other way, from model to panel, and reports state rather than requesting
    // anything, so it bypasses the dispatcher. It also bypasses the null check in forward() and
    // needs its own.
    if (panel)
        connect(model, &PlaylistModel::bulkUndoAvailableChanged, panel, &kelmar::PlaylistPanel::setBulkUndoAvailable);
}

// Moves or copies one item to a row of another playlist and returns whether it was done.
bool MainController::Impl::transferItem(qulonglong itemId, int targetPlaylistNumber, int targetRow, bool copy)
{
    // A move goes straight to the model, without the panel's permission that a copy needs.
    if (!copy)
        return model->moveItemToPlaylist(itemId, targetPlaylistNumber, targetRow);
    // The panel decides whether this item may be copied, so without a panel every copy is refused.
    if (!playlistPanel || !playlistPanel->allowItemAction(itemId, PlaylistItemAction::CopyItem))
        return false;
    // The model answers a copy with a number rather than a bool; 0 counts as refused and any other
    // value as done.
    return model->copyItemToPlaylist(itemId, targetPlaylistNumber, targetRow) != 0;
}

// The EDIT panel's requests reach the EDIT session controller's bindings; the nominal controls
// go to it directly.
void MainController::Impl::connectEditControls()
{
    using A = ControllerOperations;
    using R = ControllerOperations::Result;
    // Without an EDIT session none of these actions is bound here, yet the panel signals further
    // down are still forwarded to the dispatcher.
    if (kelmar::EditSessionController* edit = editSession) {
        using E = kelmar::EditSessionController;
        operations->bindMember(A::EditLoadSelected, edit, &E::loadSelectedItem);
        operations->bindMember(A::EditToggleStartMode, edit, &E::toggleStartMode);
        operations->bindMember(A::EditToggleFadeOut, edit, &E::toggleFadeOut);
        operations->bindMember(A::EditReset, edit, &E::resetEditor);
        operations->bindMember(A::EditPlay, edit, &E::play);
        operations->bindMember(A::EditPause, edit, &E::pause);
        operations->bindMember(A::EditStop, edit, &E::stopPlayback);
        operations->bindMember(A::EditJumpStart, edit, &E::jumpToStart);
        operations->bindMember(A::EditJumpIn, edit, &E::jumpToIn);
        operations->bindMember(A::EditScanBackward, edit, &E::startScanBackward);
        operations->bindMember(A::EditScanForward, edit, &E::startScanForward);
        operations->bindMember(A::EditScanStop, edit, &E::stopScan);
        operations->bindMember(A::EditJumpOut, edit, &E::jumpToOut);
        operations->bindMember(A::EditJumpEnd, edit, &E::jumpToEnd);
        operations->bindMember(A::EditSetIn, edit, &E::setInPoint);
        operations->bindMember(A::EditSetOut, edit, &E::setOutPoint);
        // Times and durations are never negative; the repeat end mode is one of its four.
        operations->bind(A::EditInTime, edit, [edit](qlonglong ms) -> R {
            // A time of -1 is answered with InvalidArguments before the setter runs, leaving the
            // in point as it was; 0 passes.
            if (ms < 0)
                return {A::InvalidArguments};
            edit->setInPointTime(ms);
            return {A::Invoked};
        });
        operations->bind(A::EditOutTime, edit, [edit](qlonglong ms) -> R {
            if (ms < 0)
                return {A::InvalidArguments};
            edit->setOutPointTime(ms);
            return {A::Invoked};
        });
        operations->bindMember(A::EditStartMode, edit, &E::setStartMode);
        operations->bindMember(A::EditEndMode, edit, &E::setEndMode);
        operations->bindMember(A::EditGoto, edit, &E::setGotoTarget);
        operations->bind(A::EditRepeat, edit, [edit](int count, PlaylistRepeatEndMode mode) -> R {
            // An enum variable can hold a number outside its named values, so the mode is checked
            // as an integer: 0 to 3 pass, 4 is refused. The count is handed on as it came.
            const int value = playlistEnumValue(mode);
            if (value < 0 || value > 3)
                return {A::InvalidArguments};
            edit->setRepeatOptions(count, mode);
            return {A::Invoked};
        });
        // Builds the handler for the three setters that share the signature (bool, qlonglong). The
        // returned lambda copies both the session pointer and the member pointer, so it stays
        // valid after this local helper is gone. The duration is checked even when the fade is
        // being switched off: (false, -1) is refused.
        const auto fade = [edit](void (E::*set)(bool, qlonglong)) {
            return [edit, set](bool enabled, qlonglong ms) -> R {
                if (ms < 0)
                    return {A::InvalidArguments};
                (edit->*set)(enabled, ms);
                return {A::Invoked};
            };
        };
        operations->bind(A::EditFadeIn, edit, fade(&E::setFadeIn));
        operations->bind(A::EditFadeOut, edit, fade(&E::setFadeOut));
        operations->bind(A::EditEndCrossfade, edit, fade(&E::setEndCrossfade));
        if (EditPanel* panel = editPanel) {
            // These three connections skip the dispatcher, so its checks, guards and logging do
            // not apply to the nominal controls.
            connect(panel, &EditPanel::nominalVolumeRequested, edit, &E::setNominalVolume);
            connect(panel, &EditPanel::nominalDelayRequested, edit, &E::setNominalDelayFrames);
            connect(panel, &EditPanel::nominalEqRequested, edit, &E::setNominalEq);
        }
        // Just the lower bound is checked here; a position beyond the end of the item is passed on
        // to seek().
        operations->bind(A::EditSeek, edit, [edit](qlonglong ms) -> R {
            if (ms < 0)
                return {A::InvalidArguments};
            edit->seek(ms);
            return {A::Invoked};
        });
        operations->bindMember(A::EditStepFrames, edit, &E::stepFrames);
    }
    EditPanel* panel = editPanel;
    // The edit request comes from the playlist panel, not the EDIT panel. data() is needed because
    // template deduction does not convert a QPointer to the raw pointer forward() expects.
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
    // A negative time from the panel is caught by the EditInTime handler bound above, not by this
    // connection.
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
    // As with the EDIT session, a missing playout controller skips the bindings but not the
    // forwarding below.
    if (kelmar::ProgramPlayoutController* onAir = playout) {
        using P = kelmar::ProgramPlayoutController;
        using A = ControllerOperations;
        operations->bindMember(A::TakeSelectedOnAir, onAir, &P::takeSelectedPlaylistItemOnAir);
        operations->bindMember(A::OffAir, onAir, &P::clearOnAir);
        operations->bindMember(A::ToggleFtb, onAir, &P::toggleFtb);
        operations->bindMember(A::ToggleDsk, onAir, &P::toggleDsk);
        operations->bindMember(A::DskPlay, onAir, &P::playDsk);
        operations->bindMember(A::DskPause, onAir, &P::pauseDsk);
        operations->bindMember(A::ProgramPause, onAir, &P::pauseOnAir);
        operations->bindMember(A::ProgramPlay, onAir, &P::playOnAir);
        // No panel signal in this function is forwarded to this action; it runs when the action is
        // requested by name.
        operations->bindMember(A::ProgramTogglePlayback, onAir, &P::togglePlayback);
    }
    forward(playlistPanel.data(), &kelmar::PlaylistPanel::onAirRequested, operations,
            ControllerOperations::TakeSelectedOnAir);
    forward(playlistPanel.data(), &kelmar::PlaylistPanel::offAirRequested, operations, ControllerOperations::OffAir);
    ProgramPanel* panel = programPanel;
    // Shares its action with the playlist panel's off-air signal, so both buttons take the same
    // path to clearOnAir().
    forward(panel, &ProgramPanel::offAirRequested, operations, ControllerOperations::OffAir);
    forward(panel, &ProgramPanel::ftbRequested, operations, ControllerOperations::ToggleFtb);
    forward(panel, &ProgramPanel::dskToggleRequested, operations, ControllerOperations::ToggleDsk);
    forward(panel, &ProgramPanel::dskPlayRequested, operations, ControllerOperations::DskPlay);
    forward(panel, &ProgramPanel::dskPauseRequested, operations, ControllerOperations::DskPause);
    forward(panel, &ProgramPanel::pauseRequested, operations, ControllerOperations::ProgramPause);
    forward(panel, &ProgramPanel::playRequested, operations, ControllerOperations::ProgramPlay);
    // The four operator timer requests come from the program panel too, but they are not among the
    // actions bound to the playout controller above and do not depend on it.
    forward(panel, &ProgramPanel::operatorTimerStartRequested, operations, ControllerOperations::OperatorTimerStart);
    forward(panel, &ProgramPanel::operatorTimerPauseRequested, operations, ControllerOperations::OperatorTimerPause);
    forward(panel, &ProgramPanel::operatorTimerResetRequested, operations, ControllerOperations::OperatorTimerReset);
    forward(panel, &ProgramPanel::operatorTimerSettingsRequested, operations,
            ControllerOperations::OperatorTimerSettings);
}

} // namespace kelmar
