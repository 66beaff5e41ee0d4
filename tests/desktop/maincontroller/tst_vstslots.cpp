// The composed window beside a plug-in host: with plug-ins on, the EDIT, item and master EQ buttons
// are the EDIT, ITEM and MASTER VST buttons, and the master one opens its window, from which a
// plug-in is applied and shows as running on the button.
#include "composedwindow.h"

#include "audio/vstservice.h"
#include "support/testenv.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using kelmar::test::ComposedWindow;

// Takes one composed window from a temporary LV2 folder to an active plug-in, in a single test
// whose steps build on each other. LV2_PATH points at the folder before the window exists,
// enabling plug-ins turns the buttons over, a click opens the master slot's dialog, and the scan
// has to end before the dialog's list is read. The service is reached through a static instance(),
// so the test shuts it down itself.
class VstSlotsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { kelmar::test::prepareMainControllerSuite(); }

    void eqButtonsBecomeTheThreeVstButtons()
    {
        QVERIFY(kelmar::VstService::hostAvailable());
        // Declared before the window, so it is destroyed after it.
        kelmar::test::ScopedSettingsFile settings;
        QTemporaryDir plugins;
        const QByteArray result = R"([{"uid":"gain+xxxxxxxxxxxxxxxxxxxxxxxxxxx","name":"Half","vendor":"Fake"}])";
        QVERIFY(kelmar::test::writeFile(plugins.filePath("half.lv2/result.json"), result));
        qputenv("LV2_PATH", plugins.path().toUtf8());
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        ComposedWindow composed(&languages);
        kelmar::VstService* service = kelmar::VstService::instance();
        QVERIFY(service->setPluginsEnabled(true));

        // The slot number ties a button to the service: the master button's 2 is the slot that
        // isActive(2) asks about below.
        const struct {
            const char* button;
            int slot;
        } buttons[] = {{"editNominalEqButton", 0}, {"programItemEqButton", 1}, {"programMasterEqButton", 2}};
        for (const auto& b : buttons) {
            auto* button = composed.controllerWindow->findChild<QPushButton*>(b.button);
            QVERIFY2(button, b.button);
            QCOMPARE(button->property("vstSlot").toInt(), b.slot);
            QCOMPARE(button->text(), QString("VST"));
            QCOMPARE(button->property("vstMode").toBool(), true);
        }

        auto* master = composed.controllerWindow->findChild<QPushButton*>("programMasterEqButton");
        QVERIFY(master->isEnabled());
        master->click();
        auto* window = composed.controllerWindow->findChild<QDialog*>("vstMASTERWindow");
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(!composed.controllerWindow->findChild<QWidget*>("programMasterEqWindow")); // the plug-in's, not the EQ
        // Both conditions are needed: "not scanning" is also true before the scan has begun.
        QVERIFY(kelmar::test::waitFor([&] { return service->scanStarted() && !service->isScanning(); }));
        auto* list = window->findChild<QComboBox*>("vstPluginComboBox");
        // One described plug-in makes two entries; the one at index 1 is applied to the slot.
        QCOMPARE(list->count(), 2);
        list->setCurrentIndex(1);
        QTest::mouseClick(window->findChild<QPushButton*>("vstApply"), Qt::LeftButton);
        QVERIFY(kelmar::test::waitFor([&] { return service->isActive(2); }));
        QCOMPARE(master->property("vstActive").toBool(), true);
        QCOMPARE(master->toolTip(), QString("MASTER VST3 / Active"));
        service->shutdown();
    }
};

QTEST_MAIN(VstSlotsTest)
#include "tst_vstslots.moc"
