/*
 * Takes files chosen in a dialog or passed in by a caller and hands each to an import queue:
 * presentations and PDFs to the document queue, still images and everything else to the media
 * queue. Files are handled one after another in list order, with a settings dialog where no
 * remembered choice exists, so cancelling one leaves the rest to go on. Failures are gathered into
 * a single warning, and the document queue is started once, after the loop.
 */
#include "maincontroller/maincontroller_p.h"

#include "documents/documentimportqueue.h"
#include "documents/ui/documentaddmethoddialog.h"
#include "media/mediaimportqueue.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/imageadddialog.h"
#include "presentation/presentationconnection.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/ui/filedialogs.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"

#include <QFileInfo>
#include <QSettings>
#include <QWindow>

namespace kelmar {

namespace {

enum class FileKind { PowerPoint, Pdf, StillImage, Media };

// The suffix is compared without regard to case, so "Talk.PPTX" counts as PowerPoint. Whatever
// matches no test falls through to Media, which makes this no check that a file can be played.
FileKind fileKind(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("pptx"))
        return FileKind::PowerPoint;
    if (suffix == QLatin1String("pdf"))
        return FileKind::Pdf;
    if (kelmar::isSupportedImageFile(path))
        return FileKind::StillImage;
    return FileKind::Media;
}

} // namespace

void MainController::Impl::AddMedia::showAddMediaDialog()
{
    // 0 is not a playlist number; addMediaFiles turns it into the active playlist.
    showAddMediaDialogFor(0);
}

void MainController::Impl::AddMedia::showAddMediaDialogFor(int playlistNumber)
{
    const QString directory =
        QSettings(settingsFilePath(), QSettings::IniFormat).value(kelmar::SettingsKey::LastMediaDirectory).toString();
    // Presentations are offered when the office that plays and converts them is installed.
    const QString filter = kelmar::trId(kelmar::platform::isPowerPointAvailable()
                                            ? "file_dialog.media.filter"
                                            : "file_dialog.media.filter_without_powerpoint");
    const QStringList files = kelmar::askForFilesToOpen(d.controllerWindow.data(),
                                                            kelmar::trId("file_dialog.add_files.title"), directory,
                                                            filter);
    if (!files.isEmpty())
        addMediaFiles(files, true, playlistNumber);
}

void MainController::Impl::AddMedia::addMediaFiles(const QStringList& files, bool rememberDirectory, int playlistNumber)
{
    if (!d.model || files.isEmpty())
        return;
    // Settled once before the loop, so the whole batch goes to one playlist even if the active one
    // changes while a dialog is open.
    if (playlistNumber < 1)
        playlistNumber = d.model->activePlaylistNumber();
    // The first file speaks for the batch: with files from folders A and B, in that order, A is
    // stored.
    if (rememberDirectory)
        kelmar::storeSettingsValue(kelmar::SettingsKey::LastMediaDirectory, QFileInfo(files.constFirst()).absolutePath());

    QStringList failures;
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        // Stays empty except for still images, whose display time it carries to the media queue.
        std::optional<qint64> duration;
        switch (fileKind(file)) {
        case FileKind::PowerPoint: {
            kelmar::PowerPointAddSettings settings;
            if (rememberedPowerPointAddSettings) {
                settings = *rememberedPowerPointAddSettings;
            } else {
                kelmar::DocumentAddMethodDialog dialog(QStringLiteral("powerpoint.add"), QStringLiteral("powerpoint"),
                                                       QStringLiteral("slide"), d.controllerWindow.data());
                dialog.setDocument(file);
                if (dialog.exec() != QDialog::Accepted)
                    continue;
                // The dialog returns the settings common to documents. Assigning through the base
                // reference fills that part and leaves anything PowerPointAddSettings adds at its
                // defaults.
                static_cast<kelmar::DocumentAddSettings&>(settings) = dialog.settings();
            }
            QString error;
            if (!d.documentImports->enqueuePowerPoint(file, settings, playlistNumber, &error))
                failures << QStringLiteral("%1: %2").arg(name, error);
            // Goes on to the next file, since the media queue call after the switch is not meant
            // for documents.
            continue;
        }
        case FileKind::Pdf: {
            kelmar::PdfAddSettings settings;
            if (rememberedPdfAddSettings) {
                settings = *rememberedPdfAddSettings;
            } else {
                kelmar::DocumentAddMethodDialog dialog(QStringLiteral("pdf.add"), QStringLiteral("pdf"),
                                                       QStringLiteral("page"), d.controllerWindow.data());
                dialog.setDocument(file);
                if (dialog.exec() != QDialog::Accepted)
                    continue;
                static_cast<kelmar::DocumentAddSettings&>(settings) = dialog.settings();
                // This already applies within the same batch: chosen at the first of three PDFs,
                // it makes the dialog appear once.
                if (settings.rememberForSession)
                    rememberedPdfAddSettings = settings;
            }
            QString error;
            if (!d.documentImports->enqueuePdf(file, settings, playlistNumber, &error))
                failures << QStringLiteral("%1: %2").arg(name, error);
            continue;
        }
        case FileKind::StillImage:
            if (rememberedImageDurationMs) {
                duration = rememberedImageDurationMs;
            } else {
                kelmar::ImageAddDialog dialog(nullptr);
                if (d.controllerWindow) {
                    QWidget* top = d.controllerWindow->window();
                    // Asking for winId creates the native window. Before that windowHandle returns
                    // null, and the dialog could not be tied to the controller window.
                    dialog.winId();
                    if (QWindow* handle = dialog.windowHandle())
                        handle->setTransientParent(top->windowHandle());
                    // Centring uses the dialog's size, so that must be settled first. A 1000 by
                    // 600 frame at (100, 100) has its centre at (599, 399); a 400 by 200 dialog
                    // has its own at (199, 99) and moves to (400, 300).
                    dialog.adjustSize();
                    dialog.move(top->frameGeometry().center() - dialog.rect().center());
                }
                if (dialog.exec() != QDialog::Accepted)
                    continue;
                const kelmar::ImageAddDialog::Settings chosen = dialog.settings();
                duration = chosen.displayDurationMs;
                if (chosen.rememberForSession)
                    rememberedImageDurationMs = chosen.displayDurationMs;
            }
            break;
        case FileKind::Media:
            break;
        }
        // The queue returns 0 when it did not take the file.
        if (d.mediaImports->enqueue(file, playlistNumber, duration) == 0)
            failures << QStringLiteral("%1: The media item could not be queued.").arg(name);
    }

    // Documents have only been queued up to here; this sets the queue going after the last dialog
    // has closed.
    d.documentImports->startNext();
    if (!failures.isEmpty() && d.userInfo)
        d.userInfo->showWarning(QStringLiteral("PLAYLIST"), "playlist.add_media.some_failed",
                              failures.join(QLatin1Char('\n')));
}

} // namespace kelmar
