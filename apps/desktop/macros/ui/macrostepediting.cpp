// Adding, duplicating, deleting and moving the steps of the macro being edited.
#include "macros/ui/macroeditorwindow_p.h"

#include "playlist/playlistmodel.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QTableView>

namespace kelmar {

namespace {
// Returns -1 when the table has no current cell; each caller has to handle that before using the
// row as an index.
int currentRow(const QTableView *table)
{
    const QModelIndex current = table->currentIndex();
    return current.isValid() ? current.row() : -1;
}
} // namespace

// Shared insertion path for added, duplicated and timed steps. It edits a copy of the list and
// hands it back through setSteps, so the table sees one reset, however many steps come in.
void MacroEditorWindow::Private::insertSteps(const QList<MacroStep> &newSteps)
{
    if (runnerActive())
        return;
    // Runs before the row and the step list are read, so both are taken after a macro had to be
    // created.
    if (currentMacroIndex() < 0)
        createMacro(false);
    const int row = currentRow(stepTable);
    // With row 2 current the steps go in from index 3; with no current row they are appended.
    const int position = row >= 0 ? row + 1 : int(stepModel->steps.size());
    QList<MacroStep> steps = stepModel->steps;
    for (int i = 0; i < newSteps.size(); ++i)
        steps.insert(position + i, newSteps.at(i));
    stepModel->setSteps(steps);
    // The model reset makes the view drop its current index, so a row has to be selected again:
    // here the first of the inserted steps.
    selectStepRow(position);
    stepEdited();
    showStepDetails();
}

void MacroEditorWindow::Private::addStep()
{
    if (runnerActive())
        return;
    MacroStep step;
    step.type = static_cast<MacroStepType>(addStepTypeCombo->currentData().toInt());
    if (macroStepHasTarget(step.type)) {
        step.itemId = selectedSourceItemId();
        step.documentId = model ? model->documentId() : QString();
    }
    if (step.type == MacroStepType::WaitUntil)
        step.scheduledAt = currentDateTime().addSecs(60);
    else if (step.type == MacroStepType::RuntimeSetting)
        step.operation = QStringLiteral("masterVolume");
    else if (step.type == MacroStepType::Transport)
        step.operation = QStringLiteral("play");
    insertSteps({step});
}

void MacroEditorWindow::Private::requestAddFiles()
{
    if (runnerActive() || sourcePlaylistCombo->currentIndex() < 0)
        return;
    emit window->addFilesRequested(sourcePlaylistCombo->currentData().toInt());
}

void MacroEditorWindow::Private::addTimedOperation()
{
    if (runnerActive())
        return;
    const quint64 itemId = selectedSourceItemId();
    if (itemId == 0) {
        showMessage(text("macro.editor.select_target"));
        return;
    }
    MacroStep standby;
    standby.type = MacroStepType::Cue;
    standby.itemId = itemId;
    standby.documentId = model ? model->documentId() : QString();
    MacroStep wait;
    wait.type = MacroStepType::WaitUntil;
    wait.scheduledAt = timeCueDateTime->dateTime();
    if (timedOperationCombo->currentData().toBool()) {
        MacroStep take = standby;
        // The take starts as a copy of the cue to share its item and document, so it needs an id
        // of its own.
        take.id = newMacroUuid();
        take.type = MacroStepType::Take;
        take.requireReady = true;
        // Cueing before the wait gives the item the waiting time to get ready; the take then
        // follows at the set time. Without a take, the cue itself is what waits.
        insertSteps({standby, wait, take});
    } else {
        insertSteps({wait, standby});
    }
}

void MacroEditorWindow::Private::duplicateStep()
{
    if (runnerActive())
        return;
    const MacroStep *step = currentStep();
    if (!step)
        return;
    // A copy by value, because insertSteps replaces the model's list and the pointer must not be
    // relied on after that.
    MacroStep copy = *step;
    copy.id = newMacroUuid();
    insertSteps({copy});
}

void MacroEditorWindow::Private::deleteStep()
{
    if (runnerActive())
        return;
    const int row = currentRow(stepTable);
    if (row < 0 || row >= stepModel->steps.size())
        return;
    QList<MacroStep> steps = stepModel->steps;
    steps.removeAt(row);
    stepModel->setSteps(steps);
    // The same row now holds the following step. Deleting row 3 of four leaves three steps, so
    // qMin(3, 2) selects row 2; an emptied list selects nothing.
    selectStepRow(steps.isEmpty() ? -1 : qMin(row, int(steps.size()) - 1));
    stepEdited();
    showStepDetails();
}

void MacroEditorWindow::Private::moveStep(int delta)
{
    if (runnerActive())
        return;
    const int row = currentRow(stepTable);
    const int target = row + delta;
    // Both ends need the check: with no current row, row is -1 and a delta of 1 gives target 0,
    // which alone would look valid.
    if (row < 0 || row >= stepModel->steps.size() || target < 0 || target >= stepModel->steps.size())
        return;
    QList<MacroStep> steps = stepModel->steps;
    steps.move(row, target);
    stepModel->setSteps(steps);
    selectStepRow(target);
    stepEdited();
    showStepDetails();
}

} // namespace kelmar
