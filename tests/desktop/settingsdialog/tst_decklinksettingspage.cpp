// The DeckLink page over a stand-in runtime: lists built from the reported channels, saved values
// the hardware lacks kept and written back, the poll leaving unchanged lists alone, the state lines.
#include "desktop/settingsdialog/settingsdialogfixture.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "settingsdialog/decklinksettingspage.h"
#include "support/testenv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QtTest>

using namespace kelmar;

using kelmar::DeckLinkPageChannel;
using kelmar::DeckLinkPageSettings;
using kelmar::DeckLinkPageStatus;
using kelmar::trId;

namespace {
// These strings serve both as channel ids in the reported status and as the values expected in the
// stored settings.
const QString kOut1 = QStringLiteral("decklink://1/0/0/0");
const QString kOut2 = QStringLiteral("decklink://1/1/0/0");
const QString kIn1 = QStringLiteral("decklink://1/2/1/0");
const QString kIn2 = QStringLiteral("decklink://2/0/1/0");

// Mode number 10 appears in both inputs under different labels, and in Out 1 as well, so the tests
// can tell how duplicates are merged and which label wins.
DeckLinkPageStatus twoOutputsTwoInputs()
{
    DeckLinkPageStatus status;
    status.channels = {DeckLinkPageChannel{kOut1, "Out 1", false, {{10, "1080i50"}, {11, "1080p25"}}},
                       DeckLinkPageChannel{kOut2, "Out 2", false, {{12, "720p50"}}},
                       DeckLinkPageChannel{kIn1, "In 1", true, {{10, "1080i50 (first)"}, {13, "576i50"}}},
                       DeckLinkPageChannel{kIn2, "In 2", true, {{10, "1080i50 (second)"}, {14, "2160p25"}}}};
    return status;
}

// Includes the prompt or automatic entry at index 0, so real entries start at index 1.
QStringList itemTexts(QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}
} // namespace

// The page sees its surroundings only through three functions that read, write and report status,
// and makePage() binds them to the members stored, status, writeWorks and writes. A case changes
// those members, then either builds a new page with makePage() or calls refreshChannels() to act
// as the poll, and compares the combo boxes, the state label and the stored record. Changing a
// member alone does not update a page that already exists.
class DeckLinkSettingsPageTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every data row too. The members are reset before makePage(), since the page
    // takes its first values from them.
    void init()
    {
        stored = {};
        status = twoOutputsTwoInputs();
        writeWorks = true;
        writes = 0;
        makePage();
    }
    void cleanup() { page.reset(); }

    void listsFollowTheRuntime()
    {
        // Only the two outputs are offered; In 1 and In 2 are left out of this list.
        QCOMPARE(itemTexts(combo("deckLinkOutputChannel")),
                 (QStringList{trId("decklink.select_channel"), "Out 1", "Out 2"}));
        // The input formats of all inputs are merged by mode number: 10 comes from In 1 and again
        // from In 2 but is listed once with the first label, followed by 13 and 14.
        QCOMPARE(itemTexts(combo("deckLinkInputMode")),
                 (QStringList{trId("decklink.auto_mode"), "1080i50 (first)", "576i50", "2160p25"}));
        // Another channel refills its formats.
        choose("deckLinkOutputChannel", 2);
        // Index 2 is Out 2, whose only format is 720p50.
        QCOMPARE(itemTexts(combo("deckLinkOutputMode")), (QStringList{trId("decklink.select_format"), "720p50"}));
        QCOMPARE(stored.outputChannel, kOut2);
        choose("deckLinkOutputMode", 1);
        // The stored value is the mode number 12, not the list index 1.
        QCOMPARE(stored.outputMode, 12u);
        // Going back to the prompt empties the stored channel but keeps mode 12.
        choose("deckLinkOutputChannel", 0);
        QCOMPARE(stored.outputChannel, QString());
        QCOMPARE(stored.outputMode, 12u);
    }

    void noHardware()
    {
        status = {};
        // State 3 together with an empty channel list gives the text for no devices.
        status.state = 3;
        makePage();
        QCOMPARE(itemTexts(combo("deckLinkOutputChannel")), QStringList{trId("decklink.select_channel")});
        QCOMPARE(itemTexts(combo("deckLinkInputMode")), QStringList{trId("decklink.auto_mode")});
        QCOMPARE(state()->text(), trId("decklink.no_devices"));
        // isVisible() is true only once the page itself is shown.
        page->show();
        QVERIFY(page->findChild<QLabel*>("deckLinkNoDevices")->isVisible());
    }

    void savedSelectionTheHardwareLacks()
    {
        stored.outputChannel = "decklink://9/0/0/0";
        // No reported channel has this id and no reported format is numbered 77 or 99, so each of
        // the three boxes needs an extra entry for its saved value.
        stored.outputMode = 77;
        stored.inputMode = 99;
        makePage();
        QCOMPARE(combo("deckLinkOutputChannel")->currentText(), trId("decklink.saved_unavailable"));
        QCOMPARE(combo("deckLinkOutputMode")->currentText(), trId("decklink.saved_unavailable"));
        QCOMPARE(combo("deckLinkInputMode")->currentText(), trId("decklink.saved_unavailable"));
        // An unrelated switch writes the whole record, so values the hardware lacks must pass
        // through it unchanged.
        page->findChild<QCheckBox*>("deckLinkOutputEnabled")->setChecked(true);
        // Two pages have been built by now, so a count of 1 also shows that building a page writes
        // nothing.
        QCOMPARE(writes, 1);
        QCOMPARE(stored.outputChannel, QStringLiteral("decklink://9/0/0/0"));
        QCOMPARE(stored.outputMode, 77u);
        QCOMPARE(stored.inputMode, 99u);

        // Once the channel returns, the next poll selects the real entry.
        status.channels.append(DeckLinkPageChannel{"decklink://9/0/0/0", "Back", false, {{77, "1080p50"}}});
        page->refreshChannels();
        QCOMPARE(combo("deckLinkOutputChannel")->currentText(), QStringLiteral("Back"));
        QCOMPARE(combo("deckLinkOutputMode")->currentText(), QStringLiteral("1080p50"));
    }

    void unchangedSignatureLeavesTheListsAlone()
    {
        QComboBox* channels = combo("deckLinkFillChannel");
        // No refill would produce this item, so it survives exactly as long as the list is not
        // rebuilt.
        channels->addItem("marker");
        page->refreshChannels();
        QCOMPARE(channels->itemText(channels->count() - 1), QStringLiteral("marker"));
        // The channel ids and names stay the same; one added format is enough to change the
        // signature and refill the list.
        status.channels[1].modes.append({15, "720p60"});
        page->refreshChannels();
        QVERIFY(!itemTexts(channels).contains("marker"));
    }

    void stateLines_data()
    {
        QTest::addColumn<bool>("output");
        QTest::addColumn<bool>("fillKey");
        QTest::addColumn<bool>("synchronized");
        QTest::addColumn<QString>("pairDetail");
        QTest::addColumn<QString>("expected");
        const QString pair = "Composite: " + trId("decklink.output_running") + "\nFill: " + trId("decklink.output_running")
            + "\nKey: " + trId("decklink.output_running");
        // Fill, key and synchronization are all on here, yet without the output none of their
        // lines may appear.
        QTest::newRow("output off") << false << true << true << "" << "detail\nerror";
        QTest::newRow("composite starting") << true << false << false << ""
                                            << "detail\nerror\nComposite: " + trId("decklink.output_starting");
        QTest::newRow("synchronized") << true << true << true << ""
                                      << "detail\nerror\n" + pair + "\n" + trId("decklink.pair_synchronized");
        QTest::newRow("independent") << true << true << false << "no reference"
                                     << "detail\nerror\n" + pair + "\n" + trId("decklink.pair_unsynchronized")
                + " no reference";
        // Differs from the independent row only in its empty pair detail: with no synchronization
        // and no detail, the pair line is left out altogether.
        QTest::newRow("no pair line") << true << true << false << "" << "detail\nerror\n" + pair;
    }
    void stateLines()
    {
        QFETCH(bool, output);
        QFETCH(bool, fillKey);
        QFETCH(bool, synchronized);
        QFETCH(QString, pairDetail);
        QFETCH(QString, expected);
        status.detail = "detail";
        status.error = "error";
        // The composite output borrows the fillKey column: false makes it report starting in the
        // second row, where fill and key are off. The other two outputs always run, so their lines
        // depend on the stored switches alone.
        status.outputs[0].running = fillKey;
        status.outputs[1].running = true;
        status.outputs[2].running = true;
        status.pairSynchronized = synchronized;
        status.pairDetail = pairDetail;
        stored.outputEnabled = output;
        stored.fillEnabled = fillKey;
        stored.keyEnabled = fillKey;
        // init() built its page before these values were set, so a new one is needed.
        makePage();
        QCOMPARE(state()->text(), expected);
    }

    void readyWithoutLines()
    {
        QCOMPARE(state()->text(), trId("decklink.ready"));
        // A text on an output takes the place of the running or starting wording after its name.
        status.outputs[0].text = "Channel in use";
        stored.outputEnabled = true;
        makePage();
        QCOMPARE(state()->text(), QStringLiteral("Composite: Channel in use"));
    }

    void enabledStatesKeepValues()
    {
        stored.outputEnabled = true;
        stored.fillEnabled = true;
        stored.fillChannel = kOut2;
        makePage();
        QVERIFY(combo("deckLinkFillChannel")->isEnabled());
        QVERIFY(combo("deckLinkFillFormat")->isEnabled());
        // Switching the output off disables the fill and key controls that depend on it, while the
        // input format stays usable and the saved fill channel is kept.
        page->findChild<QCheckBox*>("deckLinkOutputEnabled")->setChecked(false);
        QVERIFY(!combo("deckLinkFillChannel")->isEnabled());
        QVERIFY(!page->findChild<QCheckBox*>("deckLinkKeyEnabled")->isEnabled());
        QVERIFY(combo("deckLinkInputMode")->isEnabled());
        QCOMPARE(stored.fillChannel, kOut2);
        QVERIFY(!stored.outputEnabled);
    }

    void failedWriteReportsAndShowsTheFileAgain()
    {
        writeWorks = false;
        page->findChild<QCheckBox*>("deckLinkOutputEnabled")->setChecked(true);
        QCOMPARE(writes, 1);
        // The page reads the stored record again after the refused write, so the box goes back to
        // the unchanged value.
        QVERIFY(!page->findChild<QCheckBox*>("deckLinkOutputEnabled")->isChecked());
        QVERIFY(state()->text().startsWith(trId("settings.manage.failed")));
        QVERIFY(state()->property("error").toBool());
        writeWorks = true;
        // This emits a change only because the box was set back; setChecked(true) on a checked box
        // does nothing. The write that succeeds also removes the failure text.
        page->findChild<QCheckBox*>("deckLinkOutputEnabled")->setChecked(true);
        QVERIFY(stored.outputEnabled);
        QVERIFY(!state()->text().contains(trId("settings.manage.failed")));
    }

    void settingsFileRecordAndTheDialogEntry()
    {
        // Must exist before the runtime is used, so that reads and writes go to this temporary
        // file.
        const kelmar::test::ScopedSettingsFile file;
        const kelmar::DeckLinkPageRuntime runtime = kelmar::settingsFileDeckLinkRuntime();
        DeckLinkPageSettings written;
        written.outputEnabled = true;
        written.keyChannel = kOut2;
        written.keyMode = 12;
        written.fillPremultiplied = true;
        written.inputMode = 13;
        QVERIFY(runtime.write(written));
        // The premultiplied flag is stored as a word under the fill format key, not as a boolean.
        QCOMPARE(kelmar::test::storedSetting(file.path(), "deckLink/fillFormat"), QStringLiteral("premultiplied"));
        const DeckLinkPageSettings read = runtime.read();
        QVERIFY(read.outputEnabled && read.inputEnabled && read.fillPremultiplied);
        QCOMPARE(read.keyChannel, kOut2);
        QCOMPARE(read.keyMode, 12u);
        QCOMPARE(read.inputMode, 13u);
        {
            // The block limits how long the settings stay unwritable; the dialog below needs them
            // readable again.
            const kelmar::test::UnwritableSettings unwritable(file.path());
            QVERIFY(!runtime.write(written));
            // The refused values are taken back: no later reader of that file sees them.
            QCOMPARE(runtime.read().keyMode, 0u);
            // An earlier write of the same record succeeded with mode 12 and the output on, but
            // while the file is unwritable the read gives 0 and off.
            QVERIFY(!runtime.read().outputEnabled);
        }

        // With the add-on file present the dialog lists the page and reloads it quietly.
        QTemporaryDir folder;
        const QString addon = folder.filePath("kelmar-decklink-addon.so");
        QVERIFY(kelmar::test::writeFile(addon, "stand-in"));
        qputenv("KELMAR_DECKLINK_ADDON_FILE", addon.toLocal8Bit());
        ControllerSettingsDialog dialog(nullptr, nullptr, nullptr, nullptr, nullptr);
        // The variable is needed only while the dialog is being built, and leaving it set would
        // affect later dialogs.
        qunsetenv("KELMAR_DECKLINK_ADDON_FILE");
        auto* list = dialog.findChild<QListWidget*>("settingsNavigationList");
        // The count and row 3 are fixed numbers that include the DeckLink entry, so adding or
        // moving a settings page means adjusting them.
        QCOMPARE(list->count(), 19);
        QCOMPARE(list->item(3)->text(), trId("decklink.title"));
        list->setCurrentRow(3);
        QCOMPARE(dialog.findChild<QStackedWidget*>()->currentWidget()->objectName(), QStringLiteral("deckLinkSettingsPage"));
        // Attached after the row is selected, so that only signals from the reload are recorded.
        kelmar::test::SignalSpies spies(&dialog);
        dialog.reloadFromSettings();
        QCOMPARE(spies.emitted(), QStringList());
        // The file still holds input mode 13 from the first write, and no reported format matches
        // it here.
        QCOMPARE(dialog.findChild<QComboBox*>("deckLinkInputMode")->currentText(), trId("decklink.saved_unavailable"));
    }

private:
    // The functions capture this, so a later change to a member is seen at the page's next read or
    // poll. Calling it again replaces the previous page but does not reset the write count.
    void makePage()
    {
        kelmar::DeckLinkPageRuntime runtime;
        runtime.read = [this] { return stored; };
        runtime.write = [this](const DeckLinkPageSettings& settings) {
            // Counts attempts, refused ones included.
            ++writes;
            if (writeWorks)
                stored = settings;
            return writeWorks;
        };
        runtime.status = [this] { return status; };
        // Neither path exists, so no probe program can run during these tests.
        page = std::make_unique<kelmar::DeckLinkSettingsPage>(runtime, QStringLiteral("/nonexistent/addon.so"),
                                                              nullptr, QStringLiteral("/nonexistent/probe"));
    }
    QComboBox* combo(const char* name) { return page->findChild<QComboBox*>(name); }
    QLabel* state() { return page->findChild<QLabel*>("deckLinkState"); }
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
    // the signal is emitted by hand to imitate one.
    void choose(const char* name, int index)
    {
        combo(name)->setCurrentIndex(index);
        emit combo(name)->activated(index);
    }

    DeckLinkPageSettings stored;
    DeckLinkPageStatus status;
    bool writeWorks = true;
    int writes = 0;
    // Declared last and so destroyed first, while the members its functions refer to still exist.
    std::unique_ptr<kelmar::DeckLinkSettingsPage> page;
};

QTEST_MAIN(DeckLinkSettingsPageTest)
#include "tst_decklinksettingspage.moc"
