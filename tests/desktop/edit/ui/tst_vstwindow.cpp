// The VST window and the EQ/VST buttons offscreen, with the service behind them running the
// scripted stand-in host: the list and its placeholder, Apply, the scan status, bypass, the editor
// button, the language switch, and the button's text, properties and style.
#include "audio/vstservice.h"
#include "edit/ui/vstwindow.h"
#include "panelkit/vstbutton.h"
#include "runtime/uilanguage.h"
#include "support/testenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;

namespace {

// Slot 2 is the channel whose window is named vstMASTERWindow and whose texts begin with MASTER;
// the saved plug-in test uses slot 0, the EDIT channel.
constexpr int kMaster = 2;

// A 32-character class id that the stand-in host reads as its behaviours.
QString uid(const QString& behaviour)
{
    // Padding example: "gain" becomes "gain+" and then 27 times "x", 32 characters in all.
    // leftJustified does not cut, so a behaviour of more than 31 characters would give an id that
    // is too long.
    return (behaviour + "+").leftJustified(32, 'x');
}

bool makeBundle(const QString& path, const QString& name, const QString& behaviour, bool hang = false)
{
    // Name and behaviour go into the JSON text unescaped, so a quote or backslash in either would
    // break the result file.
    const QByteArray result =
        QStringLiteral(R"([{"uid":"%1","name":"%2","vendor":"Fake"}])").arg(uid(behaviour), name).toUtf8();
    // The steps are chained with &&: the folder must exist before a file is written into it, and
    // the hang file is written only on request. Its presence keeps the scan of this bundle from
    // finishing until the file is removed.
    return QDir().mkpath(path) && test::writeFile(path + "/result.json", result)
           && (!hang || test::writeFile(path + "/hang", ""));
}

} // namespace

// The slots run in the order they are declared and share one service, one panel and one MASTER
// window. Later ones lean on what earlier ones left: the window opened by the first scan, the ten
// plug-ins found by the second, and the one applied after that. Reordering or running one alone
// changes its starting state.
class VstWindowTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::unique_ptr<test::ScopedSettingsFile> m_settings;
    std::unique_ptr<UiLanguageManager> m_languages;
    // Borrowed from VstService::instance() in initTestCase and never deleted here; cleanupTestCase
    // shuts it down.
    VstService* service = nullptr;
    QWidget m_panel;
    QPushButton* m_button = nullptr;

    // Looked up afresh on each call, so it gives null before the first successful open and needs
    // no update when the window is created.
    QDialog* window() const { return m_panel.findChild<QDialog*>("vstMASTERWindow"); }
    template <typename T>
    T* control(const char* name) const
    {
        // Null comes back both without a window and for an unknown name or a wrong type. Most
        // callers use the result unchecked, so they must run after the window has been opened.
        return window() ? window()->findChild<T*>(name) : nullptr;
    }
    QLabel* stateLabel() const
    {
        // The unnamed label below the button row.
        const QList<QLabel*> labels = window()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        // The label has no object name, so it is found by ruling out the others: named labels,
        // labels with a buddy, the plug-in caption and the one starting with "Stereo". The caption
        // is compared in the current language, and a new unnamed label in the window could be
        // picked up by mistake.
        for (QLabel* label : labels)
            if (label->objectName().isEmpty() && !label->buddy() && label->text() != trId("vst.plugin")
                && !label->text().startsWith("Stereo"))
                return label;
        return nullptr;
    }
    bool waitScanned()
    {
        // Both conditions are needed: isScanning() is also false before any scan has begun, so on
        // its own it would end the wait too early.
        return test::waitFor([&] { return service->scanStarted() && !service->isScanning(); });
    }

private slots:
    void initTestCase()
    {
        m_languages = std::make_unique<UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(UiLanguage::English));
        m_settings = std::make_unique<test::ScopedSettingsFile>();
        QDir(m_dir.path()).mkpath("empty");
        // The folder is empty and the variable is set before the service is first asked for, so
        // the first scan has nothing to find and its counts are exactly zero.
        qputenv("LV2_PATH", m_dir.filePath("empty").toUtf8());
        service = VstService::instance();
        kelmar::connectVstButtonsToService();
        m_button = new QPushButton("EQ", &m_panel);
        m_button->setObjectName("programMasterEqButton");
        // Binding ties the button to the slot; from here on updateVstButton and the service's
        // change notices treat it as the MASTER button.
        bindVstButton(m_button, kMaster);
    }
    void cleanupTestCase() { service->shutdown(); }

    void buttonsWithoutPlugins()
    {
        QPushButton unbound("EQ");
        unbound.setToolTip("own tip");
        // An unbound button must be left alone: the refresh returns 0, adds no vstMode property
        // and keeps the caller's tooltip.
        QCOMPARE(updateVstButton(&unbound), 0);
        QVERIFY(!unbound.property("vstMode").isValid());
        QCOMPARE(unbound.toolTip(), QString("own tip"));

        m_button->setToolTip("Master EQ");
        QCOMPARE(updateVstButton(m_button), 0);
        QCOMPARE(m_button->text(), QString("EQ"));
        QCOMPARE(m_button->property("vstSlot").toInt(), kMaster);
        QCOMPARE(m_button->property("vstMode").toBool(), false);
        QCOMPARE(m_button->styleSheet(), QString());
        QCOMPARE(m_button->toolTip(), QString("Master EQ")); // the panel's while plug-ins are off
        QVERIFY(!openVstWindow(m_button, kMaster));
        QVERIFY(!window());
    }

    void firstWindowScansAndShowsAnEmptyList()
    {
        QVERIFY(service->setPluginsEnabled(true));
        // Nothing calls updateVstButton here. The text changes through the connection made by
        // connectVstButtonsToService in initTestCase.
        QCOMPARE(m_button->text(), QString("VST"));
        QCOMPARE(m_button->property("vstMode").toBool(), true);
        QCOMPARE(m_button->property("vstActive").toBool(), false);
        QVERIFY(m_button->styleSheet().contains("#353939"));
        QCOMPARE(m_button->toolTip(), QString("MASTER VST3 / ") + trId("vst.inactive"));
        QCOMPARE(m_button->accessibleName(), m_button->toolTip());

        // Switching plug-ins on does not scan by itself; the first opened window does, which the
        // check a few lines down confirms.
        QVERIFY(!service->scanStarted());
        QVERIFY(openVstWindow(m_button, kMaster));
        QVERIFY(window());
        QVERIFY(window()->isVisible());
        QVERIFY(window()->windowFlags() & Qt::Window);
        QVERIFY(!window()->isModal());
        QCOMPARE(window()->parentWidget(), &m_panel);
        QVERIFY(service->scanStarted());
        QVERIFY(waitScanned());
        auto* list = control<QComboBox>("vstPluginComboBox");
        // The one entry is the "None" placeholder at index 0, so in later tests plug-in n of the
        // sorted list stands at index n + 1.
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->itemText(0), QString("None"));
        QVERIFY(!control<QPushButton>("vstApply")->isEnabled());
        QCOMPARE(control<QLabel>("vstCurrent")->text(), QString("Current VST: None"));
        QCOMPARE(control<QLabel>("vstScanStatus")->text(), QString("0 plug-ins found. 0 files could not be scanned."));
        QCOMPARE(control<QPushButton>("vstScanButton")->text(), QString("Rescan"));
        QCOMPARE(control<QPushButton>("vstOpen")->text(), QString("OPEN"));
        QVERIFY(!control<QPushButton>("vstOpen")->isEnabled());
        QCOMPARE(window()->windowTitle(), QString("MASTER \u2014 VST3"));

        // Opening again raises the same window; later windows start no scan of their own.
        QDialog* first = window();
        // Closing must only hide the dialog. If it were deleted on close, the next open would make
        // another one and the pointer comparison would fail.
        first->close();
        QVERIFY(openVstWindow(m_button, kMaster));
        QCOMPARE(window(), first);
        QVERIFY(!service->isScanning());
    }

    void scanProgressAndCancel()
    {
        const QString tree = m_dir.filePath("ten");
        for (int i = 0; i < 10; ++i)
            QVERIFY(makeBundle(tree + QStringLiteral("/p%1.lv2").arg(i), QStringLiteral("Plug %1").arg(i), "gain", i == 2));
        // The service already exists at this point, so this also shows that a rescan takes up the
        // changed search path.
        qputenv("LV2_PATH", tree.toUtf8());
        QTest::mouseClick(control<QPushButton>("vstScanButton"), Qt::LeftButton);
        QVERIFY(service->isScanning());
        QCOMPARE(control<QPushButton>("vstScanButton")->text(), QString("Cancel scan"));
        // The third bundle never finishes: two are scanned and it is the current one.
        QVERIFY(test::waitFor([&] {
            return service->scanProgress().scanned == 2 && service->scanProgress().current.endsWith("p2.lv2");
        }));
        // The shown number is the bundle being worked on: two are finished, so the status reads
        // scanned + 1 = 3 of 10.
        QCOMPARE(control<QLabel>("vstScanStatus")->text(), QString("Scanning 3 / 10: p2.lv2"));
        // Index 1 is filled while the scan is still stuck on the third bundle, so results enter
        // the list as they arrive and not only at the end.
        QCOMPARE(control<QComboBox>("vstPluginComboBox")->itemText(1), QString("Plug 0 \u2014 Fake"));
        QTest::mouseClick(control<QPushButton>("vstScanButton"), Qt::LeftButton);
        QVERIFY(!service->isScanning());
        QCOMPARE(control<QLabel>("vstScanStatus")->text(), trId("vst.scan_canceled"));
        QCOMPARE(control<QComboBox>("vstPluginComboBox")->count(), 3); // None and the two found
        // Without the hang file the third bundle can finish, and the rescan reaches "None" plus
        // ten plug-ins, 11 entries.
        QVERIFY(QFile::remove(tree + "/p2.lv2/hang"));
        QTest::mouseClick(control<QPushButton>("vstScanButton"), Qt::LeftButton);
        QVERIFY(waitScanned());
        QCOMPARE(control<QComboBox>("vstPluginComboBox")->count(), 11);
        QCOMPARE(control<QLabel>("vstScanStatus")->text(), QString("10 plug-ins found. 0 files could not be scanned."));
    }

    void applyingAndTheApplyButton()
    {
        auto* list = control<QComboBox>("vstPluginComboBox");
        auto* apply = control<QPushButton>("vstApply");
        list->setCurrentIndex(1);
        QVERIFY(apply->isEnabled());
        QTest::mouseClick(apply, Qt::LeftButton);
        // These states are checked before the wait below, while the apply is still under way: the
        // button and the list are locked and the state label ends with the applying text.
        QVERIFY(service->isApplying(kMaster));
        QCOMPARE(apply->text(), QString("Applying..."));
        QVERIFY(!apply->isEnabled());
        QVERIFY(!list->isEnabled());
        QVERIFY(stateLabel()->text().endsWith("\n" + trId("vst.applying")));
        QVERIFY(test::waitFor([&] { return service->isActive(kMaster); }));
        QCOMPARE(apply->text(), QString("Apply"));
        QVERIFY(!apply->isEnabled()); // the chosen one runs
        QCOMPARE(control<QLabel>("vstCurrent")->text(), QString("Current VST: Plug 0"));
        QVERIFY(control<QPushButton>("vstOpen")->isEnabled());
        QCOMPARE(m_button->property("vstActive").toBool(), true);
        QVERIFY(m_button->styleSheet().contains("#1b743b"));
        QCOMPARE(m_button->toolTip(), QString("MASTER VST3 / Active"));
        // Apply is enabled only while the choice differs from the running plug-in: index 2 enables
        // it, and going back to index 1, which runs, disables it again.
        list->setCurrentIndex(2);
        QVERIFY(apply->isEnabled());
        list->setCurrentIndex(1);
        QVERIFY(!apply->isEnabled());
    }

    void bypassFollowsWithoutCallingBack()
    {
        auto* bypass = control<QCheckBox>("vstBypass");
        QSignalSpy changed(service, &VstService::changed);
        service->setBypassed(kMaster, true);
        // One change gives one signal. The checkbox is ticked in answer to it, and if that tick
        // called the service again the count would rise.
        QCOMPARE(changed.count(), 1);
        QVERIFY(bypass->isChecked());
        QVERIFY(control<QPushButton>("vstOpen")->isEnabled());
        QVERIFY(stateLabel()->text().startsWith(trId("vst.bypassed")));
        QTest::mouseClick(bypass, Qt::LeftButton);
        QVERIFY(!service->isBypassed(kMaster));
        // Opening from the button clears a bypass as well.
        service->setBypassed(kMaster, true);
        QVERIFY(openVstWindow(m_button, kMaster));
        QVERIFY(!service->isBypassed(kMaster));
    }

    void languageChangeKeepsAnUnappliedChoice()
    {
        auto* list = control<QComboBox>("vstPluginComboBox");
        // Index 4 is "Plug 3" while "Plug 0" is the running one, so the choice is pending and must
        // survive the refill of the list in the new language.
        list->setCurrentIndex(4);
        const QString chosen = list->currentText();
        QVERIFY(m_languages->setLanguage(UiLanguage::Japanese));
        // QTRY_COMPARE polls while events run, so the check holds whether the list is refilled at
        // once or from a later event.
        QTRY_COMPARE(list->itemText(0), trId("vst.none"));
        QCOMPARE(list->currentText(), chosen);
        QCOMPARE(control<QPushButton>("vstApply")->text(), trId("vst.apply"));
        QCOMPARE(m_button->text(), QString("VST"));
        QVERIFY(m_languages->setLanguage(UiLanguage::English));
        QTRY_COMPARE(list->itemText(0), QString("None"));
        QCOMPARE(list->currentText(), chosen);
    }

    void aSavedPluginTheScanLacksStaysListed()
    {
        // A channel whose saved plug-in the catalogue does not hold, on a fresh window.
        const QString gone = m_dir.filePath("ten/gone.lv2");
        // Each temporary QSettings writes its value to the file when it is destroyed at the end of
        // its statement, so both values are there before reloadSettings reads them.
        QSettings(m_settings->path(), QSettings::IniFormat).setValue("audio/vst/edit/path", gone);
        QSettings(m_settings->path(), QSettings::IniFormat).setValue("audio/vst/edit/uid", uid("gain"));
        service->reloadSettings();
        QWidget panel;
        auto* button = new QPushButton(&panel);
        bindVstButton(button, 0);
        QVERIFY(openVstWindow(button, 0));
        auto* edit = panel.findChild<QDialog*>("vstEDITWindow");
        QVERIFY(edit);
        auto* list = edit->findChild<QComboBox*>("vstPluginComboBox");
        // The entries are "None", the ten scanned plug-ins and the saved one appended at the end,
        // 12 in all, which puts the saved one at index 11.
        QCOMPARE(list->count(), 12);
        QCOMPARE(list->currentIndex(), 11);
        QCOMPARE(list->currentText(), gone + " / " + uid("gain"));
        // The two texts differ in form: the list entry carries the full path, the current line
        // only the bundle's file name.
        QCOMPARE(edit->findChild<QLabel*>("vstCurrent")->text(), "Current VST: gone.lv2 / " + uid("gain"));
        // Opening started the saved plug-in: outside any bundle that exists, it is refused.
        QVERIFY(test::waitFor([&] { return !service->applyError(0).isEmpty(); }));
        QVERIFY(edit->findChild<QPushButton*>("vstApply")->isEnabled());

        // Deleted with its parent; the next open makes a new one.
        delete edit;
        QVERIFY(openVstWindow(button, 0));
        QVERIFY(panel.findChild<QDialog*>("vstEDITWindow"));
    }

    void switchingPluginsOffHidesTheWindow()
    {
        // The window is opened first so that the hiding can be seen. It is hidden, not destroyed,
        // as window() is still used after the switch.
        QVERIFY(openVstWindow(m_button, kMaster));
        QVERIFY(service->setPluginsEnabled(false));
        QVERIFY(!window()->isVisible());
        QCOMPARE(m_button->text(), QString("EQ"));
        QCOMPARE(m_button->styleSheet(), QString());
        QVERIFY(!openVstWindow(m_button, kMaster));
    }

    void hardwareSkinStylesThroughProperties()
    {
        // The flag is a property of the application, so it outlives this test unless it is
        // cleared, as done near the end. It is set before plug-ins are enabled so that the refresh
        // already runs under it.
        qApp->setProperty("controllerSkinUsesHardwareEffects", true);
        QVERIFY(service->setPluginsEnabled(true));
        QCOMPARE(m_button->styleSheet(), QString());
        QCOMPARE(m_button->property("vstMode").toBool(), true);
        // A refresh that changes nothing sets no sheet (no style change reaches the button).
        struct StyleChanges : QObject {
            int count = 0;
            bool eventFilter(QObject*, QEvent* e) override
            {
                // The comparison adds 0 or 1. Returning false lets the event through, so watching
                // does not change how the button behaves.
                count += e->type() == QEvent::StyleChange;
                return false;
            }
        } changes;
        m_button->installEventFilter(&changes);
        QCOMPARE(updateVstButton(m_button), 1);
        QCOMPARE(changes.count, 0);
        m_button->removeEventFilter(&changes);
        // The skin's selectors apply again whenever a property changes (the button is re-polished).
        m_panel.setStyleSheet("QPushButton[vstMode=\"true\"] { color: rgb(255, 0, 0); } "
                              "QPushButton[vstMode=\"false\"] { color: rgb(0, 128, 0); }");
        updateVstButton(m_button);
        QCOMPARE(m_button->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
        QVERIFY(service->setPluginsEnabled(false));
        // Qt does not evaluate property selectors again when a dynamic property changes. Green
        // appears here only because the refresh re-polishes the button after setting vstMode to
        // false.
        QCOMPARE(m_button->palette().color(QPalette::ButtonText), QColor(0, 128, 0));
        QVERIFY(service->setPluginsEnabled(true));
        QCOMPARE(m_button->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
        m_panel.setStyleSheet(QString());
        qApp->setProperty("controllerSkinUsesHardwareEffects", false);
        QCOMPARE(updateVstButton(m_button), 1);
        QVERIFY(!m_button->styleSheet().isEmpty());
    }
};

// QTEST_MAIN builds the QApplication before the test object, which the QWidget member needs, since
// a widget cannot be constructed without one.
QTEST_MAIN(VstWindowTest)
#include "tst_vstwindow.moc"
