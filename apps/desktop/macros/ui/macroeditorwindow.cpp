/*
 * Builds the macro editor's widgets and keeps them in step with the playlist model and the macro
 * runner. The private part holds a working copy of the macros, and the step table holds the
 * selected macro's steps; commitMacros carries edits from table to copy to model, and reloadMacros
 * brings the model's state back. The loading flag silences handlers while widgets are filled, and
 * applyingOwnChange keeps the window's own commit from reloading it. Commits are refused while the
 * runner is active. build must come before the other private methods, because it creates the
 * widgets they use.
 */
#include "macros/ui/macroeditorwindow_p.h"

#include "playlist/playlistmodel.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kelmar {

using kelmar::scaledPixels;

MacroEditorWindow::MacroEditorWindow(PlaylistModel *playlistModel, MacroRunner *runner, QWidget *parent)
    : QWidget(parent, Qt::Window), d(std::make_unique<Private>())
{
    d->window = this;
    d->model = playlistModel;
    d->runner = runner;
    setObjectName(QStringLiteral("macroEditorWindow"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    resize(kelmar::scaledSize(1380, 840));
    setMinimumSize(kelmar::scaledSize(980, 620));
    // Must come before the connections below, whose handlers use the widgets without testing for
    // null.
    d->build();

    Private *p = d.get();
    if (playlistModel) {
        connect(playlistModel, &PlaylistModel::macrosChanged, this, [p] { p->reloadMacros(); });
        // A reset can change macros, playlists and items together, so everything drawn from the
        // model is read again.
        connect(playlistModel, &PlaylistModel::modelReset, this, [p] {
            p->reloadMacros();
            p->reloadSourcePlaylists();
            p->showStepDetails();
        });
        const auto playlists = [p] { p->reloadSourcePlaylists(); };
        connect(playlistModel, &PlaylistModel::playlistAdded, this, playlists);
        connect(playlistModel, &PlaylistModel::playlistRemoved, this, playlists);
        connect(playlistModel, &PlaylistModel::playlistOrderChanged, this, playlists);
        connect(playlistModel, &PlaylistModel::playlistNameChanged, this, playlists);
        connect(playlistModel, &PlaylistModel::countChanged, this, [this, p] {
            p->reloadSourceItems();
            p->stepModel->refreshAll();
            // The zero timer puts the rebuild of the details off until control is back in the
            // event loop, so it does not happen inside the model's signal. With the window as
            // context, the call is dropped if the window is destroyed first.
            QTimer::singleShot(0, this, [p] { p->showStepDetails(); });
        });
        const auto items = [p] {
            p->reloadSourceItems();
            p->stepModel->refreshAll();
        };
        connect(playlistModel, &PlaylistModel::itemChanged, this, items);
        connect(playlistModel, &PlaylistModel::itemMoved, this, items);
        connect(playlistModel, &PlaylistModel::itemMovedToPlaylist, this, items);
    }
    if (runner) {
        const auto status = [p] { p->updateRunStatus(); };
        connect(runner, &MacroRunner::stateChanged, this, status);
        connect(runner, &MacroRunner::progressChanged, this, status);
        connect(runner, &MacroRunner::logAdded, this, status);
    }
    // Refreshes the run status four times a second between the runner's signals. The timer keeps
    // running after a close, which only hides the window, so the visibility test saves the work.
    auto *timer = new QTimer(this);
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, [this, p] {
        if (isVisible())
            p->updateRunStatus();
    });
    timer->start();
}

MacroEditorWindow::~MacroEditorWindow()
{
    // The content goes while the private part still exists, and silently: its handlers reach
    // sibling widgets that may already be gone.
    d->loading = true;
    if (d->root) {
        for (QObject *child : d->root->findChildren<QObject *>())
            child->blockSignals(true);
        delete d->root;
    }
}

// Ignoring the event keeps the window and its widgets alive, so the selection and the typed search
// are still there when it is shown again.
void MacroEditorWindow::closeEvent(QCloseEvent *event)
{
    hide();
    event->ignore();
}

void MacroEditorWindow::setLanguageManager(kelmar::UiLanguageManager *manager)
{
    // Without this the previous manager could still switch the language and rebuild the window.
    if (d->languageManager)
        d->languageManager->disconnect(this);
    d->languageManager = manager;
    if (manager) {
        d->japanese = manager->language() == kelmar::UiLanguage::Japanese;
        Private *p = d.get();
        connect(manager, &kelmar::UiLanguageManager::languageChanged, this, [p](kelmar::UiLanguage language) {
            p->japanese = language == kelmar::UiLanguage::Japanese;
            // Texts are set when the widgets are created, so a new language needs a full rebuild.
            p->build();
        });
    }
    // Runs for a null manager too; the window then keeps the language it had last.
    d->build();
}

QString MacroEditorWindow::Private::text(const char *id) const
{
    return kelmar::trIdIn(japanese ? kelmar::UiLanguage::Japanese : kelmar::UiLanguage::English, id);
}

bool MacroEditorWindow::Private::runnerActive() const
{
    return runner && runner->isActive();
}

// The layout gives the button its parent, at the latest when the layout itself is installed in a
// widget, so the button goes with the root at the next build. The handler is a plain callback,
// which lets callers pass lambdas that capture the private part.
QPushButton *MacroEditorWindow::Private::addButton(QBoxLayout *layout, const char *textId, const char *objectName,
                                                   std::function<void()> handler)
{
    auto *button = new QPushButton(text(textId));
    button->setObjectName(QLatin1String(objectName));
    layout->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, window, [handler = std::move(handler)] { handler(); });
    return button;
}

// Runs once from the constructor and again from setLanguageManager and on each language change. It
// notes the selected row, the source playlist and the search text, replaces the root with all its
// widgets, refills them from the model and puts the noted values back. The selected macro survives
// through currentMacroId, which is not a widget's state.
void MacroEditorWindow::Private::build()
{
    const int keptRow = stepTable && stepTable->currentIndex().isValid() ? stepTable->currentIndex().row() : -1;
    const bool firstBuild = root == nullptr;
    // On the first build there is no combo box to ask yet, so the active playlist is the starting
    // choice, or 0 without a model.
    const QVariant keptPlaylist = firstBuild
        ? QVariant(model ? model->activePlaylistNumber() : 0)
        : sourcePlaylistCombo->currentData();
    const QString keptSearch = firstBuild ? QString() : sourceSearch->text();
    // Takes the old step table and its model along, so whatever is to be kept must be read above.
    // The widget members point at deleted objects from here until each is assigned again below.
    delete root;

    window->setWindowTitle(text("macro.editor.title"));
    root = new QWidget(window);
    window->layout()->addWidget(root);
    auto *rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(scaledPixels(12), scaledPixels(12), scaledPixels(12), scaledPixels(12));
    rootLayout->setSpacing(scaledPixels(8));

    macroRow = new QWidget;
    auto *macroLayout = new QHBoxLayout(macroRow);
    macroLayout->setContentsMargins(0, 0, 0, 0);
    macroCombo = new QComboBox;
    macroCombo->setObjectName(QStringLiteral("macroDefinitionCombo"));
    macroCombo->setAccessibleName(text("macro.editor.select_macro"));
    macroCombo->setMinimumContentsLength(14);
    macroLayout->addWidget(macroCombo, 1);
    nameEdit = new QLineEdit;
    nameEdit->setObjectName(QStringLiteral("macroNameEdit"));
    nameEdit->setPlaceholderText(text("macro.editor.macro_name"));
    nameEdit->setAccessibleName(text("macro.editor.macro_name"));
    macroLayout->addWidget(nameEdit, 1);
    addButton(macroLayout, "macro.editor.new", "macroNewButton", [this] { createMacro(false); });
    addButton(macroLayout, "macro.editor.duplicate", "macroDuplicateButton", [this] { createMacro(true); });
    addButton(macroLayout, "macro.editor.delete", "macroDeleteButton", [this] { deleteMacro(); });
    addButton(macroLayout, "macro.editor.save", "macroSaveButton", [this] {
        // The save request goes out only after the model has accepted the macros, so a refused
        // edit is not reported as ready to save.
        if (commitMacros())
            emit window->saveRequested();
    });
    // False only checks and reports; the run button passes true to start after a clean check.
    addButton(macroLayout, "macro.editor.preflight", "macroPreflightButton", [this] { showPreflight(false); });
    rootLayout->addWidget(macroRow);

    splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    rootLayout->addWidget(splitter, 1);

    auto *sourceBox = new QGroupBox(text("macro.editor.playlist_items"));
    auto *sourceLayout = new QVBoxLayout(sourceBox);
    sourcePlaylistCombo = new QComboBox;
    sourcePlaylistCombo->setObjectName(QStringLiteral("macroSourcePlaylistCombo"));
    sourcePlaylistCombo->setAccessibleName(text("macro.editor.source_playlist"));
    sourceLayout->addWidget(sourcePlaylistCombo);
    sourceSearch = new QLineEdit;
    sourceSearch->setObjectName(QStringLiteral("macroSourceSearch"));
    sourceSearch->setPlaceholderText(text("macro.editor.search_items"));
    sourceSearch->setAccessibleName(text("macro.editor.search_items"));
    sourceLayout->addWidget(sourceSearch);
    sourceItems = new QListWidget;
    sourceItems->setObjectName(QStringLiteral("macroSourceItems"));
    sourceItems->setAccessibleName(text("macro.editor.source_items"));
    sourceLayout->addWidget(sourceItems, 1);
    addStepTypeCombo = new QComboBox;
    addStepTypeCombo->setObjectName(QStringLiteral("macroAddStepTypeCombo"));
    addStepTypeCombo->setAccessibleName(text("macro.editor.step_type_to_add"));
    for (MacroStepType kind : macroStepKinds())
        addStepTypeCombo->addItem(macroStepKindName(kind, japanese), static_cast<int>(kind));
    sourceLayout->addWidget(addStepTypeCombo);
    addButton(sourceLayout, "macro.editor.add_step", "macroAddStepButton", [this] { addStep(); });
    addButton(sourceLayout, "macro.editor.add_files", "macroAddFilesButton",
              [this] { requestAddFiles(); });
    auto *timedBox = new QGroupBox(text("macro.editor.add_timed_operation"));
    auto *timedLayout = new QVBoxLayout(timedBox);
    // Proposes a moment one minute ahead: opened at 12:00:00, it offers 12:01:00.
    timeCueDateTime = new QDateTimeEdit(currentDateTime().addSecs(60));
    timeCueDateTime->setObjectName(QStringLiteral("macroTimeCueDateTime"));
    timeCueDateTime->setCalendarPopup(true);
    // Takes the date order from the locale but fixes the time part, so that seconds can be set
    // whatever the locale's short time looks like.
    timeCueDateTime->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss"));
    timeCueDateTime->setAccessibleName(text("macro.editor.execution_date_time"));
    timedLayout->addWidget(timeCueDateTime);
    timedOperationCombo = new QComboBox;
    // The item data tells the two operations apart: true for on air, false for cue.
    timedOperationCombo->addItem(text("macro.editor.on_air_at_time"), true);
    timedOperationCombo->addItem(text("macro.editor.cue_at_time"), false);
    timedLayout->addWidget(timedOperationCombo);
    addButton(timedLayout, "macro.editor.add_timed_operation", "macroAddTimeCueButton",
              [this] { addTimedOperation(); });
    sourceLayout->addWidget(timedBox);
    splitter->addWidget(sourceBox);

    auto *stepsBox = new QGroupBox(text("macro.editor.steps"));
    auto *stepsLayout = new QVBoxLayout(stepsBox);
    stepTable = new QTableView;
    stepTable->setObjectName(QStringLiteral("macroStepTable"));
    stepTable->setAccessibleName(text("macro.editor.execution_steps"));
    // The table is the parent, so the model is deleted with it at the next build.
    stepModel = new StepTableModel(model, stepTable);
    stepModel->japanese = japanese;
    stepModel->changed = [this] { stepEdited(); };
    // A moved step sits in a new row, so that row is selected again and the details follow it.
    stepModel->moved = [this](int row) {
        selectStepRow(row);
        showStepDetails();
    };
    stepTable->setModel(stepModel);
    stepTable->setSelectionMode(QAbstractItemView::SingleSelection);
    stepTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    stepTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    stepTable->setDragDropMode(QAbstractItemView::InternalMove);
    // With overwriting off, a drop inserts between rows instead of replacing the row under the
    // pointer.
    stepTable->setDragDropOverwriteMode(false);
    stepTable->setDefaultDropAction(Qt::MoveAction);
    stepTable->setDropIndicatorShown(true);
    stepTable->verticalHeader()->hide();
    stepTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    stepTable->horizontalHeader()->setStretchLastSection(true);
    const int widths[] = {40, 60, 115, 180, 190};
    // Never narrower than the column's heading at the operator's text size.
    for (int column = 0; column < int(std::size(widths)); ++column)
        stepTable->setColumnWidth(column, std::max(scaledPixels(widths[column]),
                                                   stepTable->horizontalHeader()->sectionSizeHint(column)));
    stepsLayout->addWidget(stepTable, 1);
    auto *stepButtons = new QHBoxLayout;
    addButton(stepButtons, "macro.editor.duplicate", "macroDuplicateStepButton", [this] { duplicateStep(); });
    addButton(stepButtons, "macro.editor.delete", "macroDeleteStepButton", [this] { deleteStep(); });
    addButton(stepButtons, "macro.editor.move_up", "macroMoveStepUpButton", [this] { moveStep(-1); });
    addButton(stepButtons, "macro.editor.move_down", "macroMoveStepDownButton", [this] { moveStep(+1); });
    stepButtons->addStretch();
    stepsLayout->addLayout(stepButtons);
    splitter->addWidget(stepsBox);

    stepDetails = new QScrollArea;
    stepDetails->setObjectName(QStringLiteral("macroStepDetails"));
    stepDetails->setWidgetResizable(true);
    stepDetails->setMinimumWidth(scaledPixels(300));
    splitter->addWidget(stepDetails);
    // The sizes below set the starting widths; when the window grows, the steps column in the
    // middle takes the largest share.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    splitter->setStretchFactor(2, 2);
    splitter->setSizes({scaledPixels(260), scaledPixels(620), scaledPixels(360)});

    message = new QLabel;
    message->setObjectName(QStringLiteral("macroEditorMessage"));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->hide();
    rootLayout->addWidget(message);

    auto *runLayout = new QHBoxLayout;
    runButton = addButton(runLayout, "macro.editor.run", "macroRunButton", [this] { showPreflight(true); });
    pauseButton = addButton(runLayout, "common.pause", "macroPauseButton", [this] {
        if (runner)
            runner->pause();
    });
    resumeButton = addButton(runLayout, "macro.editor.resume", "macroResumeButton", [this] {
        if (runner)
            runner->resume();
    });
    stopButton = addButton(runLayout, "common.stop", "macroStopButton", [this] {
        if (runner)
            runner->stop();
    });
    executionStatus = new QLabel;
    executionStatus->setObjectName(QStringLiteral("macroExecutionStatus"));
    executionStatus->setWordWrap(true);
    runLayout->addWidget(executionStatus, 1);
    rootLayout->addLayout(runLayout);
    clockStatus = new QLabel;
    clockStatus->setObjectName(QStringLiteral("macroClockStatus"));
    clockStatus->setWordWrap(true);
    rootLayout->addWidget(clockStatus);
    nextSchedule = new QLabel;
    nextSchedule->setObjectName(QStringLiteral("macroNextSchedule"));
    nextSchedule->setWordWrap(true);
    rootLayout->addWidget(nextSchedule);
    executionLog = new QPlainTextEdit;
    executionLog->setObjectName(QStringLiteral("macroExecutionLog"));
    executionLog->setReadOnly(true);
    executionLog->setAccessibleName(text("macro.editor.execution_log"));
    executionLog->setMaximumBlockCount(1000);
    executionLog->setMaximumHeight(scaledPixels(130));
    rootLayout->addWidget(executionLog);

    // From here on the handlers are live, and the reloads below fill these same widgets. The
    // loading flag or a signal blocker keeps the fills of the combo boxes and the step table from
    // calling back.
    QObject::connect(macroCombo, &QComboBox::currentIndexChanged, window, [this] {
        if (!loading)
            selectMacro(macroCombo->currentData().toString());
    });
    QObject::connect(nameEdit, &QLineEdit::editingFinished, window, [this] { renameMacro(); });
    QObject::connect(sourcePlaylistCombo, &QComboBox::currentIndexChanged, window, [this] {
        if (!loading)
            reloadSourceItems();
    });
    QObject::connect(sourceSearch, &QLineEdit::textChanged, window, [this] { reloadSourceItems(); });
    // setModel gives the table a new selection model, so this connection has to come after it.
    QObject::connect(stepTable->selectionModel(), &QItemSelectionModel::currentRowChanged, window, [this] {
        if (!loading)
            showStepDetails();
    });

    // Comes after the last widget is created, since selecting a macro also updates the step
    // details and the run status.
    reloadMacros();
    reloadSourcePlaylists();
    // If the noted playlist no longer exists, the choice made by reloadSourcePlaylists stays.
    const int playlistEntry = sourcePlaylistCombo->findData(keptPlaylist);
    if (playlistEntry >= 0)
        sourcePlaylistCombo->setCurrentIndex(playlistEntry);
    // A non-empty text triggers textChanged and with it a new filtering of the source list.
    sourceSearch->setText(keptSearch);
    // The new table had no current step to keep, so reloadMacros has chosen row 0; this brings the
    // earlier row back if the macro still has that many steps.
    if (keptRow >= 0 && keptRow < stepModel->steps.size())
        selectStepRow(keptRow);
    showStepDetails();
    updateRunStatus();
}

// Finds the macro by id, since positions shift when macros are added or removed. The result is -1
// when no macro has the id, as after deleteMacro has cleared it.
int MacroEditorWindow::Private::currentMacroIndex() const
{
    for (int i = 0; i < macros.size(); ++i) {
        if (macros.at(i).id == currentMacroId)
            return i;
    }
    return -1;
}

void MacroEditorWindow::Private::selectStepRow(int row)
{
    // Callers pass -1 for a macro without steps; clearing also removes the current index, so
    // currentStep then returns null.
    if (row < 0 || row >= stepModel->rowCount()) {
        stepTable->selectionModel()->clear();
        return;
    }
    stepTable->selectionModel()->setCurrentIndex(stepModel->index(row, 0), QItemSelectionModel::ClearAndSelect
                                                                             | QItemSelectionModel::Rows);
}

// Shows a macro in the step table and the name field; an unknown or empty id empties both and
// disables the name. The selected step is found again by its id, not its row: if a reload puts a
// new step above row 2, the selection moves to row 3. When the id is not found, the first step is
// selected.
void MacroEditorWindow::Private::selectMacro(const QString &macroId)
{
    currentMacroId = macroId;
    const int index = currentMacroIndex();
    const MacroStep *kept = currentStep();
    // The id is copied because the pointer leads into the list that setSteps replaces.
    const QString keptStepId = kept ? kept->id : QString();
    loading = true;
    stepModel->shownMacroId = macroId;
    stepModel->setSteps(index >= 0 ? macros.at(index).steps : QList<MacroStep>());
    nameEdit->setText(index >= 0 ? macros.at(index).name : QString());
    nameEdit->setEnabled(index >= 0);
    int row = -1;
    for (int i = 0; i < stepModel->steps.size(); ++i) {
        if (!keptStepId.isEmpty() && stepModel->steps.at(i).id == keptStepId) {
            row = i;
            break;
        }
    }
    if (row < 0 && !stepModel->steps.isEmpty())
        row = 0;
    selectStepRow(row);
    loading = false;
    // The selection handler stayed silent while loading was set, so the details are updated here,
    // once.
    showStepDetails();
    updateRunStatus();
}

// Sends the working copy to the model as a whole and returns whether it was accepted. While the
// runner is active, during loading or without a model it returns false and shows no message. After
// a refusal the model's error is shown and the edit stays in the working copy.
bool MacroEditorWindow::Private::commitMacros()
{
    if (runnerActive() || loading || !model)
        return false;
    const int index = currentMacroIndex();
    // The table holds the newest steps of the current macro, so they go into the list first. The
    // table must therefore already show the current macro when this runs.
    if (index >= 0)
        macros[index].steps = stepModel->steps;
    QString error;
    // A macrosChanged signal sent from within setMacros would otherwise reload the window and
    // replace the table's steps in the middle of an edit. Callers that want a reload do it
    // themselves afterwards.
    applyingOwnChange = true;
    const bool accepted = model->setMacros(macros, &error);
    applyingOwnChange = false;
    if (!accepted)
        showMessage(error);
    return accepted;
}

// Each step edit goes to the model at once; the save button is needed only for the save request.
void MacroEditorWindow::Private::stepEdited()
{
    if (loading || runnerActive())
        return;
    stepModel->refreshAll();
    commitMacros();
}

// Returns a pointer into the table's own list, valid only until steps are added, removed or
// replaced. Null means that no step is selected.
MacroStep *MacroEditorWindow::Private::currentStep()
{
    const QModelIndex current = stepTable->currentIndex();
    if (!current.isValid() || current.row() >= stepModel->steps.size())
        return nullptr;
    return &stepModel->steps[current.row()];
}

// Returns 0 when no source item is selected.
quint64 MacroEditorWindow::Private::selectedSourceItemId() const
{
    const QListWidgetItem *item = sourceItems->currentItem();
    return item ? item->data(Qt::UserRole).toULongLong() : 0;
}

void MacroEditorWindow::Private::showMessage(const QString &text)
{
    message->setText(text);
    // An empty text hides the label, so it takes no room in the layout.
    message->setVisible(!text.isEmpty());
}

QDateTime MacroEditorWindow::Private::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QString MacroEditorWindow::Private::playlistLabel(int playlistNumber) const
{
    return macroPlaylistLabel(model, playlistNumber, japanese);
}

QString MacroEditorWindow::Private::targetLabel(quint64 itemId) const
{
    return macroTargetLabel(model, itemId, japanese);
}

// Replaces the working copy with the model's macros and refills the combo box. The selected macro
// is kept by id; if it is gone, the first one is shown, and with no macros at all the editor is
// emptied.
void MacroEditorWindow::Private::reloadMacros()
{
    if (applyingOwnChange)
        return;
    macros = model ? model->macros() : QList<MacroDefinition>();
    loading = true;
    macroCombo->clear();
    int entry = -1;
    for (int i = 0; i < macros.size(); ++i) {
        macroCombo->addItem(macros.at(i).name, macros.at(i).id);
        if (macros.at(i).id == currentMacroId)
            entry = i;
    }
    if (entry < 0 && !macros.isEmpty())
        entry = 0;
    macroCombo->setCurrentIndex(entry);
    loading = false;
    // The combo box's handler was silenced during the fill, so the macro is selected directly.
    selectMacro(entry >= 0 ? macros.at(entry).id : QString());
}

void MacroEditorWindow::Private::createMacro(bool duplicate)
{
    if (runnerActive())
        return;
    const int index = currentMacroIndex();
    MacroDefinition macro;
    if (duplicate && index >= 0) {
        const MacroDefinition &source = macros.at(index);
        macro.name = source.name + text("macro.editor.copy_suffix");
        macro.steps = source.steps;
        // The copied steps need ids of their own, because selectMacro recognises a step by its id;
        // with shared ids it could not tell a step from its copy.
        for (MacroStep &step : macro.steps)
            step.id = newMacroUuid();
    } else {
        // The number is the count plus one, so the first macro gets 1 and a third one gets 3. It
        // is only a label; macros are told apart by id.
        macro.name = text("macro.editor.new_name").arg(macros.size() + 1);
    }
    macros.append(macro);
    // The new macro becomes current and its steps go into the table before the commit. Otherwise
    // commitMacros would write the steps of the macro shown before into a macro's entry that no
    // longer matches the table.
    currentMacroId = macro.id;
    stepModel->shownMacroId = macro.id;
    stepModel->setSteps(macro.steps);
    if (commitMacros())
        reloadMacros();
}

// Runs when the field loses focus as well as on Enter, so it may be called with an unchanged name.
void MacroEditorWindow::Private::renameMacro()
{
    const int index = currentMacroIndex();
    if (index < 0 || runnerActive() || loading)
        return;
    const QString name = nameEdit->text().trimmed();
    if (name.isEmpty()) {
        // A name of nothing but spaces is empty after trimming; the old name is put back and
        // nothing is committed.
        nameEdit->setText(macros.at(index).name);
        showMessage(text("macro.editor.name_required"));
        return;
    }
    macros[index].name = name;
    nameEdit->setText(name);
    // The entry is renamed in place, since the commit below does not reload the combo box.
    macroCombo->setItemText(macroCombo->currentIndex(), name);
    commitMacros();
}

void MacroEditorWindow::Private::deleteMacro()
{
    const int index = currentMacroIndex();
    if (index < 0 || runnerActive())
        return;
    macros.removeAt(index);
    // With no current id, commitMacros skips the copy from the table, and reloadMacros then falls
    // back to the first remaining macro.
    currentMacroId.clear();
    stepModel->shownMacroId.clear();
    stepModel->setSteps({});
    if (commitMacros())
        reloadMacros();
}

// Refills the playlist choice, preferring the playlist chosen before, then the active one, then
// the first entry. If playlist 3 was chosen and has been removed while 1 is active, the choice
// becomes 1.
void MacroEditorWindow::Private::reloadSourcePlaylists()
{
    const QVariant kept = sourcePlaylistCombo->currentData();
    {
        // Clearing and adding entries changes the current index, and each change would reload the
        // items. The blocker holds that back for this scope, and one reload follows after it.
        const QSignalBlocker blocker(sourcePlaylistCombo);
        sourcePlaylistCombo->clear();
        const QList<PlaylistRecord> playlists = model ? model->playlists() : QList<PlaylistRecord>();
        for (const PlaylistRecord &playlist : playlists)
            sourcePlaylistCombo->addItem(playlistLabel(playlist.number), playlist.number);
        int entry = kept.isValid() ? sourcePlaylistCombo->findData(kept) : -1;
        if (entry < 0 && model)
            entry = sourcePlaylistCombo->findData(model->activePlaylistNumber());
        if (entry < 0 && sourcePlaylistCombo->count() > 0)
            entry = 0;
        sourcePlaylistCombo->setCurrentIndex(entry);
    }
    reloadSourceItems();
    stepModel->refreshAll();
}

// Rebuilds the item list for the chosen playlist and the search text. The selection is kept by
// item id; if that item is gone or filtered out, the first visible one is selected.
void MacroEditorWindow::Private::reloadSourceItems()
{
    const quint64 kept = selectedSourceItemId();
    sourceItems->clear();
    if (!model)
        return;
    const int playlist = sourcePlaylistCombo->currentData().toInt();
    const QString filter = sourceSearch->text().trimmed();
    // Without a chosen entry the number above reads as 0, which must not be taken for a real
    // playlist.
    const int count = sourcePlaylistCombo->currentIndex() >= 0 ? model->itemCount(playlist) : 0;
    for (int row = 0; row < count; ++row) {
        const quint64 id = model->itemIdAt(playlist, row);
        const QString label = targetLabel(id);
        // The search looks at the label as shown, ignoring case and outer spaces; an empty search
        // keeps all items.
        if (!filter.isEmpty() && !label.contains(filter, Qt::CaseInsensitive))
            continue;
        auto *item = new QListWidgetItem(label, sourceItems);
        item->setToolTip(label);
        item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(id));
        if (id == kept)
            sourceItems->setCurrentItem(item);
    }
    if (!sourceItems->currentItem() && sourceItems->count() > 0)
        sourceItems->setCurrentRow(0);
}

// Commits the edits, has the runner check the macro, and either reports the issues or, when start
// is true, runs it. Nothing is started while there are issues.
void MacroEditorWindow::Private::showPreflight(bool start)
{
    const int index = currentMacroIndex();
    if (index < 0 || runnerActive() || !runner)
        return;
    if (!commitMacros())
        return;
    // Taken after the commit, which has just written the table's steps into this entry. The index
    // still holds because the commit does not reload the list.
    const MacroDefinition macro = macros.at(index);
    const QStringList issues = runner->preflight(macro);
    if (!issues.isEmpty()) {
        preflightReport = issues.join(QLatin1Char('\n'));
        showMessage(text("macro.editor.preflight_issues")
                        .arg(issues.size()));
        updateRunStatus();
        return;
    }
    QStringList schedule;
    for (int i = 0; i < macro.steps.size(); ++i) {
        const MacroStep &step = macro.steps.at(i);
        // The number is the step's row in the whole macro, with disabled steps counted: a wait
        // after a cue and a disabled step is listed as step 3.
        if (step.enabled && step.type == MacroStepType::WaitUntil)
            schedule << text("macro.editor.schedule_step").arg(i + 1).arg(formatMacroDateTime(step.scheduledAt));
    }
    preflightReport = schedule.join(QLatin1Char('\n'));
    showMessage(text("macro.editor.preflight_clean"));
    if (start) {
        preflightReport.clear();
        // The runner may still refuse after a clean check; its own status text then replaces the
        // message set above.
        if (!runner->start(macro))
            showMessage(macroTextInLanguage(runner->statusText(), japanese));
    }
    updateRunStatus();
}

} // namespace kelmar
