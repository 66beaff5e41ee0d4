// Still capture in the controller window: a frame of the EDIT picture (a generated clip loaded in
// EDIT) saved as a PNG on the file worker and added to the playlist that was active at the request,
// with the save folder's rules, the playlist or document changing meanwhile, and a close during a
// capture.
#include "composedwindow.h"

#include "documents/generatedmedia.h"
#include "edit/control/editsessioncontroller.h"
#include "edit/editplayer.h"
#include "playlist/playlistfiles.h"
#include "runtime/backgroundioqueue.h"
#include "runtime/productprofile.h"
#include "runtime/uilanguage.h"
#include "support/generatedmedia.h"
#include "support/testenv.h"

#include <QDir>
#include <QImageReader>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace kelmar;

using kelmar::test::ComposedWindow;
using A = ControllerOperations;

// Takes stills through a composed controller window and checks the PNG, the playlist item and the
// message that result. A capture starts in captureStill, which sets stillCaptureInProgress, and
// its save runs as a job on ioQueue; the tests wait for that flag to drop before they look at the
// outcome. To change something during a save, a test calls holdQueue before the capture and
// releaseQueue after the change. The folder and error rules are checked by calling
// saveStillCapture directly with a painted frame. Each test gets its own settings file, folder and
// window, while the clip and the language manager are shared by the whole run.
class StillCaptureTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        kelmar::test::prepareMainControllerSuite();
        // The sink must keep its last sample, since that is where a frame can be read back without
        // a real display. It is set here, before init() composes the first window.
        MainController::Impl::editVideoSinkForTesting = QStringLiteral("fakesink enable-last-sample=true");
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        kelmar::test::GeneratedClip clip;
        clip.width = 1280;
        clip.height = 720;
        clip.durationMs = 4000;
        // Red is 0xc0, or 192, which leaves room above the limit of 150 in the pixel checks for
        // what video coding and colour conversion change.
        clip.rgb = 0xc02020;
        QString error;
        m_clip = m_media.make(QStringLiteral("hd.mp4"), clip, &error);
        QVERIFY2(!m_clip.isEmpty(), qPrintable(error));
    }

    void init()
    {
        m_settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
        m_folder = std::make_unique<QTemporaryDir>();
        // The temporary QSettings writes the file when it is destroyed at the end of the
        // statement, so the value is on disk before the window is composed. The stills folder
        // itself is not created here.
        QSettings(settingsFilePath(), QSettings::IniFormat)
            .setValue(QStringLiteral("files/stillCaptureDirectory"), m_folder->filePath(QStringLiteral("stills")));
        m_window = std::make_unique<ComposedWindow>(m_languages.get());
    }

    void cleanup()
    {
        // A test that failed early may still hold the queue. Its job loops until released, so the
        // flag is cleared before the window that owns the queue goes.
        releaseQueue();
        m_window.reset();
        m_settings.reset();
    }

    void nothingInEditWarnsAtOnce()
    {
        impl().still.captureStill(false, 3000);
        // There is no wait here: with nothing loaded the request is turned down inside the call,
        // before any job could set the flag or create the folder.
        QVERIFY(!impl().still.stillCaptureInProgress);
        QCOMPARE(m_window->messages(), QStringList{QStringLiteral("No video frame is available to capture.|")});
        QCOMPARE(impl().userInfo->source(), QStringLiteral("CAPTURE"));
        QVERIFY(!QDir(m_folder->filePath(QStringLiteral("stills"))).exists());
    }

    // A 1280 x 720 frame becomes a stretched 1920 x 1080 PNG, added where the request was made.
    void anEditFrameIsAddedToTheRequestingPlaylist()
    {
        loadClipInEdit();
        const int requesting = impl().model->activePlaylistNumber();
        const int other = impl().model->createPlaylist();
        // The count before the capture is also the index at which the new item lands, and it is
        // used below to look the item up.
        const int before = impl().model->itemCount(requesting);
        impl().still.captureStill(false, 3000);
        QVERIFY(impl().still.stillCaptureInProgress);
        // The switch comes before the event loop runs again, so the completion finds another
        // playlist active and must go by the one noted at the request.
        QVERIFY(impl().model->setActivePlaylist(other));
        QVERIFY(kelmar::test::waitFor([&] { return !impl().still.stillCaptureInProgress; }, 15000));

        QCOMPARE(impl().model->itemCount(requesting), before + 1);
        QCOMPARE(impl().model->itemCount(other), 0);
        const std::optional<PlaylistItemRecord> still =
            impl().model->item(impl().model->itemIdAt(requesting, before));
        QCOMPARE(still->mediaType, PlaylistMediaType::StillImage);
        // The 3000 ms given to captureStill come back as the out point of the still.
        QCOMPARE(still->settings.outPointMs, std::optional<qint64>(3000));
        const QFileInfo file(still->filePath);
        QCOMPARE(file.absolutePath(), m_folder->filePath(QStringLiteral("stills")));
        QVERIFY2(QRegularExpression(QStringLiteral("^preview-\\d{8}-\\d{9}-[0-9a-f-]{36}\\.png$"))
                     .match(file.fileName())
                     .hasMatch(),
                 qPrintable(file.fileName()));
        const QImage image(still->filePath);
        QCOMPARE(image.size(), QSize(1920, 1080));
        QCOMPARE(QColor(image.pixel(960, 540)).red() > 150, true); // the clip's red, not a letterbox
        // Scaling 1280 x 720 by 1.5 fills 1920 x 1080 exactly. A frame placed unscaled in the
        // centre would begin at x 320, y 180 and leave this corner without red.
        QCOMPARE(QColor(image.pixel(2, 2)).red() > 150, true);
        QCOMPARE(m_window->messages(), QStringList{QStringLiteral("Still capture added to the playlist.|") + still->filePath});
    }

    void saveFolders_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("saved");
        QTest::newRow("relative") << "captures" << false;
        QTest::newRow("empty: the default folder") << "" << true;
        QTest::newRow("spaces: the default folder") << "   " << true;
    }
    void saveFolders()
    {
        QFETCH(QString, setting);
        QFETCH(bool, saved);
        QSettings(settingsFilePath(), QSettings::IniFormat).setValue(QStringLiteral("files/stillCaptureDirectory"), setting);
        const QString folder = MainController::Impl::StillCapture::stillCaptureDirectory();
        const auto result =
            MainController::Impl::StillCapture::saveStillCapture([] { return redFrame(); }, folder, true, 2000, 1);
        if (!saved) {
            // A relative setting is handed on unchanged; it is the save that refuses it and names
            // it in the detail.
            QCOMPARE(folder, setting);
            QCOMPARE(result.errorKey, QStringLiteral("input.still.save_failed"));
            QCOMPARE(result.detail, setting);
            QVERIFY(result.filePath.isEmpty());
            return;
        }
        QCOMPARE(folder, QDir(kelmar::defaultDocumentConversionDirectory()).filePath(QStringLiteral("StillCapture")));
        QVERIFY2(result.errorKey.isEmpty(), qPrintable(result.errorKey + result.detail));
        // The true passed to saveStillCapture selects this prefix; a capture requested with false
        // is named preview-.
        QVERIFY(QFileInfo(result.filePath).fileName().startsWith(QLatin1String("program-")));
        QCOMPARE(QFileInfo(result.filePath).absolutePath(), folder);
        QVERIFY(result.item);
        // The default folder lies outside the test's temporary folder, so the PNG has to be
        // removed by hand.
        QFile::remove(result.filePath);
    }

    void twoCapturesInOneMillisecondGetTwoNames()
    {
        const QString folder = m_folder->filePath(QStringLiteral("same"));
        const auto first = MainController::Impl::StillCapture::saveStillCapture([] { return redFrame(); }, folder, true, 1000, 1);
        const auto second = MainController::Impl::StillCapture::saveStillCapture([] { return redFrame(); }, folder, true, 1000, 1);
        QVERIFY(!first.filePath.isEmpty() && !second.filePath.isEmpty());
        // Two calls in a row may or may not share a millisecond; the names have to differ either
        // way, and two files on disk show that neither replaced the other.
        QVERIFY(first.filePath != second.filePath);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    }

    void aNullFrameOrAnUnusableDurationIsAnError()
    {
        const QString folder = m_folder->filePath(QStringLiteral("errors"));
        const auto empty = MainController::Impl::StillCapture::saveStillCapture([] { return QImage(); }, folder, false, 1000, 1);
        QCOMPARE(empty.errorKey, QStringLiteral("input.still.no_frame"));
        // The duration only matters once the item is built, after the PNG is written. A duration
        // of 0 therefore fails with the file's path as detail.
        const auto zero = MainController::Impl::StillCapture::saveStillCapture([] { return redFrame(); }, folder, false, 0, 1);
        QCOMPARE(zero.errorKey, QStringLiteral("input.still.add_failed"));
        QCOMPARE(zero.detail, zero.filePath);
        QVERIFY(QFile::exists(zero.filePath)); // the PNG stays
    }

    // The playlist goes, or a document import replaces everything, while the PNG is written.
    void theTargetChangesDuringTheSave_data()
    {
        QTest::addColumn<bool>("import");
        QTest::newRow("playlist deleted") << false;
        QTest::newRow("playlist imported") << true;
    }
    void theTargetChangesDuringTheSave()
    {
        QFETCH(bool, import);
        loadClipInEdit();
        QString exported;
        // The export is taken before the requesting playlist is created, so importing it later
        // brings back a document without that playlist.
        if (import) {
            exported = m_folder->filePath(QStringLiteral("export.json"));
            QString error;
            QVERIFY2(writePlaylistFile(exported, impl().model->document(), &error), qPrintable(error));
        }
        const int first = impl().model->activePlaylistNumber();
        const int requesting = impl().model->createPlaylist();
        QVERIFY(impl().model->setActivePlaylist(requesting));
        // The blocking job must be queued before the capture. Otherwise the save could finish
        // before the playlist is removed or replaced.
        holdQueue();
        impl().still.captureStill(false, 3000);
        QVERIFY(impl().still.stillCaptureInProgress);
        if (import) {
            QVERIFY(impl().playlistFiles.restorePlaylistFile(exported, PlaylistRestoreSource::ImportFile));
        } else {
            QVERIFY(impl().model->setActivePlaylist(first));
            QVERIFY(impl().model->removePlaylist(requesting));
        }
        releaseQueue();
        QVERIFY(kelmar::test::waitFor([&] { return !impl().still.stillCaptureInProgress; }, 15000));
        QString warning;
        for (const QString& message : m_window->messages())
            if (message.startsWith(QLatin1String("The PNG was saved")))
                warning = message;
        QVERIFY2(!warning.isEmpty(), qPrintable(m_window->messages().join(QLatin1Char('\n'))));
        // Messages read as text, a bar, then detail, so the part after the first bar is the path
        // of the PNG.
        const QString path = warning.section(QLatin1Char('|'), 1);
        QVERIFY(QFile::exists(path));
    }

    // EDIT lets go of its media before the worker asks for the frame: a frame or nothing, no crash.
    void theEditCallableOutlivesItsMedia()
    {
        QVERIFY(loadClipInEdit());
        const std::function<QImage()> capture = impl().editSession->player().captureFrame();
        QVERIFY(capture);
        // Called once while the clip is loaded, to learn the size that a late frame must have.
        const QSize loadedSize = capture().size();
        QCOMPARE(m_window->invoke(A::EditReset, {}), A::Invoked);
        QVERIFY(kelmar::test::waitFor([&] { return impl().editSession->loadedItemId() == 0; }, 10000));
        // A callable asked for after the reset is empty, while the one taken earlier can still be
        // called.
        QVERIFY(!impl().editSession->player().captureFrame());
        QImage image;
        // The call is made off the main thread, as the file worker would make it; join() comes
        // before image is read, so the two threads never touch it together.
        std::thread worker([&] { image = capture(); });
        worker.join();
        QVERIFY(image.isNull() || image.size() == loadedSize);
    }

    // A close while the PNG is written disables the window; the shutdown follows the completion.
    void aCloseWaitsForTheCapture()
    {
        loadClipInEdit();
        holdQueue();
        impl().still.captureStill(false, 3000);
        auto* captureButton = m_window->controllerWindow->findChild<QWidget*>(QStringLiteral("previewCaptureButton"));
        QVERIFY(captureButton && !captureButton->isEnabled());
        // File > Exit, as the operator closes: held back, and reported as carried out.
        QCOMPARE(m_window->invoke(A::Exit, {}), A::Invoked);
        QVERIFY(m_window->controllerWindow);
        QVERIFY(!m_window->controllerWindow->isEnabled());
        QVERIFY(impl().still.closeAfterStillCapture);
        // The close is only noted so far; shutdown begins after the queue is released and the
        // capture completes.
        QVERIFY(!impl().shutdown.shuttingDown);
        releaseQueue();
        QVERIFY(kelmar::test::waitFor([&] { return m_window->controllerWindow.isNull(); }, 30000));
    }

private:
    MainController::Impl& impl() const { return m_window->impl(); }

    static QImage redFrame()
    {
        QImage image(1280, 720, QImage::Format_RGB32);
        image.fill(QColor(200, 20, 20));
        return image;
    }

    // Returns the new item's id, or 0 when the item was not added or an operation was not carried
    // out.
    quint64 loadClipInEdit()
    {
        PlaylistItemDraft draft;
        draft.filePath = m_clip;
        draft.mediaType = PlaylistMediaType::Video;
        const quint64 id = impl().model->addItems({draft}).value(0);
        if (!id || m_window->invoke(A::SelectItem, {qulonglong(id)}) != A::Invoked ||
            m_window->invoke(A::EditLoadSelected, {}) != A::Invoked)
            return 0;
        kelmar::EditSessionController* edit = impl().editSession;
        kelmar::test::waitFor(
            [&] {
                const std::function<QImage()> capture = edit->player().captureFrame();
                // An invoked load is only a started one. The id shows that this item is loaded,
                // and a non-null image shows that a first picture has arrived.
                return edit->loadedItemId() == id && capture && !capture().isNull();
            },
            15000);
        return id;
    }

    // A file job ahead of the capture that runs until released.
    void holdQueue()
    {
        m_held = std::make_shared<std::atomic<bool>>(true);
        // The job holds its own share of the flag, so the flag stays valid in the worker after
        // releaseQueue drops m_held.
        impl().ioQueue->enqueue(
            [held = m_held] {
                while (held->load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            },
            [](const QString&) {});
    }
    void releaseQueue()
    {
        // Does nothing when no job is held, so cleanup() can call it after a test that already
        // released. The flag is cleared before the pointer is dropped, as nothing here could reach
        // it afterwards.
        if (m_held)
            m_held->store(false);
        m_held.reset();
    }

    // Each window gets this manager as a raw pointer, so it has to outlive them; cleanup() drops
    // the window after every test.
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
    std::unique_ptr<kelmar::test::ScopedSettingsFile> m_settings;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<ComposedWindow> m_window;
    std::shared_ptr<std::atomic<bool>> m_held;
    kelmar::test::GeneratedMediaFolder m_media;
    QString m_clip;
};

QTEST_MAIN(StillCaptureTest)
#include "tst_stillcapture.moc"
