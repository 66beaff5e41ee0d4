// The document import queue on the real playlist model: placeholders, progress into their
// conversion state, replacement by the converted items, order, cancels, placeholders removed while
// their conversion runs, and the shutdown rules.
#include "documents/documentimportqueue.h"
#include "playlist/playlistmodel.h"
#include "runtime/backgroundioqueue.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "support/generatedpdf.h"
#include "support/messagecapture.h"
#include "support/testenv.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/gst.h>

#include <condition_variable>
#include <mutex>

using namespace kelmar;
using test::waitFor;

namespace {

// Holds the worker inside the importer until the test lets it go.
struct Gate {
    // Guards only the open flag; reached is atomic, so a test can poll it without taking this
    // lock.
    std::mutex mutex;
    std::condition_variable opened;
    // Stays true once set, so a worker that reaches wait() after release() passes straight
    // through. Each gate therefore holds the worker once.
    bool open = false;
    std::atomic<bool> reached{false};
    void wait()
    {
        // Set before the lock is taken: a test that sees it knows the importer has been entered,
        // though the worker may not be asleep yet. An early release is still noticed, because open
        // is read under the mutex.
        reached = true;
        std::unique_lock lock(mutex);
        // The predicate covers both spurious wake-ups and a release that happened before this
        // call.
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        // Changing open under the mutex keeps the wake-up from falling between the worker's check
        // of the flag and its going to sleep.
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

// The tests pass bare method numbers: going by the results they expect, 2 yields one still image
// per page, 1 a single video and 0 the document itself as one PDF item. Both durations are filled
// in whatever the number is.
PdfAddSettings method(int value, double seconds = 5.0)
{
    PdfAddSettings settings;
    settings.method = value;
    settings.durationSeconds = seconds;
    settings.crossDissolveSeconds = 1.0;
    return settings;
}

// Puts the message on show first and the queued ones after it. With severity None nothing is on
// show, so the list then holds queued texts only. Tests compare the whole list, which makes an
// unexpected extra message fail as well as a missing one.
QStringList postedTexts(const UserInfoCenter& info)
{
    QStringList texts;
    if (info.severity() != UserInfoSeverity::None)
        texts << info.text();
    for (const UserInfoMessage& message : info.queuedMessages())
        texts << message.text.toString();
    return texts;
}

// The ON AIR control's side of a presentation conversion, recorded.
struct RecordingHold : PowerPointConversionHold {
    // Makes prepareForPowerPointConversion() answer no and fill in both texts; the call is counted
    // either way.
    bool refuse = false;
    int prepares = 0;
    int resumes = 0;
    // A shared copy of the cancel flag handed over by the queue, kept so a test can check that one
    // was given.
    std::shared_ptr<std::atomic<bool>> flag;
    bool prepareForPowerPointConversion(std::shared_ptr<std::atomic<bool>> cancelFlag, QString* detail,
                                        TranslatableText* message) override
    {
        ++prepares;
        flag = cancelFlag;
        if (!refuse)
            return true;
        *message = TranslatableText("powerpoint.import.native_on_air");
        *detail = trId("powerpoint.import.native_on_air");
        return false;
    }
    // One call is expected for each granted hold, and none after a refusal.
    void resumeAfterPowerPointConversion() override { ++resumes; }
};

// Two still drafts for a presentation, with the progress a two-slide export reports.
PowerPointImportResult twoSlides(const QString& path, const PowerPointAddSettings& settings, int playlistNumber,
                                 QWidget*, std::atomic<bool>*, const PowerPointImportService::Progress& progress,
                                 const QString&)
{
    PowerPointImportResult result;
    // Native mode converts nothing: it reports no progress and returns one draft that points at
    // the presentation file itself.
    if (settings.method == DocumentAddSettings::Native) {
        PlaylistItemDraft draft;
        draft.filePath = path;
        draft.sourceType = PlaylistSourceType::PowerPoint;
        draft.mediaType = PlaylistMediaType::Presentation;
        draft.powerPointMode = PowerPointMode::Native;
        draft.playlistNumber = playlistNumber;
        result.items << draft;
        result.success = true;
        return result;
    }
    if (progress) {
        // With these three reports the hold test expects the placeholder to go through {1, 0}, {2,
        // 500} and {2, 1000}: a stage and the permille done.
        progress(PowerPointImportPhase::Preparing, 0);
        progress(PowerPointImportPhase::ExportingSlides, 500);
        progress(PowerPointImportPhase::ExportingSlides, 1000);
    }
    for (int i = 1; i <= 2; ++i) {
        PlaylistItemDraft draft;
        // The names are fixed and not derived from the presentation's name. They match the two PNG
        // files initTestCase() writes into the same folder, so the drafts point at images that
        // exist.
        draft.filePath = QFileInfo(path).dir().filePath(QStringLiteral("Deck-slide-000%1.png").arg(i));
        draft.displayName = QStringLiteral("Deck-slide-000%1").arg(i);
        draft.mediaType = PlaylistMediaType::StillImage;
        draft.powerPointMode = PowerPointMode::PngSequence;
        draft.settings.outPointMs = 5000;
        draft.playlistNumber = playlistNumber;
        result.items << draft;
    }
    result.success = true;
    return result;
}

// Chooses only the method; the other settings keep their defaults, unlike in method().
PowerPointAddSettings slides(int value)
{
    PowerPointAddSettings settings;
    settings.method = value;
    return settings;
}

} // namespace

// The source files, the settings file and the language live for the whole run, while init() and
// cleanup() give each test its own model, message centre, I/O queue and import queue. A test
// enqueues, checks the placeholder, calls startNext() and waits until the queue is idle before it
// looks at the results.
class DocumentImportQueueTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // GStreamer must be initialised before anything else in it is used.
        gst_init(nullptr, nullptr);
        // The tests compare posted messages word for word, so the language has to be fixed first.
        QVERIFY(m_languages.setLanguage(UiLanguage::English));
        m_pdf = m_dir.filePath("Report.pdf");
        m_other = m_dir.filePath("Other.pdf");
        // Three pages here and two in the other file give the item counts and the progress steps
        // the tests expect.
        QVERIFY(test::writeSolidPdf(m_pdf, QSizeF(960, 540), 3, {Qt::red, Qt::green, Qt::blue}));
        QVERIFY(test::writeSolidPdf(m_other, QSizeF(960, 540), 2, {Qt::yellow}));
        // Real images stand where twoSlides() says its slides are.
        for (const char* name : {"Deck-slide-0001.png", "Deck-slide-0002.png"}) {
            QImage slide(64, 36, QImage::Format_RGB32);
            slide.fill(Qt::darkCyan);
            QVERIFY(slide.save(m_dir.filePath(name)));
        }
        // The presentations only have to exist as files, because twoSlides() never opens them.
        for (const char* name : {"Deck.pptx", "Live.pptx"})
            QVERIFY(test::writeFile(m_dir.filePath(name), QByteArray("PK\x03\x04 not read by the stand-in importer")));
        m_output = m_dir.filePath("conversions");
        // The temporary QSettings object writes its change out when it is destroyed at the end of
        // this statement, so the directory is on disk before the first queue is made.
        QSettings(m_settings.path(), QSettings::IniFormat)
            .setValue(SettingsKey::DocumentConversionDirectory, m_output);
    }

    // Qt Test runs this before each test function, and before each data row of a test that has
    // several.
    void init()
    {
        m_model = std::make_unique<PlaylistModel>();
        m_info = std::make_unique<UserInfoCenter>();
        m_io = std::make_unique<BackgroundIoQueue>();
        // The queue is handed plain pointers to the other three objects, so they are made first
        // here and destroyed after it in cleanup().
        m_queue = std::make_unique<DocumentImportQueue>(m_model.get(), m_info.get(), m_io.get());
        m_progress.clear();
        // Records the state as it is when the signal arrives. A change that leaves the item
        // without a conversion state adds nothing, so the end of a conversion does not show up in
        // m_progress.
        connect(m_model.get(), &PlaylistModel::itemConversionStateChanged, this, [this](qulonglong id) {
            if (const auto state = m_model->conversionState(id))
                m_progress << qMakePair(state->stage, state->progressPermille);
        });
    }

    void cleanup()
    {
        // The queue goes first, as it holds pointers to the objects released after it.
        m_queue.reset();
        m_io.reset();
        m_info.reset();
        m_model.reset();
    }

    void pngSequenceReplacesItsPlaceholder()
    {
        // Starts with text in it to prove that a successful call clears the error.
        QString error = "stale";
        QVERIFY(m_queue->enqueuePdf(m_pdf, method(2), 0, &error));
        QVERIFY(error.isEmpty());
        // This id is kept to show below that the first converted item takes over the placeholder's
        // identity and does not arrive as a new item.
        const quint64 id = m_model->activePlaylistItemIdAt(0);
        QCOMPARE(m_model->conversionState(id)->stage, 0);
        QCOMPARE(m_model->item(id)->sourceType, PlaylistSourceType::Pdf);
        m_queue->startNext();
        QVERIFY(waitFor([&] { return !m_queue->isRunning(); }));
        // Each finished page of three adds a third, cut to whole permille: 1000 / 3 gives 333,
        // 2000 / 3 gives 666, and the last page gives 1000.
        QCOMPARE(m_progress, (QList<QPair<int, int>>{{1, 0}, {3, 333}, {3, 666}, {3, 1000}}));
        QCOMPARE(m_model->activePlaylistItemCount(), 3);
        QCOMPARE(m_model->activePlaylistItemIdAt(0), id);
        const auto first = m_model->item(id);
        QVERIFY(!m_model->conversionState(id));
        QCOMPARE(first->mediaType, PlaylistMediaType::StillImage);
        // Output lands in a PDF folder below the configured directory, in a path that starts with
        // the source file's base name.
        QVERIFY(first->filePath.startsWith(QDir(m_output).filePath("PDF/Report-")));
        QVERIFY(QFileInfo::exists(first->filePath));
        QCOMPARE(postedTexts(*m_info), QStringList({"Added 3 PDF playlist item(s)."}));
    }

    void videoReplacesItsPlaceholder()
    {
        // Three pages of 2 s each make the 6000 ms out point checked at the end.
        QVERIFY(m_queue->enqueuePdf(m_pdf, method(1, 2.0), 0, nullptr));
        m_queue->startNext();
        // A real video encode runs here, hence the longer limit.
        QVERIFY(waitFor([&] { return !m_queue->isRunning(); }, 60000));
        // Rendering the pages fills the first 400 permille: 400 / 3 gives 133, 800 / 3 gives 266,
        // then 400. Stage 4 carries on from there to 1000, and only its last report is compared,
        // so the number of reports between does not matter.
        QCOMPARE(m_progress.mid(0, 4), (QList<QPair<int, int>>{{1, 0}, {3, 133}, {3, 266}, {3, 400}}));
        QCOMPARE(m_progress.last(), qMakePair(4, 1000));
        QCOMPARE(m_model->activePlaylistItemCount(), 1);
        const auto video = m_model->item(m_model->activePlaylistItemIdAt(0));
        QCOMPARE(video->mediaType, PlaylistMediaType::Video);
        QCOMPARE(video->settings.outPointMs.value_or(-1), qint64(6000));
        QCOMPARE(postedTexts(*m_info), QStringList({"Added 1 PDF playlist item(s)."}));
    }

    void documentsConvertInOrder()
    {
        QStringList order;
        // Notes the file name and then runs the real importer, so the order seen is the order in
        // which conversions begin. The list is read only after both jobs have ended; reading it
        // earlier would race with the worker.
        m_queue->setPdfImporterForTesting([&order](const QString& path, const PdfAddSettings& settings, int playlist,
                                                   QWidget* parent, std::atomic<bool>* cancel,
                                                   const PdfImportService::Progress& progress, const QString& root) {
            order << QFileInfo(path).fileName();
            return PdfImportService::importFile(path, settings, playlist, parent, cancel, progress, root);
        });
        QVERIFY(m_queue->enqueuePdf(m_pdf, method(2), 0, nullptr));
        QVERIFY(m_queue->enqueuePdf(m_other, method(0), m_model->activePlaylistNumber(), nullptr));
        QCOMPARE(m_model->conversionState(m_model->activePlaylistItemIdAt(1))->stage, 5);
        // Called once for two documents: the second has to start by itself when the first ends.
        m_queue->startNext();
        // Between two jobs nothing need be running, so an idle queue is recognised only by both
        // conditions together.
        QVERIFY(waitFor([&] { return !m_queue->isRunning() && m_queue->queuedCount() == 0; }));
        QCOMPARE(order, QStringList({"Report.pdf", "Other.pdf"}));
        // Three stills from the first document and one native item from the second, which stays
        // behind them at index 3.
        QCOMPARE(m_model->activePlaylistItemCount(), 4);
        const auto native = m_model->item(m_model->activePlaylistItemIdAt(3));
        QCOMPARE(native->mediaType, PlaylistMediaType::Pdf);
        QVERIFY(!m_model->conversionState(native->id));
    }

    void cancelsAreSilent()
    {
        // The importer captures this gate by reference, so the test must not return before the
        // conversion has ended; the later wait on isRunning() sees to that.
        Gate gate;
        m_queue->setPdfImporterForTesting([&gate](const QString& path, const PdfAddSettings& settings, int playlist,
                                                  QWidget* parent, std::atomic<bool>* cancel,
                                                  const PdfImportService::Progress& progress, const QString& root) {
            gate.wait();
            return PdfImportService::importFile(path, settings, playlist, parent, cancel, progress, root);
        });
        QVERIFY(m_queue->enqueuePdf(m_pdf, method(2), 0, nullptr));
        QVERIFY(m_queue->enqueuePdf(m_other, method(2), 0, nullptr));
        const quint64 running = m_model->activePlaylistItemIdAt(0);
        const quint64 queued = m_model->activePlaylistItemIdAt(1);
        m_queue->startNext();
        // From here the first job is certainly inside the importer and the second still in the
        // queue, so the two cancels meet different states.
        QVERIFY(waitFor([&] { return gate.reached.load(); }));
        // A job that has not started is dropped at once: its placeholder is gone as soon as the
        // call returns.
        m_queue->cancel(queued, true);
        QVERIFY(!m_model->item(queued));
        QCOMPARE(m_queue->queuedCount(), 0);
        // Comes before the release, so importFile() begins only after the cancel was requested.
        // The placeholder is checked after the run has ended.
        m_queue->cancel(running, false);
        gate.release();
        QVERIFY(waitFor([&] { return !m_queue->isRunning(); }));
        QVERIFY(!m_model->item(running));
        QCOMPARE(m_model->activePlaylistItemCount(), 0);
        QCOMPARE(postedTexts(*m_info), QStringList());
    }

    void placeholderRemovedWhileConverting()
    {
        Gate gate;
        PdfImportResult seen;
        m_queue->setPdfImporterForTesting([&](const QString& path, const PdfAddSettings& settings, int playlist,
                                              QWidget* parent, std::atomic<bool>* cancel,
                                              const PdfImportService::Progress& progress, const QString& root) {
            // The result is stored before gate.wait() sets reached. The test reads seen only after
            // it has observed that atomic flag, which is what orders the two threads' access.
            seen = PdfImportService::importFile(path, settings, playlist, parent, cancel, progress, root);
            gate.wait(); // the files are written; the placeholder goes meanwhile
            return seen;
        });
        QVERIFY(m_queue->enqueuePdf(m_pdf, method(2), 0, nullptr));
        const quint64 id = m_model->activePlaylistItemIdAt(0);
        m_queue->startNext();
        QVERIFY(waitFor([&] { return gate.reached.load(); }));
        QVERIFY(seen.success && QFileInfo::exists(seen.outputDirectory));
        // Goes through the model and not through cancel(), so the queue has to find out for itself
        // that its placeholder has gone.
        QVERIFY(m_model->removeItem(id));
        gate.release();
        QVERIFY(waitFor([&] { return !m_queue->isRunning(); }));
        // Waited for separately, because the output folder may still be there when isRunning()
        // turns false.
        QVERIFY(waitFor([&] { return !QFileInfo::exists(seen.outputDirectory); }));
        QCOMPARE(m_model->activePlaylistItemCount(), 0);
        QCOMPARE(postedTexts(*m_info), QStringList());
    }

    void failedConversionSaysWhy()
    {
        const QString broken = m_dir.filePath("broken.pdf");
        // Bytes without a PDF header: the file exists, so it can be queued, and the failure comes
        // only when it is converted.
        QVERIFY(test::writeFile(broken, QByteArray(2048, 'x')));
        QVERIFY(m_queue->enqueuePdf(broken, method(2), 0, nullptr));
        m_queue->startNext();
        QVERIFY(waitFor([&] { return !m_queue->isRunning(); }));
        QCOMPARE(m_model->activePlaylistItemCount(), 0);
        // The message itself is general; the reason is carried in the detail text.
        QCOMPARE(postedTexts(*m_info), QStringList({"Document conversion failed."}));
        QCOMPARE(m_info->detail(), QString("The selected file is not a valid PDF document."));
    }

    // A presentation conversion holds the ON AIR control's native slide shows for its run.
    void presentationConversionHoldsNativeShows()
    {
        RecordingHold hold;
        m_queue->setPowerPointConversionHold(&hold);
        int importerCalls = 0;
        // Forwards whatever arguments the queue passes, and counts the calls so that a conversion
        // run twice would be noticed.
        m_queue->setPowerPointImporterForTesting([&](auto&&... args) {
            ++importerCalls;
            return twoSlides(args...);
        });
        std::optional<PowerPointAddSettings> remembered;
        connect(m_queue.get(), &DocumentImportQueue::powerPointSettingsRemembered, this,
                [&](PowerPointAddSettings settings) { remembered = settings; });
        PowerPointAddSettings settings = slides(DocumentAddSettings::PngSequence);
        // Asks for the settings to be announced through powerPointSettingsRemembered, which the
        // connection above captures.
        settings.rememberForSession = true;
        QVERIFY(m_queue->enqueuePowerPoint(m_dir.filePath("Deck.pptx"), settings, 0, nullptr));
        const quint64 id = m_model->activePlaylistItemIdAt(0);
        QCOMPARE(m_model->item(id)->displayName, QString("Deck.pptx"));
        QCOMPARE(m_model->item(id)->sourceType, PlaylistSourceType::PowerPoint);
        m_queue->startNext();
        // Checked without waiting: startNext() itself must ask for the hold before it returns.
        QCOMPARE(hold.prepares, 1);
        QVERIFY(hold.flag);
        QVERIFY(waitFor([&] { return !m_queue->isRunning(); }));
        // The hold has to be given back by the time the queue reports that it is no longer
        // running.
        QCOMPARE(hold.resumes, 1);
        QCOMPARE(importerCalls, 1);
        QCOMPARE(m_progress, (QList<QPair<int, int>>{{1, 0}, {2, 500}, {2, 1000}}));
        QCOMPARE(m_model->activePlaylistItemCount(), 2);
        // The first slide has taken the placeholder's id, as in the PDF case.
        QCOMPARE(m_model->item(id)->powerPointMode, PowerPointMode::PngSequence);
        QCOMPARE(postedTexts(*m_info), QStringList({"Added 2 PowerPoint playlist item(s)."}));
        QVERIFY(remembered && remembered->method == DocumentAddSettings::PngSequence);

        // A native presentation needs no hold.
        QVERIFY(m_queue->enqueuePowerPoint(m_dir.filePath("Live.pptx"), slides(DocumentAddSettings::Native),
                                          m_model->activePlaylistNumber(), nullptr));
        m_queue->startNext();
        QVERIFY(waitFor([&] { return !m_queue->isRunning(); }));
        // Still one from the earlier conversion, so the native item did not ask. It adds one item
        // to the two slides.
        QCOMPARE(hold.prepares, 1);
        QCOMPARE(m_model->activePlaylistItemCount(), 3);
    }

    void presentationConversionRefused_data()
    {
        QTest::addColumn<bool>("withHold");
        QTest::addColumn<QString>("detail");
        QTest::newRow("no ON AIR control") << false << "PowerPoint conversion preparation is unavailable.";
        QTest::newRow("a native show ON AIR") << true << ""; // the control's own translated text
    }
    void presentationConversionRefused()
    {
        QFETCH(bool, withHold);
        QFETCH(QString, detail);
        RecordingHold hold;
        // Set in both rows, but it matters only where the hold is handed to the queue.
        hold.refuse = true;
        if (withHold)
            m_queue->setPowerPointConversionHold(&hold);
        int importerCalls = 0;
        m_queue->setPowerPointImporterForTesting([&](auto&&... args) {
            ++importerCalls;
            return twoSlides(args...);
        });
        QVERIFY(m_queue->enqueuePowerPoint(m_dir.filePath("Deck.pptx"), slides(DocumentAddSettings::Video), 0, nullptr));
        // Queued behind the presentation to show that a refusal does not stop the queue.
        QVERIFY(m_queue->enqueuePdf(m_pdf, method(2), 0, nullptr));
        m_queue->startNext();
        // Holds straight after startNext(): the refusal is dealt with inside that call, leaving
        // only the PDF's placeholder.
        QCOMPARE(m_model->activePlaylistItemCount(), 1); // the presentation's placeholder is gone
        QCOMPARE(importerCalls, 0);
        if (withHold)
            QCOMPARE(m_info->detail(), trId("powerpoint.import.native_on_air"));
        else
            QCOMPARE(m_info->detail(), detail);
        // The next job starts on its own.
        QVERIFY(waitFor([&] { return m_model->activePlaylistItemCount() == 3 && !m_queue->isRunning(); }));
        // A hold that was never granted must not be given back.
        QCOMPARE(hold.resumes, 0);
    }

    void shutdown()
    {
        // Shared with the worker, which outlives the queue and this function.
        auto shared = std::make_shared<Gate>();
        Gate& gate = *shared;
        // The shared pointer is captured by value, so the importer's own copy keeps the gate alive
        // after the test's copy has gone.
        m_queue->setPdfImporterForTesting([shared](const QString&, const PdfAddSettings&, int, QWidget*,
                                                   std::atomic<bool>*, const PdfImportService::Progress&,
                                                   const QString&) {
            shared->wait(); // a conversion that hangs
            return PdfImportResult{};
        });
        QVERIFY(m_queue->enqueuePdf(m_pdf, method(2), 0, nullptr));
        m_queue->startNext();
        QVERIFY(waitFor([&] { return gate.reached.load(); }));
        m_queue->beginShutdown();
        // The placeholder goes as soon as shutdown begins, although its conversion is still
        // hanging.
        QCOMPARE(m_model->activePlaylistItemCount(), 0);
        QString error;
        QVERIFY(!m_queue->enqueuePdf(m_pdf, method(2), 0, &error));
        QCOMPARE(error, QString("Document import is shutting down."));
        QCOMPARE(m_model->activePlaylistItemCount(), 0);

        test::MessageCapture log;
        // Shortens the wait to 200 ms. The conversion cannot end before the release below, so
        // waitForRunningImport() has to give up and return false.
        m_queue->setShutdownWaitForTesting(200);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!m_queue->waitForRunningImport());
        // A loose upper bound that leaves room for a slow machine.
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(log.startingWith("Document import did not finish within").size(), 1);
        m_queue.reset(); // the worker is left running on its own
        // Comes after the queue is destroyed, so the hung importer returns when its queue no
        // longer exists.
        gate.release();
    }

private:
    // Holds the sources and the conversion output, and removes them with the test object.
    QTemporaryDir m_dir;
    test::ScopedSettingsFile m_settings;
    UiLanguageManager m_languages{qApp};
    QString m_pdf;
    QString m_other;
    QString m_output;
    std::unique_ptr<PlaylistModel> m_model;
    std::unique_ptr<UserInfoCenter> m_info;
    std::unique_ptr<BackgroundIoQueue> m_io;
    std::unique_ptr<DocumentImportQueue> m_queue;
    // Pairs of stage and permille in the order the model announced them; emptied before each test.
    QList<QPair<int, int>> m_progress;
};

QTEST_MAIN(DocumentImportQueueTest)
#include "tst_documentimportqueue.moc"
