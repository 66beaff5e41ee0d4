// The network video page over a stand-in runtime: what each control stores, the state text, the
// enabled states, and a write that fails.
#include "runtime/uilanguage.h"
#include "settingsdialog/networkvideosettingspage.h"
#include "support/testenv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

using kelmar::NetworkVideoPageSettings;
using kelmar::NetworkVideoPageStatus;
using kelmar::trId;

// Drives the page through a runtime of three lambdas that work on the fixture's own members: a
// test sets `stored` and `status`, acts on controls found by object name, and compares what
// reached `stored` or the state label. Qt Test runs init() and cleanup() around each test function
// and data row, so every run gets a new page. A test that changes `stored` afterwards calls load()
// to bring the controls into line.
class NetworkVideoSettingsPageTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // One fixture object serves all tests and rows, so whatever is not reset here would carry
        // over into the next one.
        stored = {};
        status = {};
        writeWorks = true;
        writes = 0;
        kelmar::NetworkVideoPageRuntime runtime;
        runtime.read = [this] { return stored; };
        runtime.write = [this](const NetworkVideoPageSettings& settings) {
            // Counted before the outcome is decided, so a refused write counts as well.
            ++writes;
            // A refused write leaves `stored` as it was, so the page gets the old values when it
            // reads again.
            if (writeWorks)
                stored = settings;
            return writeWorks;
        };
        runtime.status = [this] { return status; };
        page = std::make_unique<kelmar::NetworkVideoSettingsPage>(runtime, QStringLiteral("/nonexistent/addon.so"),
                                                                  nullptr, QStringLiteral("/nonexistent/probe"));
    }
    void cleanup() { page.reset(); }

    void stateText_data()
    {
        QTest::addColumn<bool>("output");
        QTest::addColumn<bool>("input");
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<QString>("expected");
        const QString disabled = trId("network_video.output_disabled");
        const QString found = kelmar::fillPlaceholders(trId("network_video.sources_found"), {"2"});
        QTest::newRow("output off") << false << false << QList<int>{0} << disabled;
        // The sources line depends on the input setting alone: `status.sources` is 2 in every row,
        // but only rows with input on expect the line.
        QTest::newRow("output off, input on") << false << true << QList<int>{0} << disabled + "\n" + found;
        QTest::newRow("no kind") << true << false << QList<int>{} << trId("network_video.no_outputs");
        QTest::newRow("composite running, key error")
            << true << false << QList<int>{0, 2}
            << "Composite: " + trId("network_video.output_running") + " \u2014 HOST (KELMAR)\nKey: "
                   + trId("network_video.output_error") + " no route";
        // Slot 1 is neither running nor in error, which reads as starting. The runtime's own error
        // comes last, after the sources line.
        QTest::newRow("fill starting, runtime error")
            << true << true << QList<int>{1}
            << "Fill: " + trId("network_video.output_starting") + "\n" + found + "\nruntime failed";
    }
    void stateText()
    {
        QFETCH(bool, output);
        QFETCH(bool, input);
        QFETCH(QList<int>, kinds);
        QFETCH(QString, expected);
        status.outputSlots[0] = {true, {}, "HOST (KELMAR)"};
        status.outputSlots[1] = {false, {}, {}};
        // Like slot 0 this one is marked true, but it also carries an error text, and the expected
        // line shows that the error wins.
        status.outputSlots[2] = {true, "no route", {}};
        status.sources = 2;
        if (kinds.contains(1))
            status.error = "runtime failed";
        stored.outputEnabled = output;
        stored.inputEnabled = input;
        // Kinds 0 to 3 are composite, fill, key and alpha. Each flag is set outright because
        // composite is on by default.
        stored.compositeEnabled = kinds.contains(0);
        stored.fillEnabled = kinds.contains(1);
        stored.keyEnabled = kinds.contains(2);
        stored.alphaEnabled = kinds.contains(3);
        page->load();
        page->refreshState();
        QCOMPARE(state()->text(), expected);
        // Loading changes the controls from code, which must not be taken for an operator's change
        // and written back.
        QCOMPARE(writes, 0);
    }

    void controlsAreWrittenAsTheyStand()
    {
        find<QCheckBox>("networkVideoOutputEnabled")->setChecked(true);
        find<QCheckBox>("networkVideoFillEnabled")->setChecked(true);
        find<QComboBox>("networkVideoFillFormat")->setCurrentIndex(1);
        find<QLineEdit>("networkVideoOutputName")->setText("  Studio A ");
        // setText() does not emit editingFinished, so the signal that ends an edit is sent by
        // hand.
        emit find<QLineEdit>("networkVideoOutputName")->editingFinished();
        find<QCheckBox>("networkVideoInputEnabled")->setChecked(true);
        QVERIFY(stored.outputEnabled && stored.fillEnabled && stored.fillPremultiplied && stored.inputEnabled);
        // Nothing here touched composite, so its default has to survive the writes made for the
        // other controls.
        QVERIFY(stored.compositeEnabled && !stored.keyEnabled && !stored.alphaEnabled);
        QCOMPARE(stored.outputName, QStringLiteral("  Studio A "));
        QCOMPARE(find<QLineEdit>("networkVideoOutputName")->maxLength(), 200);
    }

    void enabledStatesAndDetails()
    {
        auto* output = find<QCheckBox>("networkVideoOutputEnabled");
        auto* fill = find<QCheckBox>("networkVideoFillEnabled");
        auto* combo = find<QComboBox>("networkVideoFillFormat");
        QVERIFY(!fill->isEnabled());
        page->show();
        // Output is still off, so a ticked Fill must not be enough to enable the format combo.
        fill->setEnabled(true);
        fill->setChecked(true);
        QVERIFY(!combo->isEnabled());
        // isVisible() is true only once the parents are shown, hence the show() above.
        QVERIFY(helpLabel()->isVisible());
        output->setChecked(true);
        QVERIFY(combo->isEnabled());
        QVERIFY(find<QCheckBox>("networkVideoAlphaEnabled")->isEnabled());

        auto* details = find<QToolButton>("networkVideoDetails");
        // Enabled and visible are separate: the combo can be used by now but stays hidden until
        // the details are opened.
        QVERIFY(!combo->isVisible());
        details->setChecked(true);
        QCOMPARE(details->arrowType(), Qt::DownArrow);
        QVERIFY(combo->isVisible());
        details->setChecked(false);
        QCOMPARE(details->arrowType(), Qt::RightArrow);
    }

    void failedWriteReportsAndShowsTheFileAgain()
    {
        stored.outputEnabled = false;
        page->load();
        writeWorks = false;
        find<QCheckBox>("networkVideoOutputEnabled")->setChecked(true);
        // Exactly one write: putting the check box back after the refusal must not start a second
        // one.
        QCOMPARE(writes, 1);
        QVERIFY(!find<QCheckBox>("networkVideoOutputEnabled")->isChecked());
        // The message goes in front of the usual state text, which stays below it.
        QVERIFY(state()->text().startsWith(trId("settings.manage.failed") + "\n"));
        QVERIFY(state()->property("error").toBool());
        writeWorks = true;
        find<QCheckBox>("networkVideoOutputEnabled")->setChecked(true);
        QVERIFY(stored.outputEnabled);
        QVERIFY(!state()->text().contains(trId("settings.manage.failed")));
    }

private:
    template <typename T>
    T* find(const char* name)
    {
        return page->findChild<T*>(name);
    }
    QLabel* state() { return find<QLabel>("networkVideoState"); }
    QLabel* helpLabel()
    {
        // The label is recognised by its translated text, so the lookup depends on the language in
        // use.
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->text() == trId("network_video.alpha_help"))
                return label;
        return nullptr;
    }

    NetworkVideoPageSettings stored;
    NetworkVideoPageStatus status;
    bool writeWorks = true;
    int writes = 0;
    std::unique_ptr<kelmar::NetworkVideoSettingsPage> page;
};

QTEST_MAIN(NetworkVideoSettingsPageTest)
#include "tst_networkvideosettingspage.moc"
