// The window's file commands with real modal dialogs answered from a timer: adding media files,
// playlist export, import and the previous session, and settings export and import.
#include "composedwindow.h"
#include "support/logcapture.h"

#include "documents/ui/documentaddmethoddialog.h"

#include "playlist/playlistfiles.h"
#include "playlist/playlistmodel.h"
#include "playlistpanel/imageadddialog.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "support/generatedmedia.h"
#include "support/generatedpdf.h"
#include "support/testenv.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace kelmar;

using kelmar::test::ComposedWindow;

namespace {

// Answers the next modal dialog of type T with the step, from the event loop.
template <typename T>
void answerNext(std::function<void(T*)> step, int* count = nullptr)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step, count] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            if (count)
                ++*count;
            step(dialog);
        }
    });
    timer->start();
}

// A dialog leaves its name field alone while that has the focus, and an open dialog then takes
// the file only once its model has read the folder, so the field gives up the focus first.
void answerFile(const QString& path)
{
    answerNext<QFileDialog>([path](QFileDialog* dialog) {
        if (QWidget* focused = dialog->focusWidget())
            focused->clearFocus();
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

bool touch(const QString& path)
{
    return kelmar::test::writeFile(path, QByteArray("x"));
}

} // namespace

class FileCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { kelmar::test::prepareMainControllerSuite(); }

    // Suffixes in any case route by kind; one remembered image duration spares later dialogs; a
    // cancelled image skips only itself; documents are refused in one report.
    void addingFilesRoutesBySuffix()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        QTemporaryDir dir;
        const QString first = dir.filePath("one.JPG"), second = dir.filePath("two.jpeg"), third = dir.filePath("three.Png");
        const QString pdf = dir.filePath("doc.Pdf"), slides = dir.filePath("show.PPTX"), clip = dir.filePath("clip.MP4");
        for (const QString& path : {first, second, third, pdf, slides, clip})
            QVERIFY(touch(path));
        ComposedWindow composed(&languages);
        PlaylistModel* model = composed.impl().model;
        // Items as they are added: these stand-in files fail their analysis, and each leaves again
        // once the analysis comes back, which a dialog's event loop may let happen at any point.
        int added = 0;
        QObject::connect(model, &PlaylistModel::itemAdded, model, [&added] { ++added; });

        int imageDialogs = 0;
        answerNext<kelmar::ImageAddDialog>([](kelmar::ImageAddDialog* dialog) { dialog->reject(); }, &imageDialogs);
        composed.impl().addMedia.addMediaFiles({first}, true, 0);
        QCOMPARE(imageDialogs, 1);
        QCOMPARE(added, 0);
        QCOMPARE(QSettings(settings.path(), QSettings::IniFormat).value("fileDialog/lastMediaDirectory").toString(),
                 dir.path());

        answerNext<kelmar::ImageAddDialog>(
            [](kelmar::ImageAddDialog* dialog) {
                dialog->findChild<QCheckBox*>()->setChecked(true);
                dialog->accept();
            },
            &imageDialogs);
        // A PDF or a presentation whose add-method dialog is cancelled is skipped alone.
        int documentDialogs = 0;
        answerNext<kelmar::DocumentAddMethodDialog>(
            [&documentDialogs](kelmar::DocumentAddMethodDialog* dialog) {
                dialog->reject();
                answerNext<kelmar::DocumentAddMethodDialog>(
                    [](kelmar::DocumentAddMethodDialog* next) { next->reject(); }, &documentDialogs);
            },
            &documentDialogs);
        composed.impl().addMedia.addMediaFiles({second, pdf, third, slides, clip}, false, 0);
        QCOMPARE(imageDialogs, 2);
        QCOMPARE(documentDialogs, 2);
        QCOMPARE(added, 3);
        QCOMPARE(composed.impl().addMedia.rememberedImageDurationMs, std::optional<qint64>(5000));
        QVERIFY(!composed.messages().join('\n').contains(QLatin1String("doc.Pdf")));
        QVERIFY(!composed.messages().join('\n').contains(QLatin1String("show.PPTX")));
        composed.impl().addMedia.addMediaFiles({first}, false, 0);
        QCOMPARE(imageDialogs, 2);
        QCOMPARE(added, 4);
    }

    // PDF documents go to the document import queue with the method chosen once for the session: the
    // first asks, the second is added natively without a dialog, and both become live PDF items.
    void pdfDocumentsRememberTheMethod()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        QTemporaryDir dir;
        const QString first = dir.filePath("one.pdf"), second = dir.filePath("two.PDF");
        QVERIFY(kelmar::test::writeSolidPdf(first, {960, 540}, 2));
        QVERIFY(kelmar::test::writeSolidPdf(second, {960, 540}, 3));
        ComposedWindow composed(&languages);
        PlaylistModel* model = composed.impl().model;

        int dialogs = 0;
        answerNext<kelmar::DocumentAddMethodDialog>(
            [](kelmar::DocumentAddMethodDialog* dialog) {
                dialog->findChild<QRadioButton*>(QStringLiteral("pdfNativeMethod"))->setChecked(true);
                dialog->findChild<QCheckBox*>(QStringLiteral("pdfRememberForSession"))->setChecked(true);
                dialog->accept();
            },
            &dialogs);
        composed.impl().addMedia.addMediaFiles({first}, false, 0);
        QCOMPARE(dialogs, 1);
        composed.impl().addMedia.addMediaFiles({second}, false, 0);
        QCOMPARE(dialogs, 1);
        const auto livePdfs = [model] {
            int count = 0;
            for (int row = 0; row < model->activePlaylistItemCount(); ++row) {
                const auto item = model->item(model->activePlaylistItemIdAt(row));
                if (item && item->mediaType == PlaylistMediaType::Pdf && !model->conversionState(item->id))
                    ++count;
            }
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(livePdfs(), 2, 20000);
        QCOMPARE(model->activePlaylistItemCount(), 2);
    }

    // A test pattern whose name holds "&" shows it literally and adds the file without changing
    // the remembered media folder.
    void testPatternWithAmpersand()
    {
        kelmar::test::ScopedSettingsFile settings;
        QTemporaryDir dir;
        const QString pattern = dir.filePath("bars & tone.mp4");
        QVERIFY(touch(pattern));
        {
            QSettings ini(settings.path(), QSettings::IniFormat);
            ini.setValue(kelmar::SettingsKey::TestPatternEntries, QStringList{pattern});
            ini.setValue("fileDialog/lastMediaDirectory", "/elsewhere");
        }
        ComposedWindow composed;
        auto* menu = composed.controllerWindow->findChild<QMenu*>(QStringLiteral("testPatternMenu"));
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("bars && tone.mp4"));
        menu->actions().first()->trigger();
        QCOMPARE(composed.impl().model->activePlaylistItemCount(), 1);
        QCOMPARE(QSettings(settings.path(), QSettings::IniFormat).value("fileDialog/lastMediaDirectory").toString(),
                 QStringLiteral("/elsewhere"));
    }

    void exportAddsTheSuffixRule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no suffix") << "list" << "list.json";
        QTest::newRow("other suffix") << "list.txt" << "list.txt";
    }
    void exportAddsTheSuffixRule()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        QTemporaryDir dir;
        ComposedWindow composed(&languages);
        PlaylistModel* model = composed.impl().model;
        QVERIFY(model->createPlaylist() > 0);
        answerFile(dir.filePath(typed));
        // Counted where it is posted: a device warning may take the centre's place at any time.
        kelmar::test::LogCapture log;
        composed.action("exportPlaylistAction")->trigger();
        QTRY_VERIFY(QFile::exists(dir.filePath(written)));
        QTRY_COMPARE(log.lines(QStringLiteral("NOTICE PLAYLIST Exported 2 playlist(s) and 0 item(s).")).size(), 1);
        QCOMPARE(QSettings(settings.path(), QSettings::IniFormat).value("fileDialog/lastPlaylistDirectory").toString(),
                 dir.path());
    }

    // An import applies a file read in the background unless the playlists changed meanwhile, a
    // newer import superseded it, or playout holds an item.
    void importGuards()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        QTemporaryDir dir;
        const QString file = dir.filePath("show.json");
        {
            QTemporaryDir mediaDir;
            ComposedWindow source(&languages);
            QVERIFY(source.impl().model->createPlaylist() > 0);
            QVERIFY(source.impl().model->createPlaylist() > 0);
            QString error;
            QVERIFY2(writePlaylistFile(file, source.impl().model->document(), &error), qPrintable(error));
        }
        ComposedWindow composed(&languages);
        MainController::Impl& impl = composed.impl();
        PlaylistModel* model = impl.model;

        // A rename while the file is read.
        QVERIFY(impl.playlistFiles.restorePlaylistFile(file, PlaylistRestoreSource::ImportFile));
        QVERIFY(model->renamePlaylist(1, QStringLiteral("Renamed")));
        QTRY_VERIFY(composed.messages().contains(QStringLiteral(
            "Playlist import failed.|The playlist changed while the file was being read. Please import it again.")));
        QCOMPARE(model->playlists().size(), 1);

        // Two imports: only the second reports. The notices are counted where they are posted, since a
        // device warning may take the centre's place at any time.
        impl.userInfo->dismissQuestion();
        {
            kelmar::test::LogCapture log;
            QVERIFY(impl.playlistFiles.restorePlaylistFile(file, PlaylistRestoreSource::ImportFile));
            QVERIFY(impl.playlistFiles.restorePlaylistFile(file, PlaylistRestoreSource::ImportFile));
            QTRY_COMPARE(model->playlists().size(), 3);
            QTRY_COMPARE(log.lines(QStringLiteral("NOTICE PLAYLIST")).size(), 1);
            QVERIFY2(log.lines(QStringLiteral("NOTICE PLAYLIST")).first().contains(QStringLiteral("Imported 3 playlist(s)")),
                     qPrintable(log.lines(QStringLiteral("NOTICE PLAYLIST")).join('\n')));
            // The first import, superseded, reports nothing even once the second has been applied.
            QCoreApplication::processEvents();
            QCOMPARE(log.lines(QStringLiteral("NOTICE PLAYLIST")).size(), 1);
        }

        // With an item ON AIR the document stays as it is.
        QVERIFY(touch(dir.filePath("a.mp4")));
        PlaylistItemDraft draft;
        draft.filePath = dir.filePath("a.mp4");
        draft.mediaType = PlaylistMediaType::Video;
        const QList<quint64> ids = model->addItems({draft});
        QCOMPARE(ids.size(), 1);
        model->setOnAirItem(ids.first());
        QVERIFY(impl.playlistFiles.restorePlaylistFile(file, PlaylistRestoreSource::ImportFile));
        QTRY_VERIFY(composed.messages().contains(
            QStringLiteral("Turn OFF AIR, turn DSK off, and stop BGM before importing a playlist.|")));
        QVERIFY(model->item(ids.first()));
    }

    void restoreWithoutPreviousSession()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        QFile::remove(MainController::Impl::PlaylistFiles::previousSessionFilePath());
        ComposedWindow composed(&languages);
        composed.action("restorePreviousSessionAction")->trigger();
        QTRY_VERIFY(composed.messages().filter(QStringLiteral("Previous session restore failed.|Could not open")).size() == 1);
    }

    // Settings leave through File > Export Settings and come back through Import Settings, which
    // brings the running panels in line at once; an oversized file is refused.
    void settingsRoundTripAndLimit()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        QTemporaryDir dir;
        ComposedWindow composed(&languages);
        auto* offAir = composed.controllerWindow->findChild<QPushButton*>(QStringLiteral("offAirButton"));
        QVERIFY(offAir && !offAir->isHidden());
        {
            QSettings ini(settings.path(), QSettings::IniFormat);
            ini.setValue("onAir/toggleMode", true);
        }
        const QString exported = dir.filePath("settings.json");
        answerFile(exported);
        composed.action("exportSettingsAction")->trigger();
        QVERIFY(QFile::exists(exported));
        QVERIFY(composed.messages().contains(QStringLiteral("Settings exported.|")));
        {
            QSettings ini(settings.path(), QSettings::IniFormat);
            ini.setValue("onAir/toggleMode", false);
        }
        answerFile(exported);
        composed.action("importSettingsAction")->trigger();
        QVERIFY(composed.messages().contains(QStringLiteral("Settings restored and saved.|")));
        QVERIFY(QSettings(settings.path(), QSettings::IniFormat).value("onAir/toggleMode").toBool());
        QVERIFY(offAir->isHidden());

        const QString huge = dir.filePath("huge.json");
        QVERIFY(kelmar::test::writeFile(huge, QByteArray(4194305, ' ')));
        answerFile(huge);
        composed.action("importSettingsAction")->trigger();
        // Told what it refused and which file, not only that restoring failed.
        QVERIFY(composed.messages().contains(
            QStringLiteral("Settings were not restored: the file is larger than 4 MB. Nothing was changed.|")
            + QDir::toNativeSeparators(huge)));
        QVERIFY(QSettings(settings.path(), QSettings::IniFormat).value("onAir/toggleMode").toBool());
    }
};

QTEST_MAIN(FileCommandsTest)
#include "tst_filecommands.moc"
