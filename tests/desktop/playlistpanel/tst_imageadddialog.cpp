// The image add dialog and the still-image drafts, with a real playlist model taking the draft.
#include "playlist/playlistmodel.h"
#include "playlistpanel/imageadddialog.h"
#include "runtime/uilanguage.h"
#include "support/testenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

// Checks the free functions on image paths, drafts and end modes directly, and the dialog through
// its child widgets, found by object name. A slot whose name ends in _data fills the table for the
// slot it is named after, which Qt Test then runs once for each row.
class ImageAddDialogTest : public QObject {
    Q_OBJECT
private slots:
    // None of these paths is created here, so the answer has to come from the path's text alone:
    // the last suffix of the file name, in any letter case.
    void supportedImageFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("supported");
        QTest::newRow("upper-case JPG") << "/media/photo.JPG" << true;
        QTest::newRow("mixed-case Jpeg") << "a.Jpeg" << true;
        QTest::newRow("png") << "/media/logo.png" << true;
        QTest::newRow("gif") << "photo.gif" << false;
        QTest::newRow("png then another suffix") << "photo.png.tmp" << false;
        QTest::newRow("no suffix") << "/media/photo" << false;
        // The only dot is in the folder name. Taking everything after the last dot of the whole
        // path would give "png/photo", so the suffix must be taken from the file name.
        QTest::newRow("dot folder, no suffix") << "/media/shots.png/photo" << false;
    }
    void supportedImageFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, supported);
        QCOMPARE(isSupportedImageFile(path), supported);
    }

    // Each row breaks one condition and keeps the others valid, so a refusal can be put down to
    // that condition. The durations 0 and -5 use the real still.png, for instance, and missing.png
    // is the one name that is never created.
    void refusedDrafts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<int>("playlist");
        QTest::newRow("folder named x.png") << "x.png" << qint64(5000) << 1;
        QTest::newRow("missing file") << "missing.png" << qint64(5000) << 1;
        QTest::newRow("not an image") << "clip.mp4" << qint64(5000) << 1;
        QTest::newRow("duration 0") << "still.png" << qint64(0) << 1;
        QTest::newRow("negative duration") << "still.png" << qint64(-5) << 1;
        QTest::newRow("playlist 0") << "still.png" << qint64(5000) << 0;
    }
    void refusedDrafts()
    {
        QFETCH(QString, name);
        QFETCH(qint64, durationMs);
        QFETCH(int, playlist);
        QTemporaryDir dir;
        // A folder with a supported suffix passes a check on the name and on existence, so only a
        // check that the path is a file can refuse it.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("x.png")));
        QVERIFY(test::writeFile(dir.filePath("still.png"), "png"));
        QVERIFY(test::writeFile(dir.filePath("clip.mp4"), "mp4"));
        QVERIFY(!makeStillImageDraft(dir.filePath(name), durationMs, playlist));
    }

    // The draft holds the picture for its duration, and the model takes it as a still image.
    void draftAcceptedByModel()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.PNG"));
        QVERIFY(test::writeFile(path, "png"));
        PlaylistModel model;
        // A new model already has playlist 1, so the first one created is number 2, the number the
        // draft below is made for.
        QCOMPARE(model.createPlaylist(), 2);
        const std::optional<PlaylistItemDraft> draft = makeStillImageDraft(path, 7500, 2);
        QVERIFY(draft);

        PlaylistItemDraft expected;
        expected.filePath = path;
        expected.mediaType = PlaylistMediaType::StillImage;
        expected.settings.outPointMs = 7500;
        // Start, end and repeat end are all Pause, and the out point carries the display time:
        // 7500 ms in, 7500 out.
        expected.settings.startMode = PlaylistStartMode::Pause;
        expected.settings.endMode = PlaylistEndMode::Pause;
        expected.settings.repeatEndMode = PlaylistRepeatEndMode::Pause;
        expected.playlistNumber = 2;
        QCOMPARE(draft->filePath, expected.filePath);
        QVERIFY(draft->displayName.isEmpty());
        QCOMPARE(draft->sourceType, PlaylistSourceType::File);
        QCOMPARE(draft->mediaType, expected.mediaType);
        QCOMPARE(draft->powerPointMode, PowerPointMode::None);
        QCOMPARE(draft->color, PlaylistItemColor::Default);
        QVERIFY(!draft->separatorBelow);
        // Compares the settings as a whole, so a field the draft function changes beyond the four
        // set above fails here too.
        QCOMPARE(draft->settings, expected.settings);
        QCOMPARE(draft->playlistNumber, 2);
        QVERIFY(!draft->conversionState);

        // The size is checked before first() is used, since first() must not be called on an empty
        // list.
        const QList<quint64> ids = model.addItems({*draft});
        QCOMPARE(ids.size(), 1);
        const std::optional<PlaylistItemRecord> record = model.item(ids.first());
        QCOMPARE(record->playlistNumber, 2);
        QCOMPARE(record->mediaType, PlaylistMediaType::StillImage);
        QCOMPARE(record->settings.outPointMs, std::optional<qint64>(7500));
        QVERIFY(!model.isItemConverting(ids.first()));
    }

    // The numbers are cast to the two enums, which count differently: 3 is next as an end mode but
    // goto as a repeat end mode. The second column matters only when the end mode is 2, repeat. So
    // 2 with 3 uses the goto target and 2 with 2 does not, while 1 with 3 is a plain pause and
    // allows neither.
    void endModePredicates_data()
    {
        QTest::addColumn<int>("endMode");
        QTest::addColumn<int>("repeatEndMode");
        QTest::addColumn<bool>("allowsCrossfade");
        QTest::addColumn<bool>("usesGotoTarget");
        QTest::newRow("stop") << 0 << 3 << false << false;
        QTest::newRow("pause") << 1 << 3 << false << false;
        QTest::newRow("repeat, then next") << 2 << 2 << true << false;
        QTest::newRow("repeat, then goto") << 2 << 3 << true << true;
        QTest::newRow("next") << 3 << 3 << true << false;
        // With goto as the end mode the target is used whatever the repeat end mode says, here 0
        // and then 2.
        QTest::newRow("goto, repeat end stop") << 4 << 0 << true << true;
        QTest::newRow("goto, repeat end next") << 4 << 2 << true << true;
        // A value past goto must give false for both, so neither predicate can be a simple "next
        // or higher" comparison.
        QTest::newRow("above goto") << 5 << 3 << false << false;
    }
    void endModePredicates()
    {
        QFETCH(int, endMode);
        QFETCH(int, repeatEndMode);
        QFETCH(bool, allowsCrossfade);
        QFETCH(bool, usesGotoTarget);
        PlaylistItemSettings settings;
        settings.endMode = PlaylistEndMode(endMode);
        settings.repeatEndMode = PlaylistRepeatEndMode(repeatEndMode);
        QCOMPARE(endModeAllowsCrossfade(settings), allowsCrossfade);
        QCOMPARE(endModeUsesGotoTarget(settings), usesGotoTarget);
    }

    // Seconds in the spin box become milliseconds in the settings: 0.1 gives 100 and 600.0 gives
    // 600000. Setting 0.0 is clamped by the spin box to its minimum of 0.1, so it also reads back
    // as 100.
    void durationFromSpinBox_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("durationMs");
        QTest::newRow("shortest") << 0.1 << qint64(100);
        QTest::newRow("longest") << 600.0 << qint64(600000);
        QTest::newRow("default") << 5.0 << qint64(5000);
        QTest::newRow("below the range") << 0.0 << qint64(100);
    }
    void durationFromSpinBox()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, durationMs);
        ImageAddDialog dialog;
        auto* spin = dialog.findChild<QDoubleSpinBox*>(QStringLiteral("imageDisplayDuration"));
        QVERIFY(spin);
        // The 5.0 row leaves the spin box untouched, so it checks the value the dialog starts with
        // rather than one the test has set.
        if (seconds != 5.0)
            spin->setValue(seconds);
        QCOMPARE(dialog.settings().displayDurationMs, durationMs);
        QVERIFY(!dialog.settings().rememberForSession);
        dialog.findChild<QCheckBox*>(QStringLiteral("imageRememberForSession"))->setChecked(true);
        QVERIFY(dialog.settings().rememberForSession);
    }

    // Add accepts and Cancel rejects; Add is the default button.
    void buttons()
    {
        ImageAddDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("imageAddDialog"));
        QVERIFY(dialog.isModal());
        auto* box = dialog.findChild<QDialogButtonBox*>();
        QPushButton* add = box->button(QDialogButtonBox::Ok);
        QVERIFY(add->isDefault());
        dialog.show();
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Accepting hid the dialog, so it is shown again for the second click. The result still
        // holds Accepted until Cancel replaces it.
        dialog.show();
        QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // A language switch while the dialog is open retranslates every text at once.
    void retranslatesOnLanguageChange()
    {
        test::ScopedSettingsFile settingsFile;
        UiLanguageManager manager(QCoreApplication::instance());
        QVERIFY(manager.setLanguage(UiLanguage::English));
        // Delivers what the switch to English has posted before the dialog exists, so that the
        // retranslation seen later comes from the switch to Japanese.
        QCoreApplication::processEvents();
        ImageAddDialog dialog;
        dialog.show();
        // Reads the widgets afresh on each call, in the same order as the expected lists below.
        // The description is listed twice because the label and the spin box's accessible
        // description share one text.
        auto texts = [&dialog] {
            auto* box = dialog.findChild<QDialogButtonBox*>();
            auto* spin = dialog.findChild<QDoubleSpinBox*>(QStringLiteral("imageDisplayDuration"));
            return QStringList{dialog.windowTitle(),
                               dialog.findChild<QLabel*>(QStringLiteral("imageAddDescription"))->text(),
                               dialog.findChild<QGroupBox*>(QStringLiteral("imageSettingsGroup"))->title(),
                               spin->accessibleName(),
                               spin->accessibleDescription(),
                               dialog.findChild<QCheckBox*>(QStringLiteral("imageRememberForSession"))->text(),
                               box->button(QDialogButtonBox::Ok)->text(),
                               box->button(QDialogButtonBox::Cancel)->text()};
        };
        const QStringList english{"Add Image",
                                  trId("image.add.description"),
                                  "Image Settings",
                                  "Display duration",
                                  trId("image.add.description"),
                                  "Remember this display duration for this session",
                                  "Add",
                                  "Cancel"};
        QCOMPARE(texts(), english);
        QVERIFY(manager.setLanguage(UiLanguage::Japanese));
        // Has to be built after the switch, because trId looks texts up in the language in force
        // at the time of the call.
        const QStringList japanese{trId("image.add.title"),
                                   trId("image.add.description"),
                                   trId("image.add.settings"),
                                   trId("image.add.display_duration"),
                                   trId("image.add.description"),
                                   trId("image.add.remember_session"),
                                   trId("common.add"),
                                   trId("common.cancel")};
        // Pins one text to a literal. The other expected texts come from the catalogue, so without
        // this the comparison could pass on a lookup that never turned Japanese.
        QCOMPARE(japanese.first(), QString::fromUtf8("画像の追加"));
        // The language change reaches the open dialog through the event loop, every text at once.
        QTRY_VERIFY(texts().first() == japanese.first());
        // The wait above ends as soon as the title has changed. This then compares all eight texts
        // without waiting, so one that is updated later than the title fails.
        QCOMPARE(texts(), japanese);
        QVERIFY(manager.setLanguage(UiLanguage::English));
    }
};

// Supplies a main that creates the application object the widgets need and runs the slots. The moc
// include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ImageAddDialogTest)
#include "tst_imageadddialog.moc"
