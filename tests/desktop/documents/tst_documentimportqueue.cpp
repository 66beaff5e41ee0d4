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
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> reached{false};
    void wait()
    {
        reached = true;
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

PdfAddSettings method(int value, double seconds = 5.0)
{
    PdfAddSettings settings;
    settings.method = value;
    settings.durationSeconds = seconds;
    settings.crossDissolveSeconds = 1.0;
    return settings;
}

QStringList postedTexts(const UserInfoCenter& info)
{
    QStringList texts;
    if (info.severity() != UserInfoSeverity::None)
        texts << info.text();
    for (const UserInfoMessage& message : info.queuedMessages())
        texts << message.text.toString();
    return texts;
}

} // namespace

class DocumentImportQueueTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        QVERIFY(m_languages.setLanguage(UiLanguage::English));
        m_pdf = m_dir.filePath("Report.pdf");
        m_other = m_dir.filePath("Other.pdf");
        QVERIFY(test::writeSolidPdf(m_pdf, QSizeF(960, 540), 3, {Qt::red, Qt::green, Qt::blue}));
        QVERIFY(test::writeSolidPdf(m_other, QSizeF(960, 540), 2, {Qt::yellow}));
        m_output = m_dir.filePath("conversions");
        QSettings(m_settings.path(), QSettings::IniFormat)
            .setValue(SettingsKey::DocumentConversionDirectory, m_output);
    }

    void init()
    {
        m_model = std::make_unique<PlaylistModel>();
        m_info = std::make_unique<UserInfoCenter>();
        m_io = std::make_unique<BackgroundIoQueue>();
        m_queue = std::make_unique<DocumentImportQueue>(m_model.get(), m_info.get(), m_io.get());
        m_progress.clear();
        connect(m_model.get(), &PlaylistModel::itemConversionStateChanged, this, [this](qulonglong id) {
            if (const auto state = m_model->conversionState(id))
                m_progress << qMakePair(state->stage, state->progressPermille);
        });
    }

    void cleanup()
    {
        m_queue.reset();
        m_io.reset();
        m_info.reset();
        m_model.reset();
    }

    void pngSequenceReplacesItsPlaceholder()
    {
        QString error = "stale";
        QVERIFY(m_queue->enqueuePdf(m_pdf, method(2), 0, &error));
        QVERIFY(error.isEmpty());
        const quint64 id = m_model->activePlaylistItemIdAt(0);
        QCOMPARE(m_model->conversionState(id)->stage, 0);
        QCOMPARE(m_model->item(id)->sourceType, PlaylistSourceType::Pdf);
        m_queue->startNext();
        QVERIFY(waitFor([&] { return !m_queue->isRunning(); }));
        QCOMPARE(m_progress, (QList<QPair<int, int>>{{1, 0}, {3, 333}, {3, 666}, {3, 1000}}));
        QCOMPARE(m_model->activePlaylistItemCount(), 3);
        QCOMPARE(m_model->activePlaylistItemIdAt(0), id);
        const auto first = m_model->item(id);
        QVERIFY(!m_model->conversionState(id));
        QCOMPARE(first->mediaType, PlaylistMediaType::StillImage);
        QVERIFY(first->filePath.startsWith(QDir(m_output).filePath("PDF/Report-")));
        QVERIFY(QFileInfo::exists(first->filePath));
        QCOMPARE(postedTexts(*m_info), QStringList({"Added 3 PDF playlist item(s)."}));
    }

    void videoReplacesItsPlaceholder()
    {
        QVERIFY(m_queue->enqueuePdf(m_pdf, method(1, 2.0), 0, nullptr));
        m_queue->startNext();
        QVERIFY(waitFor([&] { return !m_queue->isRunning(); }, 60000));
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
        m_queue->setPdfImporterForTesting([&order](const QString& path, const PdfAddSettings& settings, int playlist,
                                                   QWidget* parent, std::atomic<bool>* cancel,
                                                   const PdfImportService::Progress& progress, const QString& root) {
            order << QFileInfo(path).fileName();
            return PdfImportService::importFile(path, settings, playlist, parent, cancel, progress, root);
        });
        QVERIFY(m_queue->enqueuePdf(m_pdf, method(2), 0, nullptr));
        QVERIFY(m_queue->enqueuePdf(m_other, method(0), m_model->activePlaylistNumber(), nullptr));
        QCOMPARE(m_model->conversionState(m_model->activePlaylistItemIdAt(1))->stage, 5);
        m_queue->startNext();
        QVERIFY(waitFor([&] { return !m_queue->isRunning() && m_queue->queuedCount() == 0; }));
        QCOMPARE(order, QStringList({"Report.pdf", "Other.pdf"}));
        QCOMPARE(m_model->activePlaylistItemCount(), 4);
        const auto native = m_model->item(m_model->activePlaylistItemIdAt(3));
        QCOMPARE(native->mediaType, PlaylistMediaType::Pdf);
        QVERIFY(!m_model->conversionState(native->id));
    }

    void cancelsAreSilent()
    {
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
        QVERIFY(waitFor([&] { return gate.reached.load(); }));
        m_queue->cancel(queued, true);
        QVERIFY(!m_model->item(queued));
        QCOMPARE(m_queue->queuedCount(), 0);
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
            seen = PdfImportService::importFile(path, settings, playlist, parent, cancel, progress, root);
            gate.wait(); // the files are written; the placeholder goes meanwhile
            return seen;
        });
        QVERIFY(m_queue->enqueuePdf(m_pdf, method(2), 0, nullptr));
        const quint64 id = m_model->activePlaylistItemIdAt(0);
        m_queue->startNext();
        QVERIFY(waitFor([&] { return gate.reached.load(); }));
        QVERIFY(seen.success && QFileInfo::exists(seen.outputDirectory));
        QVERIFY(m_model->removeItem(id));
        gate.release();
        QVERIFY(waitFor([&] { return !m_queue->isRunning(); }));
        QVERIFY(waitFor([&] { return !QFileInfo::exists(seen.outputDirectory); }));
        QCOMPARE(m_model->activePlaylistItemCount(), 0);
        QCOMPARE(postedTexts(*m_info), QStringList());
    }

    void failedConversionSaysWhy()
    {
        const QString broken = m_dir.filePath("broken.pdf");
        QVERIFY(test::writeFile(broken, QByteArray(2048, 'x')));
        QVERIFY(m_queue->enqueuePdf(broken, method(2), 0, nullptr));
        m_queue->startNext();
        QVERIFY(waitFor([&] { return !m_queue->isRunning(); }));
        QCOMPARE(m_model->activePlaylistItemCount(), 0);
        QCOMPARE(postedTexts(*m_info), QStringList({"Document conversion failed."}));
        QCOMPARE(m_info->detail(), QString("The selected file is not a valid PDF document."));
    }

    void shutdown()
    {
        // Shared with the worker, which outlives the queue and this function.
        auto shared = std::make_shared<Gate>();
        Gate& gate = *shared;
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
        QCOMPARE(m_model->activePlaylistItemCount(), 0);
        QString error;
        QVERIFY(!m_queue->enqueuePdf(m_pdf, method(2), 0, &error));
        QCOMPARE(error, QString("Document import is shutting down."));
        QCOMPARE(m_model->activePlaylistItemCount(), 0);

        test::MessageCapture log;
        m_queue->setShutdownWaitForTesting(200);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!m_queue->waitForRunningImport());
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(log.startingWith("Document import did not finish within").size(), 1);
        m_queue.reset(); // the worker is left running on its own
        gate.release();
    }

private:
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
    QList<QPair<int, int>> m_progress;
};

QTEST_MAIN(DocumentImportQueueTest)
#include "tst_documentimportqueue.moc"
