// Presentations converted through the office into stills or one video, and the refusals.
#include "documents/powerpointimportservice.h"
#include "presentation/slideexport.h"
#include "runtime/uilanguage.h"
#include "support/generatedpresentation.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/gst.h>

using namespace kelmar;

// The conversion tests share two generated presentations and write into subfolders of one
// temporary folder, so each can check what its own import left behind.
class PowerPointImportServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Built together with the test object, so the application must exist by then. QTEST_MAIN
    // creates the application first.
    UiLanguageManager m_languages{qApp};
    QString m_deck;
    QString m_short; // two slides, for the video and the refusals
    // Holds the reason why presentations can't be converted here, and is empty when they can.
    QString m_skip;

    // The dissolve is switched on by its length: settings(method, 1.5, 0.5) turns it on with half
    // a second, and leaving out the last argument turns it off.
    PowerPointAddSettings settings(int method, double seconds, double dissolve = 0)
    {
        PowerPointAddSettings s;
        s.method = method;
        s.durationSeconds = seconds;
        s.crossDissolve = dissolve > 0;
        s.crossDissolveSeconds = dissolve;
        return s;
    }

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        QVERIFY(m_languages.setLanguage(UiLanguage::English));
        m_skip = test::presentationSkipReason();
        // Returning here leaves both presentation paths empty. That is why every test has to look
        // at m_skip before it uses them.
        if (!m_skip.isEmpty())
            return;
        m_deck = m_dir.filePath("Deck.pptx");
        QList<QColor> colours;
        // Hues run from 0 to 330 in steps of 30, so the twelve slides differ and the hue stays
        // below 360.
        for (int i = 0; i < 12; ++i)
            colours << QColor::fromHsv(i * 30, 200, 220);
        QString error;
        m_short = m_dir.filePath("Short.pptx");
        QVERIFY2(test::writePresentations({test::GeneratedDeck{m_deck, colours}, test::GeneratedDeck{m_short, {Qt::red, Qt::blue}}},
                                          &error),
                 qPrintable(error));
    }

    void pngSequence()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        QList<int> progress;
        const PowerPointImportResult result = PowerPointImportService::importFile(
            m_deck, settings(DocumentAddSettings::PngSequence, 5.0), 4, nullptr, nullptr,
            [&](PowerPointImportPhase phase, int value) {
                // Other phases report through the same callback. Without this test their values
                // would mix into the list compared below.
                if (phase == PowerPointImportPhase::ExportingSlides)
                    progress << value;
            },
            m_dir.filePath("png"));
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.items.size(), 12);
        // Progress counts in thousandths, rounded down: after slide 1 of 12 it is 1000 / 12 = 83,
        // after slide 11 it is 916. With the 0 before the first slide this makes 13 values.
        QCOMPARE(progress, (QList<int>{0, 83, 166, 250, 333, 416, 500, 583, 666, 750, 833, 916, 1000}));
        for (int i = 0; i < 12; ++i) {
            const PlaylistItemDraft& draft = result.items[i];
            // Slide numbers start at 1 and are padded to four digits, so the first item is
            // Deck-slide-0001.
            QCOMPARE(draft.displayName, QStringLiteral("Deck-slide-%1").arg(i + 1, 4, 10, QLatin1Char('0')));
            // The 5.0 seconds asked for become an out point of 5000 ms on every still.
            QCOMPARE(draft.settings.outPointMs, 5000);
            QCOMPARE(draft.powerPointMode, PowerPointMode::PngSequence);
            QCOMPARE(draft.mediaType, PlaylistMediaType::StillImage);
            QCOMPARE(draft.playlistNumber, 4);
            QVERIFY(QFileInfo::exists(draft.filePath));
            QCOMPARE(QFileInfo(draft.filePath).absolutePath(), result.outputDirectory);
        }
    }

    void video()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        // Neither phase reports a negative value when it runs normally, so -1 left over means the
        // phase never reported.
        int lastEncoding = -1;
        int lastExport = -1;
        // The short deck: every frame is encoded at 1080p, and one dissolve shows the path as well as eleven.
        const PowerPointImportResult result = PowerPointImportService::importFile(
            m_short, settings(DocumentAddSettings::Video, 1.5, 0.5), 1, nullptr, nullptr,
            [&](PowerPointImportPhase phase, int value) {
                (phase == PowerPointImportPhase::EncodingVideo ? lastEncoding : lastExport) = value;
            },
            m_dir.filePath("video"));
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.items.size(), 1);
        // Two slides of 1.5 s give 3000 ms. The dissolve of 0.5 s lies within the slides' time; if
        // it overlapped them, the total would be 2500 ms.
        QCOMPARE(result.items[0].settings.outPointMs, 3000);
        QCOMPARE(result.items[0].displayName, QString("Short-converted"));
        QCOMPARE(lastEncoding, 1000);
        // The video must be the only file in the folder, so no exported stills may remain beside
        // it.
        QCOMPARE(QDir(result.outputDirectory).entryList(QDir::Files), QStringList({"Short-converted.mp4"}));
    }

    void refusals()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        const QString root = m_dir.filePath("refused");
        // A dissolve longer than the slide: refused in slide wording once the slides are out.
        PowerPointImportResult result = PowerPointImportService::importFile(
            m_short, settings(DocumentAddSettings::Video, 1.0, 2.0), 1, nullptr, nullptr, {}, root);
        QVERIFY(!result.success);
        QVERIFY2(result.error.contains("slide duration"), qPrintable(result.error));
        // A failed import also has to remove the output folder it made under the root.
        QVERIFY(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

        // While a native show is assigned to a deck, nothing is converted or created.
        platform::assignedNativeSessionCount() = 1;
        result = PowerPointImportService::importFile(m_deck, settings(DocumentAddSettings::PngSequence, 5.0), 1,
                                                     nullptr, nullptr, {}, m_dir.filePath("blocked"));
        platform::assignedNativeSessionCount() = 0;
        QCOMPARE(result.error, trId("powerpoint.import.native_source_active"));
        // The refusal comes before any folder is created, so not even the output root may exist.
        QVERIFY(!QFileInfo::exists(m_dir.filePath("blocked")));

        // The native method contacts no office and writes nothing.
        result = PowerPointImportService::importFile(m_deck, settings(DocumentAddSettings::Native, 5.0), 2, nullptr,
                                                     nullptr, {}, m_dir.filePath("native"));
        QVERIFY(result.success);
        QCOMPARE(result.items.size(), 1);
        // The native item points at the presentation itself instead of a converted copy.
        QCOMPARE(result.items[0].filePath, m_deck);
        QVERIFY(result.items[0].displayName.isEmpty());
        QCOMPARE(result.items[0].sourceType, PlaylistSourceType::PowerPoint);
        QCOMPARE(result.items[0].powerPointMode, PowerPointMode::Native);
        QVERIFY(!QFileInfo::exists(m_dir.filePath("native")));

        const QString old = m_dir.filePath("Old.ppt");
        // The copy has the content of a valid .pptx file, so the refusal can only come from its
        // extension.
        QFile(m_deck).copy(old);
        result = PowerPointImportService::importFile(old, settings(DocumentAddSettings::PngSequence, 5.0), 1, nullptr,
                                                     nullptr, {}, root);
        QCOMPARE(result.error, QString("Only .pptx PowerPoint files are supported."));
    }
};

QTEST_MAIN(PowerPointImportServiceTest)
#include "tst_powerpointimportservice.moc"
