// What the panel writes into each row: texts, the field roles the delegate paints, and the state.
#include "playlistpanelfixtures.h"
#include "playlistpanel/playlistitemvisuals.h"
#include "media/playlistthumbnailstore.h"
#include "panelkit/playlistitemtexts.h"
#include "runtime/uiscale.h"
#include "support/generatedmedia.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using namespace kelmar;

namespace {
// The long dash a row shows for a field that has no value, such as the OUT point of a live input.
const QString kDash = QString::fromUtf8("\u2014");

// Reads one role as text. A role that was not written gives an empty string, so a missing field
// fails a comparison and does not crash.
QString role(QListWidgetItem* row, int r)
{
    return row->data(r).toString();
}
} // namespace

class PlaylistPanelRowsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<fixtures::EnglishTexts> m_texts;

private slots:
    // GStreamer has to be set up before the tests that write a real clip with test::writeClip and
    // let the panel decode it.
    void initTestCase()
    {
        m_texts = std::make_unique<fixtures::EnglishTexts>();
        test::initTestGStreamer();
    }

    // One row per kind of item: IN, OUT, TYPE, VOL, START, END, RES, DUR, the hidden flag and the
    // row's last line (live inputs start in PLAY, as the model keeps them).
    void fields_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("fourthLine");
        // The last field, "duration", stands in for a text known at run time; fields() replaces it
        // with the length measured from the clip.
        QTest::newRow("file with facts")
            << "file"
            << QStringList{"00:00:00.00", "00:00:00.00", "MP4 (H.264)", "100%", "PAUSE", "PAUSE", "320x180",
                           "duration"}
            << false << "Start Pause  End Pause  Nominal Volume 0.0 dB";
        QTest::newRow("camera")
            << "uvc" << QStringList{"LIVE", kDash, "UVC LIVE", "100%", "PLAY", kDash, kDash, kDash} << true
            << "Play | 0.0 dB";
        QTest::newRow("live audio")
            << "live audio" << QStringList{"LIVE", kDash, "Live Audio", "100%", "PLAY", kDash, kDash, kDash} << true
            << "Play | 0.0 dB";
        QTest::newRow("DeckLink")
            << "decklink" << QStringList{"LIVE", kDash, "DeckLink Live", "100%", "PLAY", kDash, kDash, kDash}
            << true << "Play | 0.0 dB";
        QTest::newRow("network video")
            << "ndi" << QStringList{"LIVE", kDash, "NDI LIVE", "100%", "PLAY", kDash, kDash, kDash} << true
            << "Play | 0.0 dB";
        // Documents read LIVE as their IN point like live inputs, but have no volume and no start
        // mode either.
        QTest::newRow("PowerPoint")
            << "pptx" << QStringList{"LIVE", kDash, "PPTX", kDash, kDash, kDash, kDash, kDash} << true
            << "Start/End/EDIT disabled";
        QTest::newRow("PDF") << "pdf" << QStringList{"LIVE", kDash, "PDF", kDash, kDash, kDash, kDash, kDash}
                             << true << "Start/End/EDIT disabled";
        // A file still being converted has a type from its name and nothing else, so the other
        // fields are dashes.
        QTest::newRow("converting file")
            << "converting" << QStringList{kDash, kDash, "MP4", kDash, kDash, kDash, kDash, kDash} << true
            << QString::fromUtf8("Waiting to analyze\u2026");
    }
    void fields()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, fields);
        QFETCH(bool, hidden);
        QFETCH(QString, fourthLine);
        // A file's facts come from its real thumbnail; for the others they would not show.
        fixtures::PanelFixture f(nullptr, kind == "file");
        quint64 id = 0;
        if (kind == "file") {
            // This path gets a real clip, because resolution and duration have to be decoded from
            // it. The other kinds need no decodable content.
            const QString path = f.media.dir.filePath("show.mp4");
            QString error;
            QVERIFY2(test::writeClip(path, {}, &error), qPrintable(error));
            id = f.model.addItems({fixtures::fileDraft(path)}).first();
        } else if (kind == "uvc")
            id = f.model.addItems({fixtures::liveDraft("/dev/video7", "Camera")}).first();
        else if (kind == "live audio")
            id = f.model.addItems({fixtures::liveDraft(fixtures::liveAudioUri("mic:1"), "Mic",
                                                       PlaylistMediaType::Audio)})
                     .first();
        else if (kind == "decklink")
            id = f.model.addItems({fixtures::liveDraft("decklink://0", "Card")}).first();
        else if (kind == "ndi")
            id = f.model.addItems({fixtures::liveDraft("network-video://studio", "Studio")}).first();
        else if (kind == "pptx")
            id = f.model.addItems({fixtures::documentDraft(f.media.file("deck.pptx"), PlaylistSourceType::PowerPoint)})
                     .first();
        else if (kind == "pdf")
            id = f.model.addItems({fixtures::documentDraft(f.media.file("doc.pdf"), PlaylistSourceType::Pdf)}).first();
        else
            id = f.model.addPendingFileItem(f.media.file("late.mp4"), 1, PlaylistSourceType::File);
        QVERIFY(id != 0);
        if (kind == "file") {
            // Decoding runs in the background. The duration is read after the thumbnail is there,
            // and a slow machine gets 30 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(f.panel->thumbnailStore()->hasThumbnail(id), 30000);
            const std::optional<qint64> duration = f.panel->thumbnailStore()->mediaDuration(id);
            // The clip lasts about one second. The bounds of 900 and 1100 ms allow for frame and
            // container rounding and still catch a wrong unit.
            QVERIFY(duration && *duration > 900 && *duration < 1100);
            fields.last() = formatItemTime(*duration);
        }

        QListWidgetItem* row = f.rowOf(id);
        QVERIFY(row);
        // The roles are listed in the order of the data: IN, OUT, TYPE, VOL, START, END, RES, DUR.
        // Both lists have to change together.
        const QStringList actual{role(row, InPointTextRole),   role(row, OutPointTextRole), role(row, TypeTextRole),
                                 role(row, VolumeTextRole),    role(row, StartModeTextRole),
                                 role(row, EndModeTextRole),   role(row, ResolutionTextRole),
                                 role(row, DurationTextRole)};
        QCOMPARE(actual, fields);
        // True for live inputs, documents and converting files alike; of the kinds here, the
        // ordinary file alone has it false.
        QCOMPARE(row->data(LiveOrBusyRole).toBool(), hidden);
        // Sections count from 0, so this takes everything after the second line break. An extra
        // line at the end would fail the comparison.
        QCOMPARE(row->text().section(QLatin1Char('\n'), 2), fourthLine);
        QCOMPARE(row->data(ItemNumberRole).toInt(), 1);
        QCOMPARE(row->data(ConversionActiveRole).toBool(), kind == "converting");
        // A conversion whose progress is not known yet holds -1, which keeps it apart from the 0
        // of rows that are not converting.
        QCOMPARE(row->data(ConversionProgressRole).toInt(), kind == "converting" ? -1 : 0);
        QCOMPARE(row->data(Qt::AccessibleTextRole).toString().contains("PowerPoint mode: PPT NATIVE"), kind == "pptx");
        if (kind == "converting")
            QVERIFY(row->data(Qt::AccessibleDescriptionRole).toString().startsWith(fourthLine));
    }

    // The name goes in as it is; volumes, durations and repeats as the rows show them.
    void textsAndValues()
    {
        fixtures::PanelFixture f;
        PlaylistItemDraft named = fixtures::fileDraft(f.media.file("a.mp4"));
        // Place markers in a name would be filled in if the name went through QString::arg before
        // another value, so this name shows whether the row text is built in a safe order.
        named.displayName = QStringLiteral("News %1 %2");
        PlaylistItemDraft silent = fixtures::fileDraft(f.media.file("b.mp4"));
        // The unit is a tenth of a decibel: -960 is -96.0 dB, shown as 0%.
        silent.settings.nominalVolumeTenthsDb = -960;
        PlaylistItemDraft half = fixtures::fileDraft(f.media.file("c.mp4"));
        // -60 is -6.0 dB, and 10^(-6/20) is about 0.501, which the row shows as 50%.
        half.settings.nominalVolumeTenthsDb = -60;
        half.settings.inPointMs = 12000;
        PlaylistItemDraft repeating = fixtures::fileDraft(f.media.file("d.mp4"));
        repeating.settings.endMode = PlaylistEndMode::Repeat;
        repeating.settings.repeatCount = 3;
        repeating.settings.repeatEndMode = PlaylistRepeatEndMode::Pause;
        repeating.settings.fadeOut.enabled = true;
        const QList<quint64> ids = f.model.addItems({named, silent, half, repeating});
        QCOMPARE(ids.size(), 4);

        QCOMPARE(f.row(0)->text().section(QLatin1Char('\n'), 0, 0), QStringLiteral("1  News %1 %2"));
        QCOMPARE(role(f.row(0), DisplayNameRole), QStringLiteral("News %1 %2"));
        QCOMPARE(role(f.row(1), DisplayNameRole), QStringLiteral("b.mp4"));
        QCOMPARE(role(f.row(1), VolumeTextRole), QStringLiteral("0%"));
        QCOMPARE(role(f.row(2), VolumeTextRole), QStringLiteral("50%"));

        f.model.setItemRepeatCounter(ids.at(3), 1);
        // Built from the counter 1 and repeatCount 3, then the mode after the last repeat, then
        // the mark for the enabled fade-out.
        QCOMPARE(role(f.row(3), EndModeTextRole), QStringLiteral("REPEAT(1/3)-PAUSE + FO"));
        QCOMPARE(f.widget<QLabel>("playlistItemCount")->text(), QStringLiteral("4 ITEMS"));

        QVERIFY(f.model.setItemColor(ids.at(1), PlaylistItemColor::Green));
        QVERIFY(f.model.setItemSeparatorBelow(ids.at(1), true));
        // The role holds the number of the colour, and the delegate reads it as an int, so Green
        // has to keep the value 4.
        QCOMPARE(f.row(1)->data(ItemColorRole).toInt(), 4);
        QVERIFY(f.row(1)->data(SeparatorBelowRole).toBool());
        f.model.markMediaOffline(ids.at(0));
        QVERIFY(f.row(0)->data(OfflineRole).toBool());
        QVERIFY(f.row(0)->data(Qt::AccessibleTextRole).toString().contains("\nMEDIA OFFLINE"));

        // The mode is set on the playlist and names no item, so row 2, which no earlier model call
        // touched, has to pick it up as well.
        QVERIFY(f.model.setPlaylistMode(1, PlaylistMode::Bgm));
        QVERIFY(f.row(2)->data(BgmPlaylistRole).toBool());
        QVERIFY(f.row(2)->data(Qt::AccessibleTextRole).toString().endsWith("\nBGM mode playlist item"));
    }

    // Media shorter than the In point: the duration shows 0.
    void durationBeforeInPoint()
    {
        fixtures::PanelFixture f(nullptr, true);
        const QString path = f.media.dir.filePath("short.mp4");
        QString error;
        QVERIFY2(test::writeClip(path, {}, &error), qPrintable(error));
        PlaylistItemDraft late = fixtures::fileDraft(path);
        // The clip lasts about one second and the In point is at 12 seconds, so the plain
        // difference would be about -11000 ms; the row shows zero instead.
        late.settings.inPointMs = 12000;
        const quint64 id = f.model.addItems({late}).first();
        // Until the file has been decoded its length is unknown, which shows as a dash and not as
        // zero.
        QCOMPARE(role(f.row(0), DurationTextRole), kDash);
        QTRY_VERIFY_WITH_TIMEOUT(f.panel->thumbnailStore()->hasThumbnail(id), 30000);
        QCOMPARE(role(f.row(0), DurationTextRole), QStringLiteral("00:00:00.00"));
        QCOMPARE(role(f.row(0), ResolutionTextRole), QStringLiteral("320x180"));
    }

    // State flags, the standby indicator with its icon and weight, and the description.
    void state()
    {
        fixtures::PanelFixture f;
        PlaylistItemDraft draft = fixtures::fileDraft(f.media.file("a.mp4"));
        draft.color = PlaylistItemColor::Red;
        draft.settings.outPointMs = 30000;
        draft.settings.startMode = PlaylistStartMode::Play;
        draft.settings.endMode = PlaylistEndMode::Next;
        const QList<quint64> ids = f.model.addItems({draft, fixtures::fileDraft(f.media.file("b.mp4"))});
        f.model.setOnAirItem(ids.at(0));
        f.model.setEditItem(ids.at(0));
        QListWidgetItem* onAir = f.row(0);
        // Flags combine as bits: 1 for ON AIR and 4 for EDIT. When another item goes ON AIR at the
        // end of this test, 4 is what remains.
        QCOMPARE(onAir->data(StateFlagsRole).toInt(), 1 | 4);
        QCOMPARE(onAir->data(StandbyIndicatorRole).toInt(), int(StandbyIndicator::OnAir));
        QCOMPARE(onAir->data(OnAirLevelRole).toDouble(), 1.0);
        QCOMPARE(onAir->font().weight(), QFont::Bold);
        // The whole sentence is compared, so the order of its parts counts: indicator, state,
        // points and modes, then the colour. The Out point of 30000 ms reads 00:00:30.00.
        QCOMPARE(onAir->data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Playlist item currently ON AIR State: ON AIR, EDIT. In 00:00:00.00  Out 00:00:30.00 "
                                "Start Play  End Next  Nominal Volume 0.0 dB Color: Red."));

        f.model.setCueItem(ids.at(1), PlaylistCueState::Failed, QStringLiteral("Could not open."));
        QListWidgetItem* standby = f.row(1);
        QCOMPARE(standby->data(StandbyIndicatorRole).toInt(), int(StandbyIndicator::Failed));
        // Equal cache keys mean that both icons share the same data, so the row has to use the
        // icon the helper hands out and not a copy drawn again.
        QCOMPARE(standby->icon().cacheKey(), standbyIndicatorIcon(StandbyIndicator::Failed).cacheKey());
        // Weight goes with the indicator: a failed item is normal, while a ready one and the ON
        // AIR one are bold.
        QCOMPARE(standby->font().weight(), QFont::Normal);
        QVERIFY(standby->data(Qt::AccessibleDescriptionRole)
                    .toString()
                    .startsWith(QStringLiteral("Could not prepare the item for ON AIR.")));
        f.model.setCueItem(ids.at(1), PlaylistCueState::Ready, QString());
        QCOMPARE(standby->data(StandbyIndicatorRole).toInt(), int(StandbyIndicator::Ready));
        QCOMPARE(standby->font().weight(), QFont::Bold);

        // A new ON AIR item takes the level; the previous one drops it.
        f.model.setOnAirItem(ids.at(1));
        QCOMPARE(onAir->data(OnAirLevelRole).toDouble(), 0.0);
        QCOMPARE(standby->data(OnAirLevelRole).toDouble(), 1.0);
        QCOMPARE(onAir->data(StateFlagsRole).toInt(), 4);
    }

    // Every row shows its position after insertions at the top, removals and moves, in its number
    // role and at the head of its display and accessible texts.
    void numbersFollowPositions()
    {
        fixtures::PanelFixture f;
        QList<quint64> ids = f.addFiles(5);
        // Compares four places that hold the number: the number role, the display text, the
        // accessible text and the model's item. One that is not updated after a shift makes it
        // return false.
        const auto check = [&f] {
            for (int row = 0; row < f.list()->count(); ++row) {
                QListWidgetItem* entry = f.row(row);
                // The two spaces belong to the prefix. Without them the prefix for row 1 would
                // also match a text that starts with 10.
                const QString prefix = QStringLiteral("%1  ").arg(row + 1);
                if (entry->data(ItemNumberRole).toInt() != row + 1 || !entry->text().startsWith(prefix)
                    || !entry->data(Qt::AccessibleTextRole).toString().startsWith(prefix))
                    return false;
                const quint64 id = entry->data(ItemIdRole).toULongLong();
                if (f.model.item(id)->number != row + 1)
                    return false;
            }
            return true;
        };
        QVERIFY(check());
        const quint64 newest = f.addFiles(1, 1, QStringLiteral("top")).constFirst();
        // Going to row 0 shifts the number of each row below it, the case where one change has to
        // reach the whole list.
        QVERIFY(f.model.moveItem(newest, 0));
        QCOMPARE(f.row(0)->data(ItemIdRole).toULongLong(), newest);
        QVERIFY(check());
        // From here the order is top, 1, 3, 4, 5 by the files' first numbers. Moving 5 to row 1
        // gives top, 5, 1, 3, 4, and the last move puts top at the end.
        QVERIFY(f.model.removeItem(ids.at(1)));
        QVERIFY(check());
        QVERIFY(f.model.moveItem(ids.at(4), 1));
        QVERIFY(check());
        QVERIFY(f.model.moveItem(newest, f.list()->count() - 1));
        QVERIFY(check());
        // A "%1" in a name stays as it is behind the number.
        PlaylistItemDraft named = fixtures::fileDraft(f.media.file("c.mp4"));
        named.displayName = QStringLiteral("take %1 now");
        f.model.addItems({named});
        // Five rows were left and this is the sixth, so the text has to start with "6  take %1
        // now".
        QVERIFY(f.list()->item(f.list()->count() - 1)->text().startsWith(
            QString::number(f.list()->count()) + QStringLiteral("  take %1 now")));
        QVERIFY(check());
    }

    // Thumbnails are made for the rows in view and a margin, not for every row: a long list that
    // is not scrolled decodes its first screen only, and scrolling brings the rest.
    void thumbnailsForRowsInView()
    {
        fixtures::PanelFixture f(nullptr, true);
        // The pictures are tiny, so 300 files can be written and decoded quickly; the test is
        // about how many are made.
        QImage picture(64, 36, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QList<PlaylistItemDraft> drafts;
        for (int i = 0; i < 300; ++i) {
            const QString path = f.media.dir.filePath(QStringLiteral("still_%1.png").arg(i));
            QVERIFY(picture.save(path));
            PlaylistItemDraft draft = fixtures::fileDraft(path);
            // The type is set by hand so that the drafts go in as still images.
            draft.mediaType = PlaylistMediaType::StillImage;
            drafts << draft;
        }
        const QList<quint64> ids = f.model.addItems(drafts);
        PlaylistThumbnailStore* store = f.panel->thumbnailStore();
        // Asks the store about each id anew, so the count reflects what is finished at the moment
        // of the call.
        const auto madeCount = [&] {
            return int(std::count_if(ids.cbegin(), ids.cend(), [store](quint64 id) { return store->hasThumbnail(id); }));
        };
        // Not on screen: the first screenful and its margin.
        QTRY_VERIFY_WITH_TIMEOUT(store->hasThumbnail(ids.at(0)) && store->hasThumbnail(ids.at(40)), 30000);
        // Row 59 is reached without the panel being shown, while row 299 is not. The count is
        // tested against a loose bound of 100, because the size of the margin is not the point.
        QTRY_VERIFY_WITH_TIMEOUT(store->hasThumbnail(ids.at(59)), 30000);
        QVERIFY(!store->hasThumbnail(ids.at(299)));
        QVERIFY(madeCount() < 100);

        f.panel->resize(700, 400);
        f.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
        // Jumps over the rows between, so row 299 gets its thumbnail while row 150, which was not
        // near the view, must still have none.
        f.list()->scrollToBottom();
        QTRY_VERIFY_WITH_TIMEOUT(store->hasThumbnail(ids.at(299)), 30000);
        QVERIFY(!store->hasThumbnail(ids.at(150)));
        // The first screenful stayed below 100, and the end of the list may add about as many
        // again.
        QVERIFY(madeCount() < 200);
        // The row holds the same pixmap data as the store, which the equal cache keys show, so a
        // thumbnail is not kept twice.
        QCOMPARE(f.row(299)->data(ThumbnailRole).value<QPixmap>().cacheKey(), store->thumbnail(ids.at(299)).cacheKey());
    }

    // A row's texts are written when it is first read: a row first read after a run of changes holds
    // what a row read after every change holds, role by role.
    void rowsReadLate()
    {
        fixtures::PanelFixture f;
        ControllerOperations operations;
        // A second panel on the same model. Its list is read after each change, while the
        // fixture's own list is left alone until the final comparison.
        PlaylistPanel watched(&f.model, nullptr, false, nullptr, false, &operations);
        QListWidget* watchedList = watched.findChild<PlaylistListWidget*>(QStringLiteral("playlistList"));
        const QList<quint64> ids = f.addFiles(4);
        QList<int> roles{Qt::DisplayRole, Qt::FontRole, Qt::AccessibleTextRole, Qt::AccessibleDescriptionRole};
        // Relies on the role numbers being consecutive from ItemIdRole to DurationTextRole. A role
        // added outside that range has to be put in the list by hand.
        for (int r = ItemIdRole; r <= DurationTextRole; ++r)
            roles << r;
        const auto snapshot = [&roles](QListWidget* list) {
            QList<QVariantList> rows;
            for (int row = 0; row < list->count(); ++row) {
                QVariantList values;
                // QPixmap has no equality operator, so the cache key takes its place; the same
                // goes for the row's icon below.
                for (int r : roles)
                    values << (r == ThumbnailRole ? QVariant(list->item(row)->data(r).value<QPixmap>().cacheKey())
                                                  : list->item(row)->data(r));
                values << list->item(row)->icon().cacheKey();
                rows << values;
            }
            return rows;
        };
        // The steps depend on their order: ON AIR goes to the first item and later to the second,
        // and a move in between changes the rows. A QVERIFY that fails inside a lambda leaves just
        // that lambda, so the later steps still run.
        const QList<std::function<void()>> changes = {
            [&] {
                PlaylistItemSettings settings = f.model.item(ids.at(0))->settings;
                settings.endMode = PlaylistEndMode::Repeat;
                settings.repeatCount = 2;
                settings.outPointMs = 12000;
                QVERIFY(f.model.setItemSettings(ids.at(0), settings));
            },
            [&] { QVERIFY(f.model.setItemColor(ids.at(1), PlaylistItemColor::Blue)); },
            [&] { QVERIFY(f.model.setItemSeparatorBelow(ids.at(1), true)); },
            [&] { f.model.markMediaOffline(ids.at(2)); },
            [&] { f.model.setOnAirItem(ids.at(0)); },
            [&] { f.model.setCueItem(ids.at(1), PlaylistCueState::Ready, QString()); },
            [&] { f.model.setDskItem(ids.at(3)); },
            [&] { f.model.setEditItem(ids.at(2)); },
            [&] { f.model.setItemRepeatCounter(ids.at(0), 1); },
            [&] { QVERIFY(f.model.moveItem(ids.at(3), 0)); },
            [&] { f.model.setOnAirItem(ids.at(1)); },
            [&] { QVERIFY(f.model.setPlaylistMode(1, PlaylistMode::Bgm)); },
        };
        for (const auto& change : changes) {
            change();
            // The result is dropped on purpose; reading the roles is what makes the watched rows
            // write their texts now.
            snapshot(watchedList);
        }
        // This is the first read of the fixture's rows, after twelve changes. A change that failed
        // to mark a row for rewriting would show here as a difference.
        QCOMPARE(snapshot(f.list()), snapshot(watchedList));
    }

    // The rows as the list lays them out: each as wide as the list, whatever its name (the horizontal
    // scroll bar is off, so a wider row would hide its chips and badges), one height, and s(12)
    // taller for a separator, through separators added, removed and deleted with their rows.
    void rowLayout()
    {
        fixtures::PanelFixture f;
        const QList<quint64> ids = f.addFiles(4);
        PlaylistItemDraft named = fixtures::fileDraft(f.media.file("long.mp4"));
        // 150 wide letters are far more than the list can show, so a row sized by its text would
        // stand out beyond the viewport.
        named.displayName = QString(150, QLatin1Char('W'));
        f.model.addItems({named});
        f.panel->resize(f.panel->sizeHint().width(), 700);
        f.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
        PlaylistListWidget* list = f.list();
        const auto heights = [&] {
            QList<int> result;
            for (int row = 0; row < list->count(); ++row)
                result << list->visualItemRect(f.row(row)).height();
            return result;
        };
        const auto rowsFollowEachOther = [&] {
            for (int row = 1; row < list->count(); ++row) {
                // QRect::bottom() is the last line inside the row, top + height - 1, so a next row
                // that starts at the same value would overlap by one line.
                if (list->visualItemRect(f.row(row)).top() <= list->visualItemRect(f.row(row - 1)).bottom())
                    return false;
            }
            return true;
        };
        for (int row = 0; row < list->count(); ++row) {
            const QRect r = list->visualItemRect(f.row(row));
            // right() is likewise the last column inside, so in a viewport 300 wide it may be 299
            // at the most.
            QVERIFY2(r.left() >= 0 && r.right() < list->viewport()->width(), qPrintable(QString::number(row)));
        }
        // Measured and not written as a number, since the height depends on the font and the
        // interface scale. The later heights are relative to it.
        const int plain = heights().constFirst();
        QCOMPARE(heights(), QList<int>(5, plain));

        QVERIFY(f.model.setItemSeparatorBelow(ids.at(1), true));
        // Polled, because the list may lay its rows out in a later event loop turn. The extra
        // brackets keep the commas of the list from splitting the macro's arguments.
        QTRY_COMPARE(heights(), (QList<int>{plain, plain + scaledPixels(12), plain, plain, plain}));
        QVERIFY(rowsFollowEachOther());
        // One at the top pushes the taller row down.
        QVERIFY(f.model.moveItem(f.addFiles(1, 1, QStringLiteral("top")).constFirst(), 0));
        // The separated item was second and is now third, so the taller height has to move with
        // the item and not stay with the row number.
        QTRY_COMPARE(heights(), (QList<int>{plain, plain, plain + scaledPixels(12), plain, plain, plain}));
        QVERIFY(rowsFollowEachOther());
        QVERIFY(f.model.setItemSeparatorBelow(ids.at(1), false));
        QTRY_COMPARE(heights(), QList<int>(6, plain));
        QVERIFY(f.model.setItemSeparatorBelow(ids.at(2), true));
        // With the new row at the top, item index 2 is in row 3.
        QTRY_COMPARE(heights().at(3), plain + scaledPixels(12));
        // The row goes together with its separator, and the five rows left must not inherit the
        // extra height.
        QVERIFY(f.model.removeItem(ids.at(2)));
        QTRY_COMPARE(heights(), QList<int>(5, plain));
        QVERIFY(rowsFollowEachOther());
    }

    // Copies taken in at the top of a shown list or tiles, one event loop turn each: the copy is
    // selected and in view, the rows below carry their new numbers and their own names, and the
    // scroll bar on screen is the one its range and value draw, whether the slider moves (a short
    // list) or not.
    void insertionsAtTheTop_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("tiles");
        // Six rows leave a long slider that visibly moves when a row goes in. With 3000 rows one
        // more may not move it by a whole pixel.
        QTest::newRow("short list") << 6 << false;
        QTest::newRow("long list") << 3000 << false;
        QTest::newRow("short tiles") << 6 << true;
        QTest::newRow("long tiles") << 3000 << true;
    }
    void insertionsAtTheTop()
    {
        QFETCH(int, rows);
        QFETCH(bool, tiles);
        fixtures::PanelFixture f;
        // Set before the items go in, so the rows are laid out as tiles from the start.
        f.panel->setTileView(tiles);
        QList<PlaylistItemDraft> drafts;
        for (int i = 0; i < rows; ++i) {
            PlaylistItemDraft draft = fixtures::fileDraft(f.media.file(QStringLiteral("clip.mp4")));
            draft.displayName = QStringLiteral("item %1").arg(i + 1);
            drafts << draft;
        }
        const QList<quint64> ids = f.model.addItems(drafts);
        // The panel is kept low enough that even six rows or tiles need a scroll bar, which the
        // test waits for below.
        f.panel->resize(f.panel->sizeHint().width(), tiles ? 300 : 500);
        f.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
        PlaylistListWidget* list = f.list();
        QScrollBar* bar = list->verticalScrollBar();
        // Compares a fresh drawing of the scroll bar with the pixels on screen. They differ when
        // the range or value changed and the bar was not painted again. Both go to RGB32 so that
        // the format does not count as a difference.
        const auto screenShowsScrollBar = [&] {
            const QImage drawn = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect area(bar->mapTo(f.panel.get(), QPoint(0, 0)), bar->size());
            const QImage shown = f.panel->screen()->grabWindow(f.panel->winId()).toImage().copy(area)
                                     .convertToFormat(QImage::Format_RGB32);
            return drawn == shown;
        };
        QTRY_VERIFY(bar->isVisible());
        QTRY_VERIFY(screenShowsScrollBar());
        // Starts from the far end, so that the first copy has to bring the view back to the top.
        list->scrollToBottom();
        QTRY_VERIFY(screenShowsScrollBar());
        QList<quint64> copies;
        for (int i = 0; i < 5; ++i) {
            // The new copy goes to row 0 and pushes the earlier ones down, so prepending its id
            // keeps the list in row order.
            copies.prepend(f.model.copyItemToPlaylist(ids.at(1), 1, 0));
            // One turn of the event loop by hand: posted events first, then what is pending. The
            // selection has to be right after that, without polling.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QCOMPARE(f.panel->selectedItemId(), copies.constFirst());
            QTRY_COMPARE(bar->value(), bar->minimum());
            QTRY_VERIFY(screenShowsScrollBar());
        }
        QCOMPARE(list->count(), rows + 5);
        // Eight rows cover the five copies and the first three originals behind them.
        for (int row = 0; row < 8; ++row) {
            // The copies carry the name of their source, item 2. Row 5 is then item 1, row 6 item
            // 2 and row 7 item 3.
            const QString name = row < 5 ? QStringLiteral("item 2") : QStringLiteral("item %1").arg(row - 4);
            QCOMPARE(f.row(row)->data(ItemIdRole).toULongLong(), row < 5 ? copies.at(row) : ids.at(row - 5));
            QCOMPARE(f.row(row)->data(ItemNumberRole).toInt(), row + 1);
            QCOMPARE(f.row(row)->text().section(QLatin1Char('\n'), 0, 0), QStringLiteral("%1  %2").arg(row + 1).arg(name));
            QCOMPARE(f.row(row)->isSelected(), row == 0);
        }
        // The last row is checked too, far outside the view in the long cases: with 6 rows it is
        // row 10 and has the number 11.
        QCOMPARE(f.row(rows + 4)->data(ItemNumberRole).toInt(), rows + 5);
        QCOMPARE(f.model.item(ids.constLast())->number, rows + 5);
    }

    // Rows that go in keep the list on screen as a full repaint draws it, whether the rows below
    // are moved or painted again: at the top with the view at the top, above a scrolled view, in
    // the middle of the rows on screen, with a row on screen changed in the same turn, with an ON
    // AIR and a separated row among those moved, and at the end.
    void pixelsAfterInsertions_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("scroll");
        QTest::addColumn<bool>("changeFirst");
        QTest::newRow("at the top") << 0 << 0 << false;
        QTest::newRow("above a scrolled view") << 1 << 900 << false;
        QTest::newRow("in the middle of the view") << 3 << 0 << false;
        QTest::newRow("after a change on screen") << 1 << 0 << true;
        // The list starts with 40 rows, so the first copy at position 40 goes behind the last one.
        QTest::newRow("at the end") << 40 << 100000 << false;
    }
    void pixelsAfterInsertions()
    {
        QFETCH(int, row);
        QFETCH(int, scroll);
        QFETCH(bool, changeFirst);
        fixtures::PanelFixture f;
        const QList<quint64> ids = f.addFiles(40);
        // The taller row and the ON AIR row stand next to each other near the top, so insertions
        // above them have to move rows of unequal height and look.
        QVERIFY(f.model.setItemSeparatorBelow(ids.at(5), true));
        f.model.setOnAirItem(ids.at(4));
        f.panel->resize(f.panel->sizeHint().width(), 700);
        f.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
        PlaylistListWidget* list = f.list();
        list->verticalScrollBar()->setValue(scroll);
        list->setCurrentRow(2);
        QWidget* viewport = list->viewport();
        const auto shownList = [&] {
            const QRect area(viewport->mapTo(f.panel.get(), QPoint(0, 0)), viewport->size());
            return f.panel->screen()->grabWindow(f.panel->winId()).toImage().copy(area).convertToFormat(
                QImage::Format_RGB32);
        };
        // What is on screen now, against the same list painted again whole.
        const auto screenShowsList = [&] {
            // Taken before the repaint, which overwrites whatever was wrong on screen. repaint()
            // paints at once, so the second picture shows the list as drawn whole.
            const QImage shown = shownList();
            viewport->repaint();
            return shown == shownList();
        };
        // The window has to settle before the insertions, or a late first paint would be taken for
        // a fault of theirs. Polling is harmless here.
        QTRY_VERIFY(screenShowsList());
        for (int i = 0; i < 3; ++i) {
            // The renamed rows are 3, 4 and 5 of the files, so the ON AIR and the separated row
            // get their turn.
            if (changeFirst)
                QVERIFY(f.model.setItemDisplayName(ids.at(3 + i), QStringLiteral("renamed %1").arg(i)));
            QVERIFY(f.model.copyItemToPlaylist(ids.at(7), 1, std::min(row, f.model.activePlaylistItemCount())) != 0);
            // Two turns, so that work posted while handling the first turn, such as a paint after
            // a layout, is done too.
            for (int turn = 0; turn < 2; ++turn) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
            // Once: a second look would see the repaint of the first.
            QVERIFY2(screenShowsList(), qPrintable(QStringLiteral("insertion %1").arg(i)));
        }
    }

    // Rows going in above the selected row (a replacement by two items) move it down without
    // selecting it again: no selection change, the same item selected, Move Up now possible.
    void rowsAboveTheSelection()
    {
        fixtures::PanelFixture f;
        const QList<quint64> ids = f.addFiles(5);
        f.list()->setCurrentRow(3);
        QCOMPARE(f.panel->selectedItemId(), ids.at(3));
        auto* moveUp = f.widget<QPushButton>("playlistMoveUpButton");
        QVERIFY(moveUp);
        // Created after the first selection, so it counts just the signals that the replacement
        // causes.
        QSignalSpy selection(f.panel.get(), &PlaylistPanel::selectionChanged);
        // One item becomes two, so the rows below go down by one: the selected item moves from row
        // 3 to row 4 and its number from 4 to 5.
        const QList<quint64> replaced = f.model.replaceItem(
            ids.at(0), {fixtures::fileDraft(f.media.file("a.mp4")), fixtures::fileDraft(f.media.file("b.mp4"))});
        QCOMPARE(replaced.size(), 2);
        QCOMPARE(selection.count(), 0);
        QCOMPARE(f.panel->selectedItemId(), ids.at(3));
        QVERIFY(f.row(4)->isSelected());
        QCOMPARE(f.row(4)->data(ItemNumberRole).toInt(), 5);
        QCOMPARE(f.row(1)->data(ItemIdRole).toULongLong(), replaced.at(1));
        QVERIFY(moveUp->isEnabled());
    }

    // The level is clamped and written only when it changes.
    void onAirLevel()
    {
        fixtures::PanelFixture f;
        const QList<quint64> ids = f.addFiles(1);
        // Watches the list's own item model, where each write to a row's data is announced, so the
        // count shows writes and not calls.
        QSignalSpy changed(f.list()->model(), &QAbstractItemModel::dataChanged);
        f.panel->setItemOnAirLevel(ids.at(0), 1.7);
        QCOMPARE(f.row(0)->data(OnAirLevelRole).toDouble(), 1.0);
        QCOMPARE(changed.count(), 1);
        f.panel->setItemOnAirLevel(ids.at(0), 1.0);
        // The limit turns this into exactly 1.0, the level the row already has, so nothing is
        // written.
        f.panel->setItemOnAirLevel(ids.at(0), 1.0 + 1e-15);
        QCOMPARE(changed.count(), 1);
        f.panel->setItemOnAirLevel(ids.at(0), -0.5);
        QCOMPARE(f.row(0)->data(OnAirLevelRole).toDouble(), 0.0);
        // No row has this id, so the call has no effect. The two writes counted are those for 1.7
        // and for -0.5.
        f.panel->setItemOnAirLevel(99, 0.5);
        QCOMPARE(changed.count(), 2);
    }
};

// The test class is declared in this source file, so the moc output for its Q_OBJECT has to be
// included here, after the class.
QTEST_MAIN(PlaylistPanelRowsTest)
#include "tst_playlistpanelrows.moc"
