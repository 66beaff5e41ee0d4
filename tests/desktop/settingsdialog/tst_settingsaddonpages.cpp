// The settings dialog with all three add-on files present: 21 entries, the NDI page over the real
// NDI runtime with the loopback add-on beside this program, and a reload that stays quiet. Add-on
// presence is decided once per process, so this program lives beside the loopback add-on.
#include "desktop/settingsdialog/settingsdialogfixture.h"
#include "inputs/network-video/networkvideoaddon.h"
#include "inputs/network-video/networkvideoruntime.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/controllersettingsdialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

using namespace kelmar;

using kelmar::test::waitFor;
using kelmar::trId;

class SettingsAddonPagesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("HOME", home.path().toUtf8());
        QVERIFY(kelmar::test::useStandInAtemAndDeckLinkAddons(addons.path()));
        qputenv("KELMAR_FAKE_NDI_HOST", "DESK");
        QVERIFY(isNetworkVideoAddonInstalled());
    }
    void init() { settingsFile = std::make_unique<kelmar::test::ScopedSettingsFile>(); }
    void cleanup()
    {
        dialog.reset();
        if (runtime) {
            runtime->stop();
            QVERIFY(waitFor([&] { return runtime->isFinished(); }, 10000));
            runtime.reset();
        }
        qunsetenv("KELMAR_FAKE_NDI_SOURCES");
        settingsFile.reset();
    }

    void everyEntryShowsItsPage_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("content");
        QTest::newRow("network_video") << "network_video" << "networkVideoSettingsPage";
        QTest::newRow("decklink") << "decklink" << "deckLinkSettingsPage";
        QTest::newRow("virtual_camera") << "virtual_camera" << "virtualCameraEnabled";
        QTest::newRow("atem") << "atem" << "atemSettingsScroll";
        QTest::newRow("switcher") << "switcher" << "switcherSettingsCard";
        QTest::newRow("playlist") << "playlist" << "playlistSettingsCard";
        QTest::newRow("addons") << "addons" << "addonManagementPage";
        QTest::newRow("updates_notices") << "updates_notices" << "activityNoticeCheckBox";
    }
    void everyEntryShowsItsPage()
    {
        QFETCH(QString, id);
        QFETCH(QString, content);
        open();
        QCOMPARE(ids(), (QStringList{"playlist", "on_air", "video_output", "network_video", "decklink",
                                     "virtual_camera", "atem", "switcher", "operator_monitor", "audio_output",
                                     "uvc_audio", "bgm_player", "appearance", "time_language", "shortcuts", "midi",
                                     "test_pattern", "file_management", "addons", "save_reset", "updates_notices"}));
        list()->setCurrentRow(int(ids().indexOf(id)));
        QWidget* page = stack()->currentWidget();
        QVERIFY2(page->objectName() == content || page->findChild<QObject*>(content), qPrintable(page->objectName()));
        QCOMPARE(list()->currentItem()->data(Qt::UserRole + 1).toInt(), stack()->currentIndex());
    }

    // The state line follows the runtime with the loopback add-on; the operator's change is written and
    // applied; a reload after the file changed behind the page shows the file and saves nothing.
    void networkVideoPageOverTheRuntime()
    {
        QSettings file(settingsFile->path(), QSettings::IniFormat);
        file.setValue("networkVideo/outputEnabled", true);
        file.setValue("networkVideo/inputEnabled", true);
        file.setValue("networkVideo/outputName", "Studio");
        file.setValue("networkVideo/keyEnabled", true);
        file.sync();
        qputenv("KELMAR_FAKE_NDI_SOURCES", "Cam A|Cam B");
        runtime = std::make_unique<kelmar::NetworkVideoRuntime>();
        open();
        kelmar::test::SignalSpies spies(dialog.get());
        QCOMPARE(spies.declared(), 16);
        list()->setCurrentRow(int(ids().indexOf("network_video")));
        auto* line = dialog->findChild<QLabel*>("networkVideoState");
        QVERIFY(line);
        const QString starting = trId("network_video.output_starting");
        const QString expected = "Composite: " + starting + " \u2014 DESK (Studio)\nKey: " + starting
                                 + " \u2014 DESK (Studio Key)\n"
                                 + kelmar::fillPlaceholders(trId("network_video.sources_found"), {"2"});
        QVERIFY2(waitFor([&] { return line->text() == expected; }, 15000), qPrintable(line->text()));

        // The operator turns Key off: the file holds it and the runtime has it.
        dialog->findChild<QCheckBox*>("networkVideoKeyEnabled")->setChecked(false);
        QCOMPARE(readNetworkVideoSettings().keyEnabled, false);
        {
            NetworkVideoRuntimeState& shared = networkVideoRuntimeState();
            std::lock_guard lock(shared.mutex);
            QVERIFY(!shared.settings.keyEnabled);
        }

        // Changed behind the page: the reload shows it, writes nothing, hands nothing to the runtime.
        file.setValue("networkVideo/outputName", "Behind");
        file.sync();
        const quint64 generation = networkVideoRuntimeState().settingsGeneration;
        dialog->reloadFromSettings();
        QCOMPARE(dialog->findChild<QLineEdit*>("networkVideoOutputName")->text(), QString("Behind"));
        QCOMPARE(networkVideoRuntimeState().settingsGeneration.load(), generation);
        QCOMPARE(spies.emitted(), QStringList());

        // A file that refuses the change: the runtime keeps its record, the page says so and shows the file.
        {
            const kelmar::test::UnwritableSettings unwritable(settingsFile->path());
            dialog->findChild<QCheckBox*>("networkVideoAlphaEnabled")->setChecked(true);
            QCOMPARE(networkVideoRuntimeState().settingsGeneration.load(), generation);
            QVERIFY2(line->text().contains(trId("settings.manage.failed")), qPrintable(line->text()));
        }
        QVERIFY(!dialog->findChild<QCheckBox*>("networkVideoAlphaEnabled")->isChecked());
        QCOMPARE(spies.emitted(), QStringList());
    }

    // The add-on pages and their entries follow a language change like every other page.
    void addonPagesFollowTheLanguage()
    {
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::Japanese));
        open();
        auto* output = dialog->findChild<QCheckBox*>("networkVideoOutputEnabled");
        const QString japanese = trId("network_video.enable_output");
        QVERIFY(japanese != QLatin1String("Enable NDI output"));
        QCOMPARE(output->text(), japanese);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        QTRY_COMPARE(output->text(), QString("Enable NDI output"));
        for (const char* id : {"network_video", "decklink"}) {
            QListWidgetItem* item = list()->item(int(ids().indexOf(id)));
            QCOMPARE(item->text(), trId(item->data(Qt::UserRole + 2).toString().toLatin1().constData()));
        }
    }

private:
    void open() { dialog = std::make_unique<ControllerSettingsDialog>(nullptr, nullptr, nullptr, nullptr, nullptr); }
    QListWidget* list() const { return dialog->findChild<QListWidget*>("settingsNavigationList"); }
    QStackedWidget* stack() const { return list()->window()->findChild<QStackedWidget*>(); }
    QStringList ids() const
    {
        QStringList out;
        for (int row = 0; row < list()->count(); ++row)
            out << list()->item(row)->data(Qt::UserRole).toString();
        return out;
    }

    QTemporaryDir home;
    QTemporaryDir addons;
    std::unique_ptr<kelmar::test::ScopedSettingsFile> settingsFile;
    std::unique_ptr<kelmar::NetworkVideoRuntime> runtime;
    std::unique_ptr<ControllerSettingsDialog> dialog;
};

QTEST_MAIN(SettingsAddonPagesTest)
#include "tst_settingsaddonpages.moc"
