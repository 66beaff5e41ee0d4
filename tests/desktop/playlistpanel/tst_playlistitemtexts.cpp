// The shared item texts, colours and icons of every playlist view.
#include "playlistpanelfixtures.h"
#include "panelkit/playlistitemtexts.h"
#include "playlistpanel/playlistitemvisuals.h"

#include <QApplication>
#include <QtTest>

using namespace kelmar;

namespace {
// Builds the settings for the end mode rows below; fields it does not set keep the defaults of
// PlaylistItemSettings. Passing {} for repeatEnd does not select the default argument: it gives
// the enumerator whose value is zero.
PlaylistItemSettings endMode(PlaylistEndMode mode, int repeatCount = 0,
                             PlaylistRepeatEndMode repeatEnd = PlaylistRepeatEndMode::Pause, bool fadeOut = false,
                             bool crossfade = false)
{
    PlaylistItemSettings settings;
    settings.endMode = mode;
    settings.repeatCount = repeatCount;
    settings.repeatEndMode = repeatEnd;
    settings.fadeOut.enabled = fadeOut;
    settings.endCrossfade.enabled = crossfade;
    return settings;
}
} // namespace


// Qt Test pairs a slot such as itemTime with itemTime_data and runs it once per row, so column
// names and types there must match the QFETCH lines.
class PlaylistItemTextsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<fixtures::EnglishTexts> m_texts;

private slots:
    // The expected strings are English, so the fixture is made here, before the first data
    // function runs, and is held in a member to outlive the test slots.
    void initTestCase() { m_texts = std::make_unique<fixtures::EnglishTexts>(); }

    void itemTime_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-5) << "00:00:00.00";
        // 9 ms is less than one hundredth; rounding to nearest would show 00:00:00.01.
        QTest::newRow("hundredths truncated") << qint64(9) << "00:00:00.00";
        // Rounding the last 999 ms up would carry through seconds and minutes into a full hour.
        QTest::newRow("just under an hour") << qint64(3599999) << "00:59:59.99";
        // The hours neither wrap into days nor stop at two digits.
        QTest::newRow("a hundred hours") << qint64(360000000) << "100:00:00.00";
        // 3723450 ms is 3600000 + 120000 + 3000 + 450, so one hour, two minutes, three seconds and
        // 45 hundredths.
        QTest::newRow("mixed") << qint64(3723450) << "01:02:03.45";
    }
    void itemTime()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatItemTime(ms), text);
    }

    void volumeTexts_data()
    {
        QTest::addColumn<int>("tenthsDb");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("percent");
        // -960 tenths is -96.0 dB, where the text becomes a minus sign and an infinity sign
        // instead of a number. One tenth above it the number is back, while the percentage still
        // rounds to 0.
        QTest::newRow("silence") << -960 << QString::fromUtf8("\u2212\u221e") << 0;
        QTest::newRow("just above silence") << -959 << "-95.9 dB" << 0;
        QTest::newRow("-6 dB") << -60 << "-6.0 dB" << 50;
        QTest::newRow("unity") << 0 << "0.0 dB" << 100;
        // The percentage is the amplitude ratio 10^(dB/20) rounded to nearest: 3.5 dB gives 1.496,
        // so 150, and 6 dB gives 1.995, so 200. Truncation would give 149 and 199.
        QTest::newRow("+3.5 dB") << 35 << "3.5 dB" << 150;
        QTest::newRow("+6 dB") << 60 << "6.0 dB" << 200;
        QTest::newRow("-20 dB") << -200 << "-20.0 dB" << 10;
    }
    void volumeTexts()
    {
        QFETCH(int, tenthsDb);
        QFETCH(QString, text);
        QFETCH(int, percent);
        PlaylistItemSettings settings;
        settings.nominalVolumeTenthsDb = tenthsDb;
        QCOMPARE(nominalVolumeText(settings), text);
        QCOMPARE(nominalVolumePercent(tenthsDb), percent);
    }

    void endModeLabels_data()
    {
        QTest::addColumn<PlaylistItemSettings>("settings");
        QTest::addColumn<int>("repeatsDone");
        QTest::addColumn<QString>("label");
        // Stop drops the crossfade mark although the crossfade is enabled, whereas Next and Goto
        // show it.
        QTest::newRow("stop with crossfade") << endMode(PlaylistEndMode::Stop, 0, {}, false, true) << 0 << "Stop";
        QTest::newRow("next with both") << endMode(PlaylistEndMode::Next, 0, {}, true, true) << 0 << "Next + FO + CF";
        QTest::newRow("goto with crossfade") << endMode(PlaylistEndMode::Goto, 0, {}, false, true) << 0 << "GOTO + CF";
        // The count reads repeats done, then repeats wanted; the mode that follows the last repeat
        // comes next, and the fade mark closes the label.
        QTest::newRow("repeat 1 of 3 then pause")
            << endMode(PlaylistEndMode::Repeat, 3, PlaylistRepeatEndMode::Pause, true) << 1 << "Repeat(1/3)-Pause + FO";
        QTest::newRow("repeat 2 of 5 then next")
            << endMode(PlaylistEndMode::Repeat, 5, PlaylistRepeatEndMode::Next) << 2 << "Repeat(2/5)-Next";
        // A repeat count of 0 means no limit. No mode follows the bracket, even though the helper
        // sets Pause, because the repeats never run out.
        QTest::newRow("repeat without end")
            << endMode(PlaylistEndMode::Repeat) << 0 << QString::fromUtf8("Repeat(0/\u221e)");
        // A negative number of repeats done is shown as 0.
        QTest::newRow("negative repeats done")
            << endMode(PlaylistEndMode::Repeat, 3, PlaylistRepeatEndMode::Goto) << -4 << "Repeat(0/3)-GOTO";
        QTest::newRow("unknown end mode") << endMode(PlaylistEndMode(9)) << 0 << "";
    }
    void endModeLabels()
    {
        QFETCH(PlaylistItemSettings, settings);
        QFETCH(int, repeatsDone);
        QFETCH(QString, label);
        QCOMPARE(formatEndModeLabel(settings, repeatsDone), label);
    }

    // The composed lines put their parts in at once: a percent sign inside a part stays.
    void composedTexts()
    {
        PlaylistItemSettings settings;
        settings.startMode = PlaylistStartMode::Play;
        settings.fadeIn.enabled = true;
        settings.endMode = PlaylistEndMode::Next;
        settings.endCrossfade.enabled = true;
        // Only the in point is set at first, so the first check of the points line covers an out
        // point left at its default, which prints as zero time.
        settings.inPointMs = 5000;
        QCOMPARE(startModeText(settings), QStringLiteral("Play + FI"));
        QCOMPARE(itemModesText(settings, 0), QStringLiteral("Start Play + FI  End Next + CF  Nominal Volume 0.0 dB"));
        QCOMPARE(itemPointsText(settings), QStringLiteral("In 00:00:05.00  Out 00:00:00.00"));
        settings.outPointMs = 60000;
        QCOMPARE(itemPointsText(settings), QStringLiteral("In 00:00:05.00  Out 00:01:00.00"));
        // A value without a name gives an empty text.
        QCOMPARE(startModeName(PlaylistStartMode(2)), QString());
    }

    void conversionTexts_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("permille");
        QTest::addColumn<QString>("text");
        // Permille becomes percent by rounding to nearest: 994 gives 99 and 995 gives 100, so 100%
        // can appear before the stage reaches 1000.
        QTest::newRow("exporting 994") << 2 << 994 << QString::fromUtf8("Exporting slides\u2026 99%");
        QTest::newRow("exporting 995") << 2 << 995 << QString::fromUtf8("Exporting slides\u2026 100%");
        // Stages 5 and 6 show no percentage, so the 500 passed here must leave no trace in the
        // text.
        QTest::newRow("waiting to analyse") << 5 << 500 << QString::fromUtf8("Waiting to analyze\u2026");
        QTest::newRow("analysing") << 6 << 500 << QString::fromUtf8("Analyzing media\u2026");
        // A stage outside the known ones falls back to the preparing text, percentage included.
        QTest::newRow("unknown stage") << 9 << 0 << QString::fromUtf8("Preparing conversion\u2026 0%");
    }
    void conversionTexts()
    {
        QFETCH(int, stage);
        QFETCH(int, permille);
        QFETCH(QString, text);
        QCOMPARE(conversionStatusText({stage, permille}), text);
    }

    void powerPointModes_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("media");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("effective");
        QTest::addColumn<QString>("label");
        // Stored mode 0 is not taken at face value here: source 2 with media 4 yields mode 1. The
        // PDF and plain video rows show that 0 otherwise stays 0, and modes 2 and 3 pass through
        // unchanged.
        QTest::newRow("PowerPoint stored as none") << 2 << 4 << 0 << 1 << "PPT NATIVE";
        QTest::newRow("PDF stored as none") << 3 << 5 << 0 << 0 << "";
        QTest::newRow("converted to video") << 0 << 1 << 2 << 2 << "PPT MP4";
        QTest::newRow("converted to stills") << 0 << 3 << 3 << 3 << "PPT PNG";
        QTest::newRow("plain video") << 0 << 1 << 0 << 0 << "";
    }
    void powerPointModes()
    {
        QFETCH(int, source);
        QFETCH(int, media);
        QFETCH(int, stored);
        QFETCH(int, effective);
        QFETCH(QString, label);
        PlaylistItemRecord record;
        record.sourceType = PlaylistSourceType(source);
        record.mediaType = PlaylistMediaType(media);
        record.powerPointMode = PowerPointMode(stored);
        QCOMPARE(int(effectivePowerPointMode(record)), effective);
        QCOMPARE(powerPointModeLabel(PowerPointMode(effective)), label);
        // Label and colour go together: a mode with an empty label must also have an invalid
        // colour.
        QCOMPARE(powerPointModeColor(PowerPointMode(effective)).isValid(), !label.isEmpty());
    }

    void namesAndNotes()
    {
        QCOMPARE(mediaTypeText(PlaylistMediaType::StillImage), QStringLiteral("IMAGE"));
        // Values outside an enumeration get a generic word for media types and colours, but an
        // empty text for map notes.
        QCOMPARE(mediaTypeText(PlaylistMediaType(8)), QStringLiteral("MEDIA"));
        QCOMPARE(playlistItemColorLabel(PlaylistItemColor::Blue), QStringLiteral("Blue"));
        QCOMPARE(playlistItemColorLabel(PlaylistItemColor(7)), QStringLiteral("Default"));
        QCOMPARE(playlistMapNoteText(PlaySequenceStop::None), QString());
        QCOMPARE(playlistMapNoteText(PlaySequenceStop::Loop),
                 QStringLiteral("A playback loop was found. Total is unlimited."));
        QCOMPARE(playlistMapNoteText(PlaySequenceStop(8)), QString());
    }

    // The default colour has no tint; the others are translucent and their swatches opaque.
    void colours()
    {
        QVERIFY(!playlistItemColorTint(PlaylistItemColor::Default).isValid());
        QVERIFY(!playlistItemColorTint(PlaylistItemColor(5)).isValid());
        // An alpha of 77 out of 255 is about 30 percent.
        QCOMPARE(playlistItemColorTint(PlaylistItemColor::Yellow), QColor(255, 235, 120, 77));
        const QImage red = playlistItemColorIcon(PlaylistItemColor::Red).pixmap(14, 14).toImage();
        QCOMPARE(QColor(red.pixel(7, 7)), QColor(255, 120, 120));
        const QImage plain = playlistItemColorIcon(PlaylistItemColor::Default).pixmap(14, 14).toImage();
        QCOMPARE(QColor(plain.pixel(4, 9)), QColor(QStringLiteral("#2b3033")));
    }

    // The standby icons are built once; a kind outside the table gets the empty icon.
    void standbyIcons()
    {
        // Comparing addresses shows that both calls return a reference to the same stored icon,
        // not equal copies.
        QCOMPARE(&standbyIndicatorIcon(StandbyIndicator::Ready), &standbyIndicatorIcon(StandbyIndicator::Ready));
        const QImage onAir = standbyIndicatorIcon(StandbyIndicator::OnAir).pixmap(12, 12).toImage();
        QCOMPARE(QColor(onAir.pixel(6, 6)), QColor(QStringLiteral("#d62f3a")));
        for (int kind : {-1, 5, 1000}) {
            const QImage none = standbyIndicatorIcon(StandbyIndicator(kind)).pixmap(12, 12).toImage();
            // Alpha is read straight from the pixel because a QColor built from a QRgb sets it to
            // 255.
            QCOMPARE(qAlpha(none.pixel(6, 6)), 0);
        }
    }

    void placeholders()
    {
        PlaylistItemRecord record;
        record.mediaType = PlaylistMediaType::Audio;
        const QImage image = generatingThumbnail(record).toImage();
        QCOMPARE(image.size(), QSize(120, 68));
        QCOMPARE(QColor(image.pixel(2, 2)), QColor(Qt::black));
        bool lettering = false;
        // Scans one row of pixels from the left and stops at the first bright one, so the check
        // does not depend on the exact shape or place of the letters.
        for (int x = 0; x < image.width() && !lettering; ++x)
            lettering = QColor(image.pixel(x, 26)).red() > 100;
        QVERIFY(lettering);
        QCOMPARE(viewModeIcon(true).pixmap(16, 16).size(), QSize(16, 16));
    }
};

// Creates the QApplication before the test object, which the pixmaps and icons need. The moc
// output is included after it because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(PlaylistItemTextsTest)
#include "tst_playlistitemtexts.moc"
