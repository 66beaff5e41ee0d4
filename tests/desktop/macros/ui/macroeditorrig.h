#pragma once

// The macro editor on a real playlist model, dispatcher and runner (on the local clock, like the
// editor without a network clock), with the scripted playout stand-in answering the macro actions.

#include "macros/ui/macroeditorwindow.h"
#include "macros/macrorunner.h"
#include "macros/ui/macrosteptablemodel.h"
#include "operations/controlleroperations.h"
#include "playlist/playlistmodel.h"
#include "support/scriptedplayout.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

namespace macroeditorrig {

class EditorRig {
public:
    EditorRig()
        : model(std::make_unique<kelmar::PlaylistModel>()),
          playout(&operations, model.get()),
          runner(std::make_unique<kelmar::MacroRunner>(model.get(), &operations, kelmar::MacroRunner::Dependencies{}))
    {
        main = model->activePlaylistNumber();
        model->renamePlaylist(main, QStringLiteral("Show"));
        music = model->createPlaylist();
        video = addFile("video.mp4", main);
        second = addFile("second.mp4", main);
        third = addFile("third.mp4", main);
        song = addFile("music.mp3", music, kelmar::PlaylistMediaType::Audio);
        QObject::connect(&playout, &kelmar::test::ScriptedPlayout::macroRequestFinished, runner.get(),
                         &kelmar::MacroRunner::finishRequest);
        window = std::make_unique<kelmar::MacroEditorWindow>(model.get(), runner.get());
    }

    // Creates an empty file so that the item's path exists, and returns the new item's id, or 0 if
    // the model returned no id.
    quint64 addFile(const char *name, int playlist, kelmar::PlaylistMediaType type = kelmar::PlaylistMediaType::Video)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        kelmar::PlaylistItemDraft draft;
        draft.filePath = path;
        draft.mediaType = type;
        draft.playlistNumber = playlist;
        return model->addItems({draft}).value(0);
    }

    // Name and widget type must both match, since findChild returns null otherwise and the helpers
    // here use the result unchecked.
    template <typename T>
    T *child(const char *name) const
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    void click(const char *name) const { child<QAbstractButton>(name)->click(); }
    kelmar::StepTableModel *steps() const
    {
        // The cast holds only while the table shows the step model directly, with no proxy model
        // in between.
        return static_cast<kelmar::StepTableModel *>(child<QTableView>("macroStepTable")->model());
    }
    int currentRow() const
    {
        const QModelIndex current = child<QTableView>("macroStepTable")->currentIndex();
        return current.isValid() ? current.row() : -1;
    }
    void selectRow(int row) const
    {
        auto *table = child<QTableView>("macroStepTable");
        table->selectionModel()->setCurrentIndex(table->model()->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QString message() const
    {
        // isVisibleTo asks whether the label would show if the window did, so messages can be read
        // without showing the window.
        auto *label = child<QLabel>("macroEditorMessage");
        return label->isVisibleTo(window.get()) ? label->text() : QString();
    }
    QStringList macroNames() const
    {
        QStringList names;
        for (const kelmar::MacroDefinition &macro : model->macros())
            names << macro.name;
        return names;
    }
    // An index past the end gives an empty list, because value() falls back to a default macro.
    QList<kelmar::MacroStep> storedSteps(int macro = 0) const { return model->macros().value(macro).steps; }
    // The user picks an entry of a combo box: the index and the activated signal.
    static void choose(QComboBox *combo, const QVariant &data)
    {
        // QComboBox emits activated only for user input, so setCurrentIndex alone would not reach
        // slots connected to it.
        const int index = combo->findData(data);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // Lets the deferred rebuilds of the details panel run.
    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Declaration order matters: members are destroyed in reverse, so the window goes before the
    // runner and model it points to.
    QTemporaryDir dir;
    std::unique_ptr<kelmar::PlaylistModel> model;
    kelmar::ControllerOperations operations;
    kelmar::test::ScriptedPlayout playout;
    std::unique_ptr<kelmar::MacroRunner> runner;
    int main = 0;
    int music = 0;
    quint64 video = 0;
    quint64 second = 0;
    quint64 third = 0;
    quint64 song = 0;
    std::unique_ptr<kelmar::MacroEditorWindow> window;
};

} // namespace macroeditorrig
