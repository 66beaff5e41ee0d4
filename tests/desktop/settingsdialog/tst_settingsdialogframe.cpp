// The settings dialog's frame and page kit: navigation, first display, placement, language,
// roles, text size and the quiet reload.
#include "desktop/settingsdialog/settingsdialogfixture.h"
#include "runtime/settingskeys.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "settingsdialog/settingspagekit.h"
#include "support/textfit.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

using namespace kelmar;

using kelmar::trId;
using kelmar::UiLanguage;
using kelmar::UiLanguageManager;
namespace K = kelmar::SettingsKey;

namespace {

// Messages of type QtInfoMsg seen by recordMessages(). It sits at file scope because a Qt message
// handler is a plain function pointer and can carry no object; a test clears it before it installs
// the handler.
QStringList g_infoMessages;
// The handler that was active before recordMessages(), as returned by qInstallMessageHandler(). It
// serves twice: messages are passed on to it, and it is installed again after the recording. It
// stays null until the first installation, which is why recordMessages() tests it.
QtMessageHandler g_previousHandler = nullptr;

// Copies info messages into g_infoMessages and hands every message, whatever its type, to the
// former handler, so warnings still reach the test log while the recording runs.
void recordMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtInfoMsg)
        g_infoMessages << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

// Tests the dialog from outside: widgets are found by object name, and list entries by the id in
// their Qt::UserRole data. Each test function or data row gets its own settings file and language
// manager from init() and then builds its own dialog, through open() or with a parent. list(),
// stack() and ids() read the dialog member, so they may be called only after it has been set.
class SettingsDialogFrameTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and again before each data row, so no row sees
    // the settings of another. The settings file has to be in place before the stored language is
    // applied. When the check fails here, QtTest does not run the test function.
    void init()
    {
        settingsFile = std::make_unique<kelmar::test::ScopedSettingsFile>();
        language = std::make_unique<UiLanguageManager>(qApp);
        QVERIFY(language->applyStoredLanguage());
    }
    // Runs after a failed test too. The dialog goes first because it was given a raw pointer to
    // the language manager; the settings file goes last, so it outlives both.
    void cleanup()
    {
        dialog.reset();
        language.reset();
        settingsFile.reset();
    }

    // "id" is the entry's Qt::UserRole text, "content" the object name of the page itself or of
    // something on it. A new entry needs a row here and a place in the expected order in the test
    // below.
    void everyEntryShowsItsPage_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("content");
        QTest::newRow("playlist") << "playlist" << "playlistSettingsCard";
        QTest::newRow("on_air") << "on_air" << "onAirSettingsCard";
        QTest::newRow("video_output") << "video_output" << "gpuSettingsGroup";
        QTest::newRow("virtual_camera") << "virtual_camera" << "virtualCameraEnabled";
        QTest::newRow("switcher") << "switcher" << "switcherSettingsCard";
        QTest::newRow("operator_monitor") << "operator_monitor" << "operatorMonitorSettingsPage";
        QTest::newRow("audio_output") << "audio_output" << "audioOutputSettingsCard";
        QTest::newRow("uvc_audio") << "uvc_audio" << "uvcAudioMappingCard";
        QTest::newRow("bgm_player") << "bgm_player" << "bgmPlayerSettingsCard";
        QTest::newRow("appearance") << "appearance" << "accessibilitySettingsCard";
        QTest::newRow("time_language") << "time_language" << "timeSettingsCard";
        QTest::newRow("shortcuts") << "shortcuts" << "shortcutBindingsTable";
        QTest::newRow("midi") << "midi" << "midiControlSettingsPage";
        QTest::newRow("test_pattern") << "test_pattern" << "testPatternList";
        QTest::newRow("file_management") << "file_management" << "fileManagementSettingsPage";
        QTest::newRow("addons") << "addons" << "addonManagementPage";
        QTest::newRow("save_reset") << "save_reset" << "resetSettingsButton";
        QTest::newRow("updates_notices") << "updates_notices" << "activityNoticeCheckBox";
    }
    void everyEntryShowsItsPage()
    {
        QFETCH(QString, id);
        QFETCH(QString, content);
        open();
        // Without the network video, DeckLink and ATEM add-ons, "virtual_camera" follows "video_output"
        // and "switcher" follows "virtual_camera".
        QCOMPARE(ids(), (QStringList{"playlist", "on_air", "video_output", "virtual_camera", "switcher",
                                     "operator_monitor", "audio_output", "uvc_audio", "bgm_player", "appearance",
                                     "time_language",
                                     "shortcuts", "midi", "test_pattern", "file_management", "addons", "save_reset",
                                     "updates_notices"}));
        // indexOf() turns the id into a row number. It cannot return -1 for these rows, since the
        // comparison above has already fixed the whole list.
        list()->setCurrentRow(int(ids().indexOf(id)));
        QWidget* page = stack()->currentWidget();
        // findChild() looks at descendants only, so a page that carries the name itself, such as
        // midiControlSettingsPage, has to be compared separately.
        QVERIFY(page->objectName() == content || page->findChild<QObject*>(content));
        // The virtual camera page goes into the stack last, at index 4: the entry still finds it.
        QCOMPARE(list()->currentItem()->data(Qt::UserRole + 1).toInt(), stack()->currentIndex());
    }

    void newDialogShowsPlaylistWithFocusOnTheList()
    {
        QWidget parent;
        parent.resize(400, 300);
        parent.show();
        dialog = std::make_unique<ControllerSettingsDialog>(nullptr, nullptr, nullptr, nullptr, language.get(), &parent);
        // Checked before show(): the first entry and its page must already be selected by the
        // constructor, not by a later show event.
        QCOMPARE(list()->currentRow(), 0);
        QVERIFY(stack()->currentWidget()->findChild<QObject*>("playlistSettingsCard"));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        // Focus arrives through the event loop after the window is activated, hence the retrying
        // comparison.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list()));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // The dialog is a child of the local parent, and a QWidget deletes its children. Releasing
        // it here, while the parent still exists, removes it from the parent, so it is deleted
        // once. The placement test ends the same way.
        dialog.reset();
    }

    // The MIDI page is created on its first visit: the name is not found in a new dialog, and
    // after three visits there is one page and one timing line. A page rebuilt on each visit would
    // give three of both.
    void midiPageIsBuiltOnceWithOneTimingLine()
    {
        open();
        QSignalSpy midiSaved(dialog.get(), &ControllerSettingsDialog::midiSettingsChanged);
        QVERIFY(!dialog->findChild<QWidget*>("midiControlSettingsPage"));
        g_infoMessages.clear();
        g_previousHandler = qInstallMessageHandler(recordMessages);
        for (int visit = 0; visit < 3; ++visit) {
            // Going back to row 0 in each pass makes the next step a real change of row; selecting
            // the row that is already current would trigger nothing.
            list()->setCurrentRow(int(ids().indexOf("midi")));
            list()->setCurrentRow(0);
        }
        // The former handler returns before the checks, so their own output is not recorded.
        qInstallMessageHandler(g_previousHandler);
        QCOMPARE(dialog->findChildren<QWidget*>("midiControlSettingsPage").size(), 1);
        // The pattern is anchored at both ends, so the whole message must match, including the
        // single space after the equals sign. Other info messages may occur without upsetting the
        // count.
        QCOMPARE(g_infoMessages.filter(QRegularExpression("^MIDI_SETTINGS_CREATE_TIMING elapsedMs= \\d+$")).size(), 1);
        // Calls the page's member by name, so the test needs no header for the page's type. One
        // resulting midiSettingsChanged shows that the three visits did not connect the page more
        // than once.
        QMetaObject::invokeMethod(dialog->findChild<QWidget*>("midiControlSettingsPage"), "saved");
        QCOMPARE(midiSaved.count(), 1);
    }

    // The points lie far outside usual screens, so a dialog placed by the parent's position alone
    // would be out of sight. The last row overshoots in one direction only.
    void placementIsClampedIntoTheParentsScreen_data()
    {
        QTest::addColumn<QPoint>("parentCentre");
        QTest::newRow("bottom right corner") << QPoint(10000, 10000);
        QTest::newRow("top left corner") << QPoint(-10000, -10000);
        QTest::newRow("right edge") << QPoint(10000, 300);
    }
    void placementIsClampedIntoTheParentsScreen()
    {
        QFETCH(QPoint, parentCentre);
        QWidget parent;
        parent.resize(200, 100);
        // Half of the 200 x 100 size is subtracted to put the parent's centre on the point: for
        // (10000, 300) its top left corner goes to (9900, 250).
        parent.move(parentCentre - QPoint(100, 50));
        parent.show();
        dialog = std::make_unique<ControllerSettingsDialog>(nullptr, nullptr, nullptr, nullptr, language.get(), &parent);
        dialog->show();
        // The limit is the screen Qt assigns to the parent, without the areas reserved by the
        // desktop, such as a task bar.
        const QRect available = parent.screen()->availableGeometry();
        const QRect placed(dialog->pos(), dialog->size());
        const QString where = QStringLiteral("%1,%2 %3x%4").arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height());
        // Each direction on its own: inside the screen, or, when larger, ending on its right or bottom edge.
        if (placed.width() <= available.width())
            QVERIFY2(placed.left() >= available.left() && placed.right() <= available.right(), qPrintable(where));
        else
            QVERIFY2(placed.right() == available.right(), qPrintable(where));
        // When the dialog is too high, its bottom edge must stay reachable and the top is cut off.
        // On an area from 0 to 1079, a dialog 1200 high has its top at -120, since -120 + 1200 - 1
        // = 1079.
        if (placed.height() <= available.height())
            QVERIFY2(placed.top() >= available.top() && placed.bottom() <= available.bottom(), qPrintable(where));
        else
            QVERIFY2(placed.bottom() == available.bottom(), qPrintable(where));
        dialog.reset();
    }

    // Switches to Japanese and back on an open dialog. Only the first check after each switch
    // retries; the others rely on the same relabelling having run by then.
    void languageSwitchRelabelsEntriesAndGroupTitles()
    {
        open();
        QCOMPARE(list()->item(0)->text(), QString("Playlist Settings"));
        // The toolkit delivers the language change to the windows from the event loop.
        QVERIFY(language->setLanguage(UiLanguage::Japanese));
        QTRY_COMPARE(dialog->windowTitle(), QString::fromUtf8("設定"));
        for (int row = 0; row < list()->count(); ++row) {
            // Each entry keeps its translation key in Qt::UserRole + 2, which lets one loop check
            // all of them. The QByteArray must stay a named variable, because trId() is given a
            // pointer into it.
            const QByteArray key = list()->item(row)->data(Qt::UserRole + 2).toString().toLatin1();
            QCOMPARE(list()->item(row)->text(), trId(key.constData()));
        }
        QCOMPARE(list()->item(0)->text(), QString::fromUtf8("プレイリストの設定"));
        // The card has its own text key: in English the entry reads "Playlist Settings" and the
        // card "Playlist".
        const auto* playlistCard = dialog->findChild<QGroupBox*>("playlistSettingsCard");
        QCOMPARE(playlistCard->title(), trId("settings.category.playlist"));
        // The group box has no name to search for, so the test takes the last one on the page.
        // Another group box added after the timer group would make this line pick the wrong one.
        const auto* timerGroup = dialog->findChild<QWidget*>("operatorMonitorSettingsPage")->findChildren<QGroupBox*>().last();
        QCOMPARE(timerGroup->title(), QString::fromUtf8("リターンタイマー"));
        QVERIFY(language->setLanguage(UiLanguage::English));
        QTRY_COMPARE(playlistCard->title(), QString("Playlist"));
    }

    // Uses a bare QDialog with the settings dialog's object name, for which the style sheet is
    // built. Each colour is read straight after the role is set, with no event processing between,
    // so the helpers have to restyle the widget themselves.
    void roleChangesShowAtOnce()
    {
        QDialog host;
        host.setObjectName("controllerSettingsDialog");
        host.setStyleSheet(kelmar::settingsStyleSheet(host.objectName()));
        auto* layout = new QVBoxLayout(&host);
        auto* label = new QLabel("status", &host);
        auto* card = new QWidget(&host);
        layout->addWidget(label);
        layout->addWidget(card);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Read before any role is set; the later comparison with #CCCCCC proves that the role
        // changed the colour and that it was not there from the start.
        const QColor plain = label->palette().color(QPalette::WindowText);
        kelmar::setSettingsRole(label, "status");
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor("#CCCCCC"));
        QVERIFY(plain != QColor("#CCCCCC"));
        kelmar::setSettingsStatus(label, "failed", true);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor("#f6a199"));
        // Without this attribute a role alone need not make a widget paint its style sheet
        // background, so the "card" role has to turn it on.
        QVERIFY(!card->testAttribute(Qt::WA_StyledBackground));
        kelmar::setSettingsRole(card, "card");
        QVERIFY(card->testAttribute(Qt::WA_StyledBackground));
    }

    // Measures the rows as the view lays them out. The first row is a plain one, so plainHeight is
    // known before the first group start is compared with it; a list that began with a group start
    // would compare with 0.
    void groupStartRowsAreTaller()
    {
        open();
        dialog->show();
        int plainHeight = 0;
        int groupStarts = 0;
        for (int row = 0; row < list()->count(); ++row) {
            const QModelIndex index = list()->model()->index(row, 0);
            const int height = list()->visualRect(index).height();
            if (!kelmar::isNavigationGroupStart(index)) {
                QVERIFY(plainHeight == 0 || plainHeight == height);
                plainHeight = height;
                continue;
            }
            ++groupStarts;
            QCOMPARE(height, plainHeight + kelmar::scaledPixels(10));
        }
        // The three are video_output, audio_output and appearance.
        QCOMPARE(groupStarts, 3);
        QStandardItemModel model;
        // A model with nothing but ids shows that the decision rests on Qt::UserRole alone and on
        // the exact text: "audio_outputs" is no prefix match and "Appearance" differs in case.
        for (const char* id : {"video_output", "audio_output", "appearance", "audio_outputs", "Appearance"}) {
            auto* item = new QStandardItem;
            item->setData(QString::fromLatin1(id), Qt::UserRole);
            model.appendRow(item);
        }
        QList<bool> starts;
        for (int row = 0; row < model.rowCount(); ++row)
            starts << kelmar::isNavigationGroupStart(model.index(row, 0));
        QCOMPARE(starts, (QList<bool>{true, true, true, false, false}));
    }

    void textSizeScalesTheApplicationFontAndThePane()
    {
        open();
        const QFont before = QApplication::font();
        auto* pane = dialog->findChild<QWidget*>("settingsNavigationPane");
        auto* list = dialog->findChild<QListWidget*>("settingsNavigationList");
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // At least the design width, and wide enough for every category name whole.
        const auto namesFit = [list] {
            // The null receiver delivers pending layout requests to all widgets, so the viewport
            // width measured next belongs to the current text size and not to the one before.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return list->sizeHintForColumn(0) <= list->viewport()->width();
        };
        QVERIFY(pane->width() >= kelmar::scaledFontPixels(190));
        QVERIFY(namesFit());
        const int smallWidth = pane->minimumWidth();
        dialog->applyScaledStyleSheet(2);
        QCOMPARE(kelmar::textSizeLevel(), 2);
        // A font sized in pixels reports a point size of -1, so the test follows whichever unit is
        // in use. Level 2 means a factor of 1.4: 10 points become 14, and 13 pixels become 18.2,
        // rounded to 18.
        if (before.pointSizeF() > 0)
            QVERIFY(qAbs(QApplication::font().pointSizeF() - before.pointSizeF() * 1.4) < 0.01);
        else
            QCOMPARE(QApplication::font().pixelSize(), kelmar::roundHalfAway(before.pixelSize() * 1.4));
        // Qt can hold a separate font for a widget class, and menus often have one from the
        // platform; it has to follow the new size as well.
        QCOMPARE(QApplication::font("QMenu"), QApplication::font());
        QVERIFY(pane->minimumWidth() >= kelmar::roundHalfAway(190 * kelmar::uiScale() * 1.4));
        QVERIFY(pane->minimumWidth() > smallWidth);
        QVERIFY(namesFit());
        const int largeWidth = pane->minimumWidth();
        // The same level again must start from the original font and not from the enlarged one: 10
        // points stay at 14 and do not become 19.6.
        dialog->applyScaledStyleSheet(2);
        QVERIFY(qAbs(QApplication::font().pointSizeF() - before.pointSizeF() * 1.4) < 0.01);
        // Level 0 has to give back the original size exactly. The application font belongs to the
        // process, so later tests depend on this step too.
        dialog->applyScaledStyleSheet(0);
        QCOMPARE(QApplication::font().pointSizeF(), before.pointSizeF());
        QVERIFY(pane->minimumWidth() >= kelmar::scaledFontPixels(190));
        QVERIFY(pane->minimumWidth() < largeWidth);
        QVERIFY(namesFit());
    }

    // After an import or a reset the pages follow the file, with no save and no signal.
    void reloadWritesNothingAndEmitsNothing()
    {
        open();
        QSettings settings(settingsFile->path(), QSettings::IniFormat);
        settings.setValue(K::OnAirToggleMode, true);
        settings.setValue(K::AllowSameItemRetake, false);
        settings.setValue(K::ShowBgmPlayerControls, true);
        settings.setValue(K::PreferAudioAlbumArt, true);
        settings.setValue(K::TimeZone, "Europe/Berlin");
        settings.setValue(K::TimeFontSize, 30);
        settings.setValue(K::SendActivityNotice, true);
        settings.setValue(K::OperatorMonitorInformation, true);
        settings.setValue(K::TextSize, 7);
        // Puts the values on disk before the bytes are read, so the later comparison detects a
        // write by the dialog and not a late one by this object.
        settings.sync();
        const QByteArray bytes = kelmar::test::fileBytes(settingsFile->path());
        // Builds the MIDI page, so the reload runs with that page present too. The spies are
        // created after this step and record nothing of it.
        list()->setCurrentRow(int(ids().indexOf("midi")));
        kelmar::test::SignalSpies spies(dialog.get());
        // A signal added to or removed from the dialog changes this number and has to be reflected
        // here.
        QCOMPARE(spies.declared(), 16);

        dialog->reloadFromSettings();
        QCOMPARE(spies.emitted(), QStringList());
        QCOMPARE(kelmar::test::fileBytes(settingsFile->path()), bytes);
        QVERIFY(dialog->onAirToggleMode());
        QVERIFY(dialog->showBgmPlayerControls());
        QVERIFY(dialog->preferAudioAlbumArt());
        QCOMPARE(kelmar::test::controlValue(dialog->findChild<QWidget*>("timeZoneCombo")), QVariant("Europe/Berlin"));
        QCOMPARE(kelmar::test::controlValue(dialog->findChild<QWidget*>("currentTimeFontSize")), QVariant(30));
        QCOMPARE(kelmar::test::controlValue(dialog->findChild<QWidget*>("activityNoticeCheckBox")), QVariant(true));
        QCOMPARE(kelmar::test::controlValue(dialog->findChild<QWidget*>("operatorMonitorInformation")), QVariant(true));
        // A stored level 7 is the largest level, applied at once.
        QCOMPARE(kelmar::test::controlValue(dialog->findChild<QWidget*>("uiTextSizeSlider")), QVariant(2));
        QCOMPARE(kelmar::textSizeLevel(), 2);
        // The reload changed the text size of the whole process; this puts it back for the tests
        // that follow.
        dialog->applyScaledStyleSheet(0);
    }

    // A slider change waits in a timer before it is saved. If a reload left that timer running,
    // the old choice would be written over the settings just read; here the slider returns to 0
    // and the key never appears in the file.
    void reloadStopsAPendingTextSizeCommit()
    {
        open();
        auto* slider = dialog->findChild<QSlider*>("uiTextSizeSlider");
        auto* commit = dialog->findChild<QTimer*>("textSizeCommitTimer");
        slider->setValue(1);
        QVERIFY(commit->isActive());
        dialog->reloadFromSettings();
        QVERIFY(!commit->isActive());
        QCOMPARE(slider->value(), 0);
        QVERIFY(!QSettings(settingsFile->path(), QSettings::IniFormat).contains(K::TextSize));
    }

    // Every page keeps each word whole and apart at the larger text sizes, in Japanese (its longer
    // lines wrap more), in each skin: the largest text at full scale, the middle one at 0.8.
    void everyPageIsLegibleAtLargerText_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("textSize");
        // Pairs of scale and text size level. Each skin gets a row for both, named by its key
        // followed by, for example, "0.8 size 1".
        const std::pair<double, int> looks[] = {{1.0, 2}, {0.8, 1}};
        for (const kelmar::ControllerSkin& skin : kelmar::controllerSkins())
            for (const auto& [scale, textSize] : looks)
                QTest::addRow("%s %.1f size %d", qPrintable(skin.key), scale, textSize)
                    << skin.key << scale << textSize;
    }
    void everyPageIsLegibleAtLargerText()
    {
        QFETCH(QString, skin);
        QFETCH(double, scale);
        QFETCH(int, textSize);
        kelmar::test::ScopedTextLook look(skin, scale, textSize);
        QVERIFY(look.applied());
        QVERIFY(language->setLanguage(UiLanguage::Japanese));
        // Restores English on each way out, including the return from a failed check. The manager
        // still exists then, because cleanup() runs later.
        const auto english = qScopeGuard([this] { language->setLanguage(UiLanguage::English); });
        open();
        dialog->applyScaledStyleSheet(textSize);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QStringList problems;
        for (int row = 0; row < list()->count(); ++row) {
            list()->setCurrentRow(row);
            // Lets a page that has just been created or shown finish its layout before it is
            // measured.
            QCoreApplication::processEvents();
            // The whole dialog is examined on each row, navigation included. The id in front tells
            // on which page a problem showed up, and all are collected so that one run reports
            // every page.
            for (const QString& problem : kelmar::test::textFitProblems(dialog.get()))
                problems << list()->item(row)->data(Qt::UserRole).toString() + QStringLiteral(": ") + problem;
        }
        problems.removeDuplicates();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

private:
    // Builds a dialog with no parent and with null for the first four arguments; the language
    // manager is the only part supplied.
    void open()
    {
        dialog = std::make_unique<ControllerSettingsDialog>(nullptr, nullptr, nullptr, nullptr, language.get());
    }
    QListWidget* list() const { return dialog->findChild<QListWidget*>("settingsNavigationList"); }
    QStackedWidget* stack() const { return dialog->findChild<QStackedWidget*>("settingsPageStack"); }
    QStringList ids() const
    {
        QStringList result;
        for (int row = 0; row < list()->count(); ++row)
            result << list()->item(row)->data(Qt::UserRole).toString();
        return result;
    }

    // Members are destroyed in reverse order, so this order of declaration also ends the dialog
    // before the manager and the manager before the file.
    std::unique_ptr<kelmar::test::ScopedSettingsFile> settingsFile;
    std::unique_ptr<UiLanguageManager> language;
    std::unique_ptr<ControllerSettingsDialog> dialog;
};

// Creates the QApplication that init() uses through qApp. The moc file has to be included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(SettingsDialogFrameTest)
#include "tst_settingsdialogframe.moc"
