// Every page of the settings dialog in Japanese in each controller skin, on a real X server,
// saved under build/screenshots/settings/ to be looked at. The dialog keeps its own look whatever
// the skin; only that is checked here.
#include "inputs/audioinputdevicemonitor.h"
#include "inputs/uvcaudiomappingstore.h"
#include "inputs/uvcdevicemonitor.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "support/generatedmedia.h"
#include "support/testdeviceprovider.h"
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QDir>
#include <QComboBox>
#include <QListWidget>
#include <QtTest>

using namespace kelmar;

class SettingsScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A stand-in ATEM add-on file, so the ATEM page is reachable and shot too.
        QVERIFY(kelmar::test::writeFile(addons.filePath("kelmar-atem-addon.so"), "stand-in"));
        qputenv("KELMAR_SWITCHER_ADDON_DIR", addons.path().toUtf8());
        kelmar::test::initTestGStreamer();
        kelmar::test::registerTestDeviceProvider();
        using kelmar::test::TestDevice;
        kelmar::test::setTestDevices({
            {"Studio Cam", "Video/Source", "props, device.api=v4l2, device.path=/dev/video1", {}, false},
            {"Studio Cam", "Video/Source", "props, device.api=v4l2, device.path=/dev/video2", {}, false},
            {"Desk Cam", "Video/Source", "props, device.api=v4l2, device.path=/dev/video3", {}, false},
            {"USB Audio Interface", "Audio/Source", "props, device.class=sound, is-default=true", "input.usb", true},
        });
    }

    void everyPageInEverySkin_data()
    {
        QTest::addColumn<QString>("skin");
        for (const kelmar::ControllerSkin& skin : kelmar::controllerSkins())
            QTest::newRow(qPrintable(skin.key)) << skin.key;
    }
    void everyPageInEverySkin()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, skin);
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::Japanese));
        kelmar::setUiScale(1.0);
        QVERIFY(kelmar::applyControllerSkin(*qApp, skin));
        QVERIFY(QDir().mkpath(kelmar::test::screenshotFolder("settings")));

        UvcDeviceMonitor cameras(nullptr, kelmar::test::kTestDeviceProviderFactory);
        AudioInputDeviceMonitor inputs(nullptr, kelmar::test::kTestDeviceProviderFactory);
        UvcAudioMappingStore mappings;
        QTRY_VERIFY(cameras.devices().size() == 3 && inputs.devices().size() == 1);
        QVERIFY(mappings.setAudioDeviceId("/dev/video3", "input.usb"));
        ControllerSettingsDialog dialog(&cameras, &inputs, &mappings, nullptr, &languages);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* list = dialog.findChild<QListWidget*>("settingsNavigationList");
        const auto shoot = [&](const QString& name) {
            QApplication::processEvents();
            const QImage image = dialog.grab().toImage();
            QVERIFY(image.save(QStringLiteral("%1/%2-%3.png").arg(kelmar::test::screenshotFolder("settings"), skin, name)));
            // Just inside the navigation pane and just below the close button: the dialog's own colours.
            QCOMPARE(image.pixelColor(2, image.height() - 3).name(), QString("#2e2e2e"));
            QCOMPARE(image.pixelColor(image.width() - 3, image.height() - 3).name(), QString("#292828"));
        };
        for (int row = 0; row < list->count(); ++row) {
            list->setCurrentRow(row);
            const QString id = list->item(row)->data(Qt::UserRole).toString();
            if (id != QLatin1String("switcher")) {
                shoot(id);
                continue;
            }
            // The Roland page for a LAN, a serial and a USB MIDI model.
            auto* model = dialog.findChild<QComboBox*>("rolandModelComboBox");
            for (const auto& [modelId, name] : {std::pair{1, "switcher-lan"}, {6, "switcher-serial"}, {0, "switcher-usb-midi"}}) {
                model->setCurrentIndex(model->findData(modelId));
                shoot(QLatin1String(name));
            }
        }
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
    }

private:
    QTemporaryDir addons;
};

KELMAR_XVFB_TEST_MAIN(SettingsScreenshotsTest)
#include "tst_settingsscreenshots.moc"
