// The run area: enabling the run buttons and the editing areas, the status, clock and next-schedule
// lines, the execution log, and the runner's progress copied into the step table.
#include "macros/ui/macroeditorwindow_p.h"

#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTextCursor>
#include <QTimeZone>

namespace kelmar {

// Pulls the runner's state into the window in one pass: it locks editing while a macro is active,
// copies the progress into the step model, then sets the buttons, labels and log. It takes no
// arguments and derives everything from the runner, the step model and the preflight report, so
// repeating it is harmless. Without a runner it leaves the widgets as they are.
void MacroEditorWindow::Private::updateRunStatus()
{
    if (!runner)
        return;
    const bool active = runner->isActive();
    const int state = runner->state();
    macroRow->setEnabled(!active);
    splitter->setEnabled(!active);
    // Each details rebuild replaces this body, so it is fetched anew here rather than kept.
    if (QWidget *body = stepDetails->widget())
        body->setEnabled(!active);

    stepModel->runnerActive = active;
    stepModel->runnerMacroId = runner->currentMacro().id;
    stepModel->runnerStepIndex = runner->currentStepIndex();
    stepModel->runnerState = state;
    stepModel->runnerStateText = macroRunStateName(state, japanese);
    stepModel->refreshAll();

    runButton->setEnabled(!active && currentMacroIndex() >= 0 && stepModel->rowCount() > 0);
    pauseButton->setEnabled(active && state != MacroRunner::Paused);
    resumeButton->setEnabled(active && state == MacroRunner::Paused);
    stopButton->setEnabled(active);

    // The runner counts from zero: index 2 is shown as step 3, and -1 as 0.
    const int stepNumber = runner->currentStepIndex() + 1;
    executionStatus->setText(text("macro.run.status")
                                 .arg(macroRunStateName(state, japanese), QString::number(qMax(stepNumber, 0)),
                                      macroTextInLanguage(runner->statusText(), japanese)));

    clockStatus->setText(text("macro.run.clock")
                             .arg(formatMacroDateTime(currentDateTime()),
                                  text("macro.run.local_clock"),
                                  QString::fromUtf8(currentDateTime().timeZone().id())));

    QString next;
    // During a run the waits before the current step are passed over; otherwise the search starts
    // at the first row.
    const int from = active ? qMax(runner->currentStepIndex(), 0) : 0;
    for (int i = from; i < stepModel->steps.size(); ++i) {
        const MacroStep &step = stepModel->steps.at(i);
        if (step.enabled && step.type == MacroStepType::WaitUntil) {
            next = formatMacroDateTime(step.scheduledAt);
            break;
        }
    }
    if (next.isEmpty())
        next = text("macro.run.no_schedule");
    nextSchedule->setText(text("macro.run.next_schedule")
                              .arg(next, QLocale().toString(qMax<qint64>(runner->remainingWaitMs(), 0) / 1000.0,
                                                            'f', 1)));

    const QString log = (preflightReport.isEmpty() ? QString() : preflightReport + QLatin1Char('\n'))
        + runner->logLines().join(QLatin1Char('\n'));
    // Replacing the text loses the reader's cursor position, so it happens only when the log
    // differs; the cursor then goes to the end.
    if (log != executionLog->toPlainText()) {
        executionLog->setPlainText(log);
        QTextCursor cursor = executionLog->textCursor();
        cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
        executionLog->setTextCursor(cursor);
    }
}

} // namespace kelmar
