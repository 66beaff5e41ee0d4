// The playlist bulk operations, their undo and the removal of single items, requested through the
// dispatcher as the playlist panel's bulk menu and delete key request them, beside ON AIR, BGM,
// EDIT and document conversions.
#include "composedwindow.h"

#include "documents/documentimportqueue.h"
#include "edit/control/editsessioncontroller.h"
#include "edit/editplayer.h"
#include "playlistpanel/playlistpanel.h"
#include "runtime/uilanguage.h"
#include "support/generatedmedia.h"
#include "support/nullstallelement.h"
#include "support/testenv.h"

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/gst.h>

#include <atomic>
#include <thread>

using namespace kelmar;

using kelmar::test::ComposedWindow;
using A = ControllerOperations;
using kelmar::PdfAddSettings;
using kelmar::PdfImportResult;
using kelmar::PdfImportService;
using kelmar::DocumentAddSettings;

namespace {

// Wraps the enum itself, not its integer value, in the one-element argument list that invoke()
// hands over together with PlaylistBulk.
QVariantList bulk(PlaylistBulkOperation operation)
{
    return {QVariant::fromValue(operation)};
}

// Reads the ids row by row, so the list records the order as well as the membership. Two lists are
// equal only when the same items stand in the same rows, which is what the undo and shuffle checks
// need.
QList<quint64> itemIds(PlaylistModel* model, int playlistNumber)
{
    QList<quint64> ids;
    for (int row = 0; row < model->itemCount(playlistNumber); ++row)
        ids << model->itemIdAt(playlistNumber, row);
    return ids;
}

} // namespace

// Every test starts with its own settings file, window and three video items in playlist 1. The
// language manager, the generated clip and the temporary folder are shared by the whole suite.
class PlaylistBulkTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        kelmar::test::prepareMainControllerSuite();
        // The stall element has to be known to GStreamer before loadClipInHeldEdit() names it in a
        // sink description.
        QVERIFY(kelmar::test::registerNullStallElement());
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        // The tests compare messages with literal English texts, so the language is fixed once for
        // all of them.
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        QString error;
        m_clip = m_media.clip(&error);
        QVERIFY2(!m_clip.isEmpty(), qPrintable(error));
    }

    // The settings file is put in place before the window is built and goes after it in cleanup(),
    // so the window lives entirely within it.
    void init()
    {
        m_settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
        m_window = std::make_unique<ComposedWindow>(m_languages.get());
        model = m_window->impl().model;
        // Fills rows 0 to 2. Later tests count on that: the item at index 2 is the last one, and
        // documents added afterwards land at 3 and 4.
        for (int i = 0; i < 3; ++i)
            QVERIFY(kelmar::test::addVideoItem(model, m_files.filePath(QStringLiteral("item%1.mp4").arg(i))) != 0);
    }

    void cleanup()
    {
        m_window.reset();
        m_settings.reset();
        // The sink description is static and would otherwise reach the window of the next test.
        // QtTest runs cleanup() after a failed test too, so it is cleared in that case as well.
        MainController::Impl::editVideoSinkForTesting.clear();
    }

    // A playlist has to remain, so deleting the last one is refused; neither its items nor the
    // message list may change.
    void deleteWithOnePlaylistDoesNothingSilently()
    {
        QCOMPARE(m_window->invoke(A::PlaylistBulk, bulk(PlaylistBulkOperation::DeletePlaylist)), A::Rejected);
        QCOMPARE(model->playlists().size(), 1);
        QCOMPARE(model->itemCount(1), 3);
        QVERIFY(m_window->messages().isEmpty());
    }

    void clearWithTheOnAirItemRemovesNothing()
    {
        // One item on air holds back the whole clear: the two items in rows 0 and 1 stay too,
        // hence the count of 3 below.
        model->setOnAirItem(itemIds(model, 1).at(2));
        QCOMPARE(m_window->invoke(A::PlaylistBulk, bulk(PlaylistBulkOperation::ClearPlaylist)), A::Rejected);
        QCOMPARE(model->itemCount(1), 3);
        // Comparing the whole list also proves that there was exactly one message. A recorded
        // message is its text followed by a bar, with nothing after the bar here.
        QCOMPARE(m_window->messages(), QStringList{QStringLiteral("An item currently ON AIR cannot be deleted.|")});
        // The same holds for the item alone, and undo is refused while it plays.
        QCOMPARE(m_window->invoke(A::RemoveItem, {qulonglong(itemIds(model, 1).at(2))}), A::Rejected);
        QCOMPARE(model->itemCount(1), 3);
    }

    void clearRemovesEverythingAndUndoBringsItBack()
    {
        const QList<quint64> before = itemIds(model, 1);
        QCOMPARE(m_window->invoke(A::PlaylistBulk, bulk(PlaylistBulkOperation::ClearPlaylist)), A::Invoked);
        QCOMPARE(model->itemCount(1), 0);
        QVERIFY(model->hasBulkUndo());

        // Id 0 stands for no item on air. Undo depends on that state, as undoWhilePlayingWarns()
        // shows with a real id.
        model->setOnAirItem(0);
        QCOMPARE(m_window->invoke(A::PlaylistBulk, bulk(PlaylistBulkOperation::Undo)), A::Invoked);
        // The restored items have their former ids and rows, so whatever refers to an item by id
        // finds it again after the undo.
        QCOMPARE(itemIds(model, 1), before);
        QVERIFY(m_window->messages().isEmpty());
    }

    void undoWhilePlayingWarns()
    {
        QCOMPARE(m_window->invoke(A::PlaylistBulk, bulk(PlaylistBulkOperation::Shuffle)), A::Invoked);
        // The order a shuffle gives is not fixed, so it is read afterwards. The refused undo must
        // then leave exactly this order.
        const QList<quint64> shuffled = itemIds(model, 1);
        model->setOnAirItem(shuffled.first());
        QCOMPARE(m_window->invoke(A::PlaylistBulk, bulk(PlaylistBulkOperation::Undo)), A::Rejected);
        QCOMPARE(m_window->messages(),
                 QStringList{QStringLiteral("Turn OFF AIR, turn DSK off, and stop BGM before undoing a playlist bulk "
                                            "operation.|")});
        QCOMPARE(itemIds(model, 1), shuffled);
    }

    // The panel offered undo, the model has nothing to undo: the entry goes, nothing is shown.
    void undoWithNothingToUndoClearsThePanelEntry()
    {
        kelmar::PlaylistPanel* panel = m_window->impl().playlistPanel;
        QAction* undo = nullptr;
        // The menu entry is found by the operation number in its data, which does not depend on
        // the translated label.
        for (QAction* entry : panel->playlistMenu()->actions())
            if (entry->data() == QVariant(int(PlaylistBulkOperation::Undo)))
                undo = entry;
        QVERIFY(undo);
        // Puts the panel out of step with the model on purpose: no bulk operation has run, yet the
        // entry is enabled. The rejected request has to bring the two together again.
        panel->setBulkUndoAvailable(true);
        QVERIFY(undo->isEnabled());
        QCOMPARE(m_window->invoke(A::PlaylistBulk, bulk(PlaylistBulkOperation::Undo)), A::Rejected);
        QVERIFY(!undo->isEnabled());
        QVERIFY(m_window->messages().isEmpty());
    }

    void anUnknownOperationIsRefused()
    {
        // The argument has the right type and an unknown value, so the refusal must come from the
        // value. No undo step may be left behind by it.
        QCOMPARE(m_window->invoke(A::PlaylistBulk, {QVariant::fromValue(PlaylistBulkOperation(9))}), A::Rejected);
        QCOMPARE(model->itemCount(1), 3);
        QVERIFY(!model->hasBulkUndo());
    }

    void pendingImportsHoldEveryOperation()
    {
        // The importer is replaced before anything is queued. The replacement returns only on
        // cancellation, so the import cannot finish by itself before the shuffle is requested.
        m_window->impl().documentImports->setPdfImporterForTesting(blockingImporter());
        QString error;
        QVERIFY(writeDocument(QStringLiteral("a.pdf")));
        QVERIFY2(m_window->impl().documentImports->enqueuePdf(m_files.filePath(QStringLiteral("a.pdf")), pngPages(), 1,
                                                             &error),
                 qPrintable(error));
        QCOMPARE(m_window->invoke(A::PlaylistBulk, bulk(PlaylistBulkOperation::Shuffle)), A::Rejected);
        QCOMPARE(m_window->messages(),
                 QStringList{QStringLiteral("Wait for media analysis and document imports to finish before applying "
                                            "a playlist bulk operation.|")});
    }

    // The item in EDIT whose player takes its time to stop: clear and delete wait for the release,
    // then run, and can be undone.
    void clearWaitsForTheEditPlayer()
    {
        quint64 clip = 0;
        GstElement* stall = nullptr;
        loadClipInHeldEdit(&clip, &stall);
        // A failed QVERIFY in the helper returns from the helper alone. Without this check the
        // test would go on with a null stall element.
        if (QTest::currentTestFailed())
            return;
        // The helper built a new window, so the three items of init() are gone. The playlist holds
        // the clip in EDIT and this one, which EDIT does not hold: two in all.
        QVERIFY(kelmar::test::addVideoItem(model, m_files.filePath(QStringLiteral("other.mp4"))));
        const QList<quint64> before = itemIds(model, 1);
        // Invoked means the request was accepted, not that it is done; the items are still there
        // until the player has stopped.
        QCOMPARE(m_window->invoke(A::PlaylistBulk, bulk(PlaylistBulkOperation::ClearPlaylist)), A::Invoked);
        // Drives the edit session by hand. Five rounds with the stop still held must not let the
        // clear through.
        for (int i = 0; i < 5; ++i)
            m_window->impl().editSession->tick();
        QCOMPARE(model->itemCount(1), 2); // deferred while the stop holds
        release(stall);
        QVERIFY(kelmar::test::waitFor([&] { return model->itemCount(1) == 0; }, 10000));
        // The deferred run has to record its undo step just as an immediate clear does.
        QVERIFY(model->hasBulkUndo());
        QCOMPARE(m_window->invoke(A::PlaylistBulk, bulk(PlaylistBulkOperation::Undo)), A::Invoked);
        QCOMPARE(itemIds(model, 1), before);
    }

    void removingTheEditItemWaitsForItsRelease()
    {
        quint64 clip = 0;
        GstElement* stall = nullptr;
        loadClipInHeldEdit(&clip, &stall);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(m_window->invoke(A::RemoveItem, {qulonglong(clip)}), A::Invoked);
        // The item must outlive the request, because the EDIT player has not let go of it yet.
        QVERIFY(model->item(clip));
        release(stall);
        QVERIFY(kelmar::test::waitFor([&] { return !model->item(clip); }, 10000));
    }

    void removingAConvertingPlaceholderStartsTheNextConversion()
    {
        kelmar::DocumentImportQueue* documents = m_window->impl().documentImports;
        documents->setPdfImporterForTesting(blockingImporter());
        QVERIFY(writeDocument(QStringLiteral("first.pdf")) && writeDocument(QStringLiteral("second.pdf")));
        QString error;
        QVERIFY(documents->enqueuePdf(m_files.filePath(QStringLiteral("first.pdf")), pngPages(), 1, &error));
        QVERIFY(documents->enqueuePdf(m_files.filePath(QStringLiteral("second.pdf")), pngPages(), 1, &error));
        const QList<quint64> ids = itemIds(model, 1);
        // Rows 0 to 2 hold the videos from init(), so the two placeholders are at 3 and 4 in the
        // order they were queued.
        const quint64 first = ids.at(3);
        const quint64 second = ids.at(4);
        // Queueing creates the job at once but does not start it within the call, so both jobs are
        // still waiting here.
        QVERIFY(documents->hasJob(first) && !documents->isRunning());

        QCOMPARE(m_window->invoke(A::RemoveItem, {qulonglong(first)}), A::Invoked);
        QVERIFY(!model->item(first));
        QVERIFY(!documents->hasJob(first));
        // Checked right after the request, without a wait: removing the first job itself sets the
        // queue going on the second.
        QVERIFY(documents->isRunning());
        QVERIFY(documents->hasJob(second));
        // The importer may be entered slightly later than isRunning() turns true, so its call
        // count is awaited.
        QVERIFY(kelmar::test::waitFor([&] { return m_importerCalls.load() == 1; }, 5000));
    }

private:
    // A new window whose EDIT player holds its stop until released, with the clip loaded in EDIT.
    void loadClipInHeldEdit(quint64* clip, GstElement** stall)
    {
        // The old window goes first and the sink is set while none exists, so the new one has it
        // from the start. The model pointer must be fetched again, since the old one went with its
        // window.
        m_window.reset();
        MainController::Impl::editVideoSinkForTesting = QStringLiteral("kelmartestnullstall ! fakesink");
        m_window = std::make_unique<ComposedWindow>(m_languages.get());
        model = m_window->impl().model;
        // Selecting an item also prepares it on the ON AIR standby deck, whose release without a
        // running compositor (offscreen) may fail; items of a BGM-mode playlist are never prepared.
        QVERIFY(model->setPlaylistMode(1, PlaylistMode::Bgm));
        PlaylistItemDraft draft;
        draft.filePath = m_clip;
        draft.mediaType = PlaylistMediaType::Video;
        *clip = model->addItems({draft}).value(0);
        // value(0) yields 0 when nothing was added, which this check catches.
        QVERIFY(*clip != 0);
        QCOMPARE(m_window->invoke(A::SelectItem, {qulonglong(*clip)}), A::Invoked);
        QCOMPARE(m_window->invoke(A::EditLoadSelected, {}), A::Invoked);
        kelmar::EditSessionController* edit = m_window->impl().editSession;
        // The id alone is not enough: the player must also be ready, so that the newest stall
        // element is the one in its pipeline.
        QVERIFY(kelmar::test::waitFor([&] { return edit->loadedItemId() == *clip && edit->player().isReady(); },
                                      15000));
        *stall = kelmar::test::newestNullStallElement();
        QVERIFY(*stall);
    }
    static void release(GstElement* stall)
    {
        // The hold is lifted while the reference is still owned, and only then is the reference
        // given back. The pointer must not be used after this call.
        g_object_set(stall, "hold", FALSE, nullptr);
        gst_object_unref(stall);
    }

    // Converts nothing; waits until cancelled, as a long conversion would.
    kelmar::DocumentImportQueue::PdfImporter blockingImporter()
    {
        // The count starts anew for each importer made, so a test can expect 1 for its first
        // conversion.
        m_importerCalls = 0;
        return [this](const QString&, const PdfAddSettings&, int, QWidget*, std::atomic<bool>* cancel,
                      const PdfImportService::Progress&, const QString&) {
            ++m_importerCalls;
            // Looks at the flag every 5 ms, so a cancelled import ends promptly without keeping a
            // processor busy.
            while (!cancel->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            PdfImportResult result;
            result.cancelled = true;
            return result;
        };
    }
    static PdfAddSettings pngPages()
    {
        PdfAddSettings settings;
        settings.method = DocumentAddSettings::PngSequence;
        return settings;
    }
    // The header line is enough, because the blocking importer does not open the file.
    bool writeDocument(const QString& name) { return kelmar::test::writeFile(m_files.filePath(name), "%PDF-1.4\n"); }

    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
    std::unique_ptr<kelmar::test::ScopedSettingsFile> m_settings;
    std::unique_ptr<ComposedWindow> m_window;
    // Belongs to the current window, so it is valid only until m_window is reset and must be set
    // again with each new window.
    PlaylistModel* model = nullptr;
    QTemporaryDir m_files;
    kelmar::test::GeneratedMediaFolder m_media;
    QString m_clip;
    // Atomic because the importer may count on another thread than the one where the test reads
    // it.
    std::atomic<int> m_importerCalls{0};
};

QTEST_MAIN(PlaylistBulkTest)
#include "tst_playlistbulk.moc"
