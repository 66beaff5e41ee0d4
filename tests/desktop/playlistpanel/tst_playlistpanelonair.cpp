// The panel's ON AIR controls, PowerPoint standby status, operator messages and clock.
#include "playlistpanelfixtures.h"
#include "support/messagecapture.h"
#include "runtime/productprofile.h"
#include "runtime/settingskeys.h"
#include "runtime/uiscale.h"
#include "runtime/userinfo.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

using namespace kelmar;
using CO = ControllerOperations;

namespace {
void writeSetting(const char* key, const QVariant& value)
{
    // The object is destroyed on return and writes the file then, so the value is stored before
    // the caller builds its fixture.
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(QLatin1String(key), value);
}

} // namespace

class PlaylistPanelOnAirTest : public QObject {
    Q_OBJECT
    std::unique_ptr<fixtures::EnglishTexts> m_texts;

private slots:
    // Held by the class, not by one test function, because the comparisons in the whole suite are
    // made against English texts.
    void initTestCase() { m_texts = std::make_unique<fixtures::EnglishTexts>(); }

    // Which buttons are enabled, by what is selected.
    void enablement_data()
    {
        QTest::addColumn<QString>("selected");
        // The four flags are in the order of the column name: Move Up, Move Down, Delete, Edit.
        // enablement() builds its actual list in the same order.
        QTest::addColumn<QList<bool>>("upDownDeleteEdit");
        QTest::newRow("nothing") << "none" << QList<bool>{false, false, false, false};
        QTest::newRow("first row") << "first" << QList<bool>{false, true, true, true};
        QTest::newRow("last row") << "last" << QList<bool>{true, false, true, true};
        QTest::newRow("PDF") << "pdf" << QList<bool>{true, true, true, false};
        QTest::newRow("PowerPoint") << "pptx" << QList<bool>{true, true, true, false};
        QTest::newRow("camera") << "uvc" << QList<bool>{true, true, true, true};
        QTest::newRow("converting file") << "converting" << QList<bool>{true, true, true, false};
        // The ON AIR item cannot be deleted but can still be edited, the reverse of a converting
        // file.
        QTest::newRow("ON AIR item") << "on air" << QList<bool>{true, true, false, true};
    }
    // The playlist holds seven rows: first, PDF, PowerPoint, camera, ON AIR item, converting file,
    // last. The middle five have a neighbour on both sides, so Move Up and Move Down are enabled
    // for them, and Delete and Edit depend on the kind of item.
    void enablement()
    {
        QFETCH(QString, selected);
        QFETCH(QList<bool>, upDownDeleteEdit);
        fixtures::PanelFixture f;
        const quint64 first = f.addFiles(1).first();
        const QList<quint64> middle = f.model.addItems(
            {fixtures::documentDraft(f.media.file("doc.pdf"), PlaylistSourceType::Pdf),
             fixtures::documentDraft(f.media.file("deck.pptx"), PlaylistSourceType::PowerPoint),
             fixtures::liveDraft("/dev/video3", "Camera"), fixtures::fileDraft(f.media.file("onair.mp4"))});
        const quint64 converting = f.model.addPendingFileItem(f.media.file("late.mp4"), 1, PlaylistSourceType::File);
        // Added after the converting item, so that this one is at the bottom and has no row to
        // move down past.
        const quint64 last = f.addFiles(1, 1, QStringLiteral("last")).first();
        const QHash<QString, quint64> ids{{"first", first},        {"pdf", middle.at(0)},     {"pptx", middle.at(1)},
                                          {"uvc", middle.at(2)},    {"on air", middle.at(3)}, {"converting", converting},
                                          {"last", last}};
        // An item is ON AIR in each data row, so the other rows also show that its state does not
        // disturb the buttons of a different selection.
        f.model.setOnAirItem(middle.at(3));
        if (selected != "none")
            f.list()->setCurrentItem(f.rowOf(ids.value(selected)));
        const QList<bool> actual{f.widget<QPushButton>("playlistMoveUpButton")->isEnabled(),
                                 f.widget<QPushButton>("playlistMoveDownButton")->isEnabled(),
                                 f.widget<QPushButton>("playlistDeleteButton")->isEnabled(),
                                 f.widget<QPushButton>("playlistEditButton")->isEnabled()};
        QCOMPARE(actual, upDownDeleteEdit);
        // Outside toggle mode the ON AIR button needs no more than a selection; even the
        // converting file leaves it enabled.
        QCOMPARE(f.widget<QPushButton>("playlistOnAirButton")->isEnabled(), selected != "none");
    }

    // In toggle mode with an item ON AIR the button ends ON AIR, still reading "ON AIR"; its look
    // follows "onAirActive" at once.
    void onAirButton()
    {
        fixtures::PanelFixture f;
        const QList<quint64> ids = f.addFiles(2);
        auto* button = f.widget<QPushButton>("playlistOnAirButton");
        // Two plain backgrounds without a border let one pixel tell which value of the property
        // the style has applied. A property that changes without the style being evaluated again
        // would leave the old colour.
        button->setStyleSheet(QStringLiteral("QPushButton { background: rgb(0, 0, 200); border: none; }"
                                             "QPushButton[onAirActive=\"true\"] { background: rgb(200, 0, 0); }"));
        f.panel->setOnAirToggleMode(true);
        // Toggle mode has nothing to end while no item is ON AIR. Setting one enables the button
        // below although no row was selected.
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->accessibleDescription(), QStringLiteral("Currently OFF AIR"));
        f.model.setOnAirItem(ids.at(0));
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("ON AIR"));
        QCOMPARE(button->accessibleName(), QStringLiteral("End ON AIR output"));
        QCOMPARE(button->toolTip(), QStringLiteral("End ON AIR output"));
        QCOMPARE(button->accessibleDescription(), QStringLiteral("Currently ON AIR"));
        QVERIFY(button->property("onAirActive").toBool());
        const QImage lit = button->grab().toImage();
        // The point is in the middle of the width and two pixels below the top edge, where the
        // button's centred text does not reach and the background shows.
        QCOMPARE(QColor(lit.pixel(lit.width() / 2, 2)), QColor(200, 0, 0));

        // The item stays ON AIR here; leaving toggle mode alone turns the button from ending the
        // output to taking the selected item.
        f.panel->setOnAirToggleMode(false);
        // The first hint belongs to the EDIT button and the second to the ON AIR button; the
        // tooltips show them in brackets.
        f.panel->setShortcutHints(QStringLiteral("E"), QStringLiteral("Space"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Take selected playlist item on air"));
        QCOMPARE(button->toolTip(), QStringLiteral("Take the selected item ON AIR (Space)"));
        QCOMPARE(f.widget<QPushButton>("playlistEditButton")->toolTip(), QStringLiteral("Load the selected item into EDIT (E)"));
        f.model.clearOnAirItem();
        QVERIFY(!button->property("onAirActive").toBool());
        const QImage dark = button->grab().toImage();
        QCOMPARE(QColor(dark.pixel(dark.width() / 2, 2)), QColor(0, 0, 200));
    }

    // Follows one deck through its standby states. The label shows for a selected PowerPoint item
    // and takes its text, colour and tooltip from the cue state, which the model reports without
    // the row being selected again.
    void powerPointStatus()
    {
        fixtures::PanelFixture f;
        const quint64 deck =
            f.model.addItems({fixtures::documentDraft(f.media.file("deck.pptx"), PlaylistSourceType::PowerPoint)}).first();
        auto* label = f.widget<QLabel>("playlistPowerPointCueStatus");
        QVERIFY(label->isHidden());
        // The deck has no cue state yet, and its selection alone already reads as PREPARING.
        f.list()->setCurrentRow(0);
        QVERIFY(!label->isHidden());
        QCOMPARE(label->text(), QStringLiteral("PPT: PREPARING"));
        QVERIFY(label->styleSheet().contains("#ffd166"));
        f.model.setCueItem(deck, PlaylistCueState::Ready, QString());
        QCOMPARE(label->text(), QStringLiteral("PPT: READY"));
        QCOMPARE(label->toolTip(), QStringLiteral("Ready for ON AIR."));
        QVERIFY(label->styleSheet().contains("#6fd99b"));
        f.model.setCueItem(deck, PlaylistCueState::Failed, QStringLiteral("The slide show did not start."));
        QCOMPARE(label->text(), QStringLiteral("PPT: ERROR"));
        QCOMPARE(label->toolTip(), QStringLiteral("The slide show did not start."));
        QVERIFY(label->styleSheet().contains("#ff8585"));
        // The deck is still selected, but standby no longer applies to an item that is ON AIR, so
        // the label goes.
        f.model.setOnAirItem(deck);
        QVERIFY(label->isHidden());
    }

    // An error of the selected item is posted once per occurrence.
    void errorsPostedOnce()
    {
        // Every post to the centre leaves its log line, also one the centre drops as a duplicate.
        test::MessageCapture capture;
        // Declared before the fixture, which is given its address, so that it is destroyed after
        // the panel.
        UserInfoCenter center;
        fixtures::PanelFixture f(&center);
        const QList<quint64> ids = f.addFiles(2);
        f.model.setOnAirItem(ids.at(0));
        f.model.setOnAirMessage(QStringLiteral("Decoder failed."));
        f.list()->setCurrentRow(0);
        // The log line joins the source PLAYLIST, the text and the detail with spaces. The error
        // existed before the row was selected, so the selection is what posts it.
        QCOMPARE(capture.startingWith(QStringLiteral("NOTICE ")), QStringList{"NOTICE PLAYLIST ON AIR ERROR Decoder failed."});
        QCOMPARE(center.text(), QStringLiteral("ON AIR ERROR"));
        QCOMPARE(center.detail(), QStringLiteral("Decoder failed."));
        // Another refresh of the same error posts nothing; leaving the item and coming back does.
        f.model.setCueItem(ids.at(1), PlaylistCueState::Loading, QString());
        // The cue state went to the other item. The panel refreshes, but the selected item's error
        // is the one already posted.
        QCOMPARE(capture.startingWith(QStringLiteral("NOTICE ")).size(), 1);
        // Row 1 is loading, which is no error and adds no line. Coming back to row 0 counts as a
        // new occurrence and brings the total to 2.
        f.list()->setCurrentRow(1);
        f.list()->setCurrentRow(0);
        QCOMPARE(capture.startingWith(QStringLiteral("NOTICE ")).size(), 2);

        f.model.setCueItem(ids.at(1), PlaylistCueState::Failed, QString());
        f.list()->setCurrentRow(1);
        QCOMPARE(capture.startingWith(QStringLiteral("NOTICE ")).size(), 3);
        // This failure came with an empty message, so the line ends with the space that precedes
        // the detail.
        QCOMPARE(capture.startingWith(QStringLiteral("NOTICE ")).last(), QStringLiteral("NOTICE PLAYLIST PREPARATION ERROR "));
    }

    void blockedActionWarning()
    {
        test::MessageCapture capture;
        UserInfoCenter center;
        fixtures::PanelFixture f(&center);
        const quint64 converting = f.model.addPendingFileItem(f.media.file("late.mp4"), 1, PlaylistSourceType::File);
        // The check has a side effect: besides returning false it posts the warning that the next
        // lines read, with the name of the action in it.
        QVERIFY(!f.panel->allowItemAction(converting, PlaylistItemAction::Dsk));
        QCOMPARE(center.text(), QStringLiteral("This item is being analyzed or converted and cannot be used for DSK."));
        QCOMPARE(center.severity(), UserInfoSeverity::Warning);
        // The same refusal reached through the operations object: the caller gets the status
        // Rejected, and the operator gets a message that names Copy State instead of DSK.
        QCOMPARE(f.operations.invokeWith(CO::CopyItemState, qulonglong(converting)).status, CO::Rejected);
        QCOMPARE(capture.startingWith(QStringLiteral("NOTICE ")).last(),
                 QStringLiteral("NOTICE PLAYLIST This item is being analyzed or converted and cannot be used for Copy "
                                "State. "));
    }

    void playlistMenuStates()
    {
        fixtures::PanelFixture f;
        const QList<quint64> ids = f.addFiles(2);
        const quint64 camera = f.model.addItems({fixtures::liveDraft("/dev/video1", "Camera")}).first();
        QMenu* menu = f.panel->playlistMenu();
        auto* copy = menu->findChild<QAction*>(QStringLiteral("playlistMenuCopyStateAction"));
        auto* paste = menu->findChild<QAction*>(QStringLiteral("playlistMenuPasteStateAction"));
        QVERIFY(!copy->isEnabled());
        f.list()->setCurrentRow(0);
        QVERIFY(copy->isEnabled());
        // Copy needs a selection that has a state to copy; paste also needs something copied
        // before, which is not there yet.
        QVERIFY(!paste->isEnabled());
        copy->trigger();
        // Sent by hand in place of opening the menu, which would pop up a window. The paste action
        // is expected to be current after it.
        emit menu->aboutToShow();
        QVERIFY(paste->isEnabled());
        // The copied state comes from a file, and a live input does not accept it, so paste goes
        // off again until the second file is selected.
        f.list()->setCurrentItem(f.rowOf(camera));
        QVERIFY(!paste->isEnabled());
        f.list()->setCurrentItem(f.rowOf(ids.at(1)));
        paste->trigger();
        QCOMPARE(f.model.item(ids.at(1))->settings, f.model.item(ids.at(0))->settings);
    }

    // Playlist numbers start at 1, and 0 stands for no ON AIR playlist. The marked tab has to
    // follow the item itself: it changes from 2 to 1 when the item is moved there while ON AIR.
    void onAirTab()
    {
        fixtures::PanelFixture f;
        f.addFiles(1);
        QCOMPARE(f.model.createPlaylist(), 2);
        const quint64 other = f.addFiles(1, 2).first();
        f.model.setOnAirItem(other);
        QCOMPARE(f.tabs()->onAirPlaylistNumber(), 2);
        QVERIFY(f.model.moveItemToPlaylist(other, 1, 0));
        QCOMPARE(f.tabs()->onAirPlaylistNumber(), 1);
        f.model.clearOnAirItem();
        QCOMPARE(f.tabs()->onAirPlaylistNumber(), 0);
    }

    // The time zone of the settings, the system zone for one that names none.
    void clockZone_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default") << "" << "Asia/Tokyo";
        QTest::newRow("Berlin") << "Europe/Berlin" << "Europe/Berlin";
        // The expected zone is read from the machine that runs the test, since its system zone is
        // not known beforehand.
        QTest::newRow("no such zone") << "Nowhere/Land" << QString::fromUtf8(QTimeZone::systemTimeZoneId());
    }
    void clockZone()
    {
        QFETCH(QString, zone);
        QFETCH(QString, expected);
        test::ScopedSettingsFile settings;
        // The empty name leaves the key out of the file, so the first data row tests the default
        // and not an empty value.
        if (!zone.isEmpty())
            writeSetting(SettingsKey::TimeZone, zone);
        fixtures::PanelFixture f;
        QCOMPARE(QString::fromUtf8(f.panel->clockTimeZone().id()), expected);
        const QTimeZone shown(expected.toUtf8());
        auto label = f.widget<QLabel>("playlistCurrentTime");
        auto timeIn = [&shown](int secondsAgo) {
            return QDateTime::currentDateTimeUtc().addSecs(-secondsAgo).toTimeZone(shown).toString("HH:mm:ss");
        };
        // The label was written a moment ago, and a second may have passed since, so the current
        // second and the one before are both accepted.
        QVERIFY2(label->text() == timeIn(0) || label->text() == timeIn(1), qPrintable(label->text()));
        QCOMPARE(f.widget<QWidget>("playlistClockRow")->accessibleName(), "Current time: " + label->text());
        QCOMPARE(label->toolTip(), QStringLiteral("Showing the local computer time because NTP is unavailable."));
        // The fixture's panel has no network clock, so the row shows the computer's time, as the
        // tooltip says.
        QVERIFY(f.panel->clock() == nullptr);
    }

    void clockFont_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("points");
        // Sizes are limited to 8 to 48 points: 6 becomes 8, 60 becomes 48, and 20 stays.
        QTest::newRow("below the range") << 6 << 8.0;
        QTest::newRow("above the range") << 60 << 48.0;
        QTest::newRow("in range") << 20 << 20.0;
    }
    void clockFont()
    {
        QFETCH(int, size);
        QFETCH(double, points);
        test::ScopedSettingsFile settings;
        writeSetting(SettingsKey::TimeFontSize, size);
        fixtures::PanelFixture f;
        auto* label = f.widget<QLabel>("playlistCurrentTime");
        // The limit applies to the setting and the interface scale comes after it. At a scale of
        // 1.5 the setting 60 would give 48 * 1.5 = 72 points.
        QCOMPARE(label->font().pointSizeF(), points * uiScale());
        QCOMPARE(label->font().weight(), QFont::DemiBold);
        // The width is reserved for a fixed sample of eights plus a margin, so the label need not
        // change its width as the digits change.
        QCOMPARE(label->minimumWidth(),
                 QFontMetrics(label->font()).horizontalAdvance(QStringLiteral("88:88:88")) + scaledPixels(12));
        // Laid out, the row and the time keep the whole height of the chosen font.
        f.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
        // Layout may need further event loop turns after the window is exposed, so the height is
        // polled and not read once.
        QTRY_VERIFY(label->height() >= QFontMetrics(label->font()).height());
        QVERIFY(f.widget<QWidget>("playlistClockRow")->height() >= label->height());
    }
};

QTEST_MAIN(PlaylistPanelOnAirTest)
#include "tst_playlistpanelonair.moc"
