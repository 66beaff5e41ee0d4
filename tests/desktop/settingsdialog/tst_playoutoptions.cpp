// The readers and writers of the playlist, ON AIR and BGM player options and the clock, with the
// defaults and the stored values they repair.
#include "runtime/settingskeys.h"
#include "services/clocksettings.h"
#include "settingsdialog/playoutoptions.h"
#include "support/testenv.h"

#include <QSettings>
#include <QtTest>

using namespace kelmar;

namespace K = kelmar::SettingsKey;

// Checks the option functions against raw values in a settings file. init() makes a new file for
// each test function and data row; a test writes keys into it with QSettings, then calls the
// readers, which are expected to find that same file even without an argument. The writer is
// checked the other way round, by looking at the raw keys it leaves.
class PlayoutOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { settingsFile = std::make_unique<kelmar::test::ScopedSettingsFile>(); }
    void cleanup() { settingsFile.reset(); }

    void readers_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QList<bool>>("read");
        // Order: edit on selection, auto-select, album art, toggle, retake, playback rate, no FTB, BGM.
        QTest::newRow("defaults") << QVariantMap()
                                  << QList<bool>{false, false, false, false, false, true, false, false};
        QTest::newRow("edit mode 1") << QVariantMap{{K::EditActivationMode, 1}}
                                     << QList<bool>{true, false, false, false, false, true, false, false};
        // The mode is stored as a number but read as a yes or no: 1 gives true, while 2 gives the
        // same false as a missing key.
        QTest::newRow("edit mode 2") << QVariantMap{{K::EditActivationMode, 2}}
                                     << QList<bool>{false, false, false, false, false, true, false, false};
        QTest::newRow("retake alone") << QVariantMap{{K::AllowSameItemRetake, true}}
                                      << QList<bool>{false, false, false, false, true, true, false, false};
        // Both keys are stored as true, yet retake reads as false: the reader itself lets toggle
        // mode win, whatever the file holds.
        QTest::newRow("retake under toggle")
            << QVariantMap{{K::AllowSameItemRetake, true}, {K::OnAirToggleMode, true}}
            << QList<bool>{false, false, false, true, false, true, false, false};
        // Each value stored here is the opposite of its default, so a reader that ignored its key
        // would show up. Toggle and retake are left out because they have rows of their own.
        QTest::newRow("all set") << QVariantMap{{K::EditActivationMode, 1}, {K::AutoSelectNextItemAfterOnAir, true},
                                                {K::PreferAudioAlbumArt, true}, {K::ShowPlaybackRateControls, false},
                                                {K::DisableFtbButton, true}, {K::ShowBgmPlayerControls, true}}
                                 << QList<bool>{true, true, true, false, false, false, true, true};
    }
    void readers()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QList<bool>, read);
        QSettings settings(settingsFile->path(), QSettings::IniFormat);
        for (auto it = stored.begin(); it != stored.end(); ++it)
            settings.setValue(it.key(), it.value());
        // Puts the values on disk before the readers without an argument look for them.
        settings.sync();
        // The order must match the one given in readers_data(), as the lists are compared position
        // by position.
        const QList<bool> fromObject{readEditOpensOnSelection(settings), readAutoSelectNextItemAfterOnAir(settings),
                                     readPreferAudioAlbumArt(settings),  readOnAirToggleMode(settings),
                                     readAllowSameItemRetake(settings),  readShowPlaybackRateControls(settings),
                                     readDisableFtbButton(settings),     readShowBgmPlayerControls(settings)};
        const QList<bool> fromFile{readEditOpensOnSelection(), readAutoSelectNextItemAfterOnAir(),
                                   readPreferAudioAlbumArt(),  readOnAirToggleMode(),
                                   readAllowSameItemRetake(),  readShowPlaybackRateControls(),
                                   readDisableFtbButton(),     readShowBgmPlayerControls()};
        QCOMPARE(fromObject, read);
        QCOMPARE(fromFile, read);
    }

    void writerNeverStoresRetakeWithToggle()
    {
        QSettings settings(settingsFile->path(), QSettings::IniFormat);
        // The two calls differ only in the last argument. With true, toggle mode is stored and
        // retake is stored as off.
        QVERIFY(writeOnAirOptions(settings, true, false, true, true));
        QCOMPARE(settings.value(K::AllowSameItemRetake).toBool(), false);
        QCOMPARE(settings.value(K::OnAirToggleMode).toBool(), true);
        // With the last argument false the same request stores retake as on, so the earlier
        // refusal does not stick in the file.
        QVERIFY(writeOnAirOptions(settings, true, false, true, false));
        QCOMPARE(settings.value(K::AllowSameItemRetake).toBool(), true);
    }

    void backgroundColour_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QColor>("read");
        // An invalid QVariant means that the key is not written at all.
        QTest::newRow("missing") << QVariant() << QColor(Qt::black);
        QTest::newRow("plain") << QVariant("#12ab34") << QColor(0x12, 0xab, 0x34);
        // Qt reads eight digits as #AARRGGBB, so 80 is the alpha. The reader drops it and keeps
        // 12ab34 as an opaque colour.
        QTest::newRow("with alpha") << QVariant("#8012ab34") << QColor(0x12, 0xab, 0x34);
        QTest::newRow("no colour") << QVariant("sky") << QColor(Qt::black);
    }
    void backgroundColour()
    {
        QFETCH(QVariant, stored);
        QFETCH(QColor, read);
        // The temporary QSettings is destroyed at the end of the statement, which writes the value
        // out before the reader runs.
        if (stored.isValid())
            QSettings(settingsFile->path(), QSettings::IniFormat).setValue(K::PlayerBackgroundColor, stored);
        const QColor colour = readPlayerBackgroundColor();
        QCOMPARE(colour, read);
        QCOMPARE(colour.alpha(), 255);
    }

    void clockFont_data()
    {
        QTest::addColumn<QVariant>("size");
        QTest::addColumn<int>("points");
        QTest::newRow("default") << QVariant() << 12;
        QTest::newRow("100") << QVariant(100) << 48;
        // Sizes are held within limits: 3 is raised to 8, just as 100 is lowered to 48 in the row
        // above.
        QTest::newRow("3") << QVariant(3) << 8;
        // Text that is no number ends at the lower limit of 8, not at the default of 12.
        QTest::newRow("text") << QVariant("large") << 8;
    }
    void clockFont()
    {
        QFETCH(QVariant, size);
        QFETCH(int, points);
        QSettings settings(settingsFile->path(), QSettings::IniFormat);
        if (size.isValid())
            settings.setValue(K::TimeFontSize, size);
        settings.setValue(K::TimeFontFamily, "Noto Sans CJK JP");
        settings.sync();
        const QFont font = readTimeDisplayFont();
        QCOMPARE(font.pointSize(), points);
        // family() gives back the name asked for, so the test does not need the font to be
        // installed.
        QCOMPARE(font.family(), QString("Noto Sans CJK JP"));
        QCOMPARE(font.weight(), QFont::DemiBold);
        // No row stores a value for this option, so this checks its default.
        QVERIFY(!readRemainingTotalDefault());
    }

private:
    std::unique_ptr<kelmar::test::ScopedSettingsFile> settingsFile;
};

QTEST_MAIN(PlayoutOptionsTest)
#include "tst_playoutoptions.moc"
