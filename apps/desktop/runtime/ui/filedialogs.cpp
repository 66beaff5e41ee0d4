/*
 * Runs modal file dialogs and hands back the chosen paths, with empty results standing for a
 * cancelled dialog. The askFor functions differ only in the mode they pass to ask(), which builds
 * the dialog, has mendFileDialog() prepare it, and then blocks in exec(). The column repair is
 * queued before exec(), so it runs inside the dialog's own event loop.
 */
#include "runtime/ui/filedialogs.h"

#include <QHeaderView>

#include <algorithm>

namespace kelmar {
namespace {

QStringList ask(QWidget* parent, QFileDialog::FileMode mode, QFileDialog::AcceptMode accept, const QString& caption,
                const QString& start, const QString& filter)
{
    QFileDialog dialog(parent, caption, start, filter);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(accept);
    if (mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    mendFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

} // namespace

void mendFileDialog(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    // Once shown, when the skin's fonts are on the titles; a dialog gone by then takes the call with it.
    QFileDialog* shown = &dialog;
    // The dialog is also the call's context object, which is what ties the queued lambda to its
    // lifetime.
    QMetaObject::invokeMethod(
        shown,
        [shown] {
            // Sections only ever widen here: one 120 wide with a hint of 150 becomes 150, while
            // one already 200 wide stays so.
            for (QHeaderView* header : shown->findChildren<QHeaderView*>())
                for (int section = 0; section < header->count(); ++section)
                    header->resizeSection(section,
                                          std::max(header->sectionSize(section), header->sectionSizeHint(section)));
        },
        Qt::QueuedConnection);
}

QStringList askForFilesToOpen(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
{
    return ask(parent, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, caption, directory, filter);
}

QString askForFileToOpen(QWidget* parent, const QString& caption, const QString& directory, const QString& filter)
{
    const QStringList files =
        ask(parent, QFileDialog::ExistingFile, QFileDialog::AcceptOpen, caption, directory, filter);
    // Cancelling gives an empty list, on which constFirst() must not be called.
    return files.isEmpty() ? QString() : files.constFirst();
}

QString askForFileToSave(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter)
{
    const QStringList files = ask(parent, QFileDialog::AnyFile, QFileDialog::AcceptSave, caption, proposed, filter);
    return files.isEmpty() ? QString() : files.constFirst();
}

QString askForFolder(QWidget* parent, const QString& caption, const QString& start)
{
    // A folder choice needs no name filter, hence the empty last argument.
    const QStringList folders = ask(parent, QFileDialog::Directory, QFileDialog::AcceptOpen, caption, start, QString());
    return folders.isEmpty() ? QString() : folders.constFirst();
}

} // namespace kelmar
