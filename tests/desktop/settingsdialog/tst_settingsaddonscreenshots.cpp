// The add-on pages of the settings dialog with data, in English in each controller skin on a real X server,
// saved under build/screenshots/settings/ to be looked at: NDI over the runtime with the loopback
// add-on beside this program (outputs and sources), DeckLink over a stand-in runtime with devices
// and running outputs, file management with chosen folders, and the add-ons page against a loopback
// catalogue with an installed add-on's last error, an update and a queued job.
#include "addon-manager/lib/addonstate.h"
#include "desktop/settingsdialog/addonpagefixture.h"
#include "desktop/settingsdialog/settingsdialogfixture.h"
#include "inputs/network-video/networkvideoaddon.h"
#include "inputs/network-video/networkvideoruntime.h"
#include "runtime/ui/controllerskins.h"
#include "runtime/uilanguage.h"
#include "runtime/uiscale.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "settingsdialog/decklinksettingspage.h"
#include "support/xvfbserver.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <optional>

using namespace kelmar;

using kelmar::test::AddonPackageLayout;
using kelmar::test::waitFor;
using kelmar::trId;

namespace {

// Builds the whole settings dialog once per controller skin, replaces its DeckLink and add-ons
// pages with ones fed by test data, then walks through four entries and saves pictures of them.
// initTestCase() prepares the environment, the add-on files and the loopback server once for all
// rows. Each row writes its settings and applies language, scale and skin before it creates the
// dialog. Every picture also has one or two pixels compared with fixed colours, so a badly painted
// background fails the test without anyone looking.
const QString kAtem = QStringLiteral("kelmar-atem-addon");
const QString kNdi = QStringLiteral("kelmar-network-video-addon");

kelmar::DeckLinkPageStatus deckLinkDevices()
{
    kelmar::DeckLinkPageStatus status;
    const QList<kelmar::DeckLinkPageMode> modes{{1, "1080i59.94"}, {2, "1080p29.97"}, {3, "720p59.94"}};
    // The first three ids are the ones the settings in addonPagesInEverySkin() choose for output,
    // fill and key, so the two places must be changed together.
    status.channels = {{"decklink://1/0/0/0", "DeckLink Duo (1)", false, modes},
                       {"decklink://1/1/0/0", "DeckLink Duo (2)", false, modes},
                       {"decklink://1/2/0/0", "DeckLink Duo (3)", false, modes},
                       {"decklink://1/3/1/0", "DeckLink Duo (4)", true, modes}};
    status.outputs[0] = {true, {}};
    status.outputs[1] = {true, {}};
    status.outputs[2] = {true, {}};
    // Gives the pair text that the test looks for in the state label before it takes the DeckLink
    // pictures.
    status.pairSynchronized = true;
    return status;
}

} // namespace

class SettingsAddonScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The home, data and runtime folders move to a temporary directory before anything below
        // uses them, which keeps the run apart from the user's own files.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
        QVERIFY(kelmar::test::useStandInAtemAndDeckLinkAddons(addons.path()));
        qputenv("KELMAR_FAKE_NDI_HOST", "DESK");
        // The names are separated by a bar, which makes three sources; the test later waits for ":
        // 3" in the state line.
        qputenv("KELMAR_FAKE_NDI_SOURCES", "STUDIO-A (Camera 1)|STUDIO-B (Graphics)|STUDIO-B (Replay)");
        QVERIFY(isNetworkVideoAddonInstalled());

        // ATEM installed at 1.2.3 with a last error, 1.10.0 offered; NDI offered with its job queued.
        QVERIFY(server.start(scratch.path()));
        QVERIFY(kelmar::test::installAddonWithRecord(installation.path(), AddonPackageLayout(kAtem, "1.2.3"),
                                                     scratch.filePath("installed.kelmaraddon")));
        QVERIFY(kelmar::test::writeFile(addonErrorFilePath(installation.path(), kAtem), "Disk full.\n"));
        QVERIFY(kelmar::test::writeFile(addonJobFilePath(installation.path(), kNdi), "{}"));
        QJsonArray offered;
        // 1.10.0 is newer than 1.2.3 by number but sorts before it as text, so the Update button
        // checked later also shows that versions are compared by number.
        for (const auto& [id, version] : {std::pair{kAtem, QString("1.10.0")}, {kNdi, QString("2.0.0")}}) {
            const QByteArray bytes = AddonPackageLayout(id, version).writer().build();
            const QString url = server.packageUrl(id, version);
            // The server answers by path, and the checksum in the catalogue is taken from these
            // same bytes, so entry and download agree.
            server.responses[QUrl(url).path()] = {200, bytes, {}};
            offered.append(QJsonObject{{"id", id}, {"version", version}, {"sha256", kelmar::test::sha256Of(bytes)},
                                       {"url", url}});
        }
        server.responses["/kelmar/addon/download/catalog.json"] = {200, kelmar::test::addonCatalogue(offered), {}};
    }

    void addonPagesInEverySkin_data()
    {
        QTest::addColumn<QString>("skin");
        // The rows come from the skin list itself, so a newly added skin is covered without a
        // change here.
        for (const kelmar::ControllerSkin& skin : kelmar::controllerSkins())
            QTest::newRow(qPrintable(skin.key)) << skin.key;
    }
    void addonPagesInEverySkin()
    {
        KELMAR_REQUIRE_XVFB();
        QFETCH(QString, skin);
        kelmar::test::ScopedSettingsFile settings;
        {
            // The block ends the life of this QSettings, which writes the values out before the
            // runtime and the dialog are created.
            QSettings file(settings.path(), QSettings::IniFormat);
            for (const char* key : {"outputEnabled", "inputEnabled", "fillEnabled", "keyEnabled"})
                file.setValue(QStringLiteral("networkVideo/") + key, true);
            // The key output adds " Key" to this name, which together with the host DESK gives the
            // "DESK (Studio Key)" awaited below.
            file.setValue("networkVideo/outputName", "Studio");
            file.setValue("files/stillCaptureDirectory", "/srv/kelmar/stills");
            file.setValue("files/documentConversionDirectory", "/srv/kelmar/documents");
        }
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        // A fixed scale keeps the pixel positions used by the colour checks meaningful.
        kelmar::setUiScale(1.0);
        QVERIFY(kelmar::applyControllerSkin(*qApp, skin));
        QVERIFY(QDir().mkpath(kelmar::test::screenshotFolder("settings")));
        auto runtime = std::make_unique<kelmar::NetworkVideoRuntime>();

        ControllerSettingsDialog dialog(nullptr, nullptr, nullptr, nullptr, &languages);
        auto* stack = dialog.findChild<QStackedWidget*>();
        auto* list = dialog.findChild<QListWidget*>("settingsNavigationList");
        // Finds an entry's row by the id kept in Qt::UserRole, or gives -1 if there is none.
        const auto rowOf = [list](const char* id) {
            for (int row = 0; row < list->count(); ++row) {
                if (list->item(row)->data(Qt::UserRole).toString() == QLatin1String(id))
                    return row;
            }
            return -1;
        };

        // The DeckLink page over a stand-in runtime with devices, where the dialog's own page stands.
        kelmar::DeckLinkPageSettings deckLink;
        deckLink.outputEnabled = deckLink.fillEnabled = deckLink.keyEnabled = true;
        deckLink.outputChannel = "decklink://1/0/0/0";
        deckLink.fillChannel = "decklink://1/1/0/0";
        deckLink.keyChannel = "decklink://1/2/0/0";
        deckLink.outputMode = deckLink.fillMode = deckLink.keyMode = 1;
        kelmar::DeckLinkPageRuntime deckLinkRuntime;
        // The lambdas refer to the local `deckLink`. It is declared after the dialog, so it is
        // gone first when the test function ends; they may only be called before that.
        deckLinkRuntime.read = [&deckLink] { return deckLink; };
        // The comma expression stores the settings first and then returns true, so each write
        // counts as successful.
        deckLinkRuntime.write = [&deckLink](const kelmar::DeckLinkPageSettings& s) { return deckLink = s, true; };
        deckLinkRuntime.status = [] { return deckLinkDevices(); };
        // Qt::UserRole + 1 holds the page's index in the stack, which need not equal the row in
        // the list.
        const int deckLinkIndex = list->item(rowOf("decklink"))->data(Qt::UserRole + 1).toInt();
        std::unique_ptr<QWidget> dialogsDeckLink(stack->widget(deckLinkIndex));
        stack->removeWidget(dialogsDeckLink.get());
        // removeWidget() leaves the stack as the parent. Without this step findChild() on the
        // dialog could still reach the old page, whose controls have the same object names.
        dialogsDeckLink->setParent(nullptr);
        // Inserted at the old index so that the list entry still leads to it; the stack becomes
        // the owner.
        stack->insertWidget(deckLinkIndex,
                            new kelmar::DeckLinkSettingsPage(deckLinkRuntime, addons.filePath("kelmar-decklink-addon.so")));

        // The add-ons page against the loopback catalogue; the dialog's own page is kept aside.
        auto* addonScroll = dialog.findChild<QScrollArea*>("addonSettingsScroll");
        // takeWidget() hands the page over to the caller. If it stayed in place, setWidget() would
        // delete it.
        std::unique_ptr<QWidget> dialogsAddons(addonScroll->takeWidget());
        auto* addonPage = new kelmar::AddonManagementPage(nullptr, server.endpoints(), installation.path());
        addonPage->retranslate();
        addonScroll->setWidget(addonPage);

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // `blank` is a point where the page paints nothing of its own, so the page's colour shows there.
        const auto shoot = [&](const QString& name, std::optional<QPoint> blank) {
            // Lets pending layout and paint work finish, so the picture shows the page just chosen
            // or scrolled.
            QApplication::processEvents();
            const QImage image = dialog.grab().toImage();
            // A failed check returns from the lambda only: the test is marked as failed, but the
            // remaining pictures are still taken.
            QVERIFY(image.save(QStringLiteral("%1/%2-%3.png").arg(kelmar::test::screenshotFolder("settings"), skin, name)));
            // A point near the bottom left corner, in the dialog's own background; the same colour
            // is expected in every skin.
            QCOMPARE(image.pixelColor(2, image.height() - 3).name(), QString("#2e2e2e"));
            if (blank)
                QCOMPARE(image.pixelColor(*blank).name(), QString("#292828"));
        };
        const auto inside = [&dialog](QWidget* widget, int x, int y) {
            // A negative x counts back from the right edge and a negative y means half the height.
            // For a widget 200 wide and 24 high, (-3, -1) becomes (197, 12), which is then mapped
            // to the dialog's coordinates to match the picture.
            return widget->mapTo(&dialog, QPoint(x < 0 ? widget->width() + x : x, y < 0 ? widget->height() / 2 : y));
        };

        list->setCurrentRow(rowOf("network_video"));
        auto* ndiState = dialog.findChild<QLabel*>("networkVideoState");
        // Waits for both parts in the same text, as the outputs and the source count need not
        // appear together.
        QVERIFY2(waitFor([&] { return ndiState->text().contains("DESK (Studio Key)") && ndiState->text().contains(": 3"); },
                         15000),
                 qPrintable(ndiState->text()));
        dialog.findChild<QToolButton*>("networkVideoDetails")->setChecked(true);
        // In the group's top margin, beside its title.
        auto* ndiGroup = dialog.findChild<QWidget*>("networkVideoSettingsPage")->findChild<QGroupBox*>();
        shoot("network_video-data", inside(ndiGroup, ndiGroup->width() / 2, 4));
        // And scrolled down to the state line.
        dialog.findChild<QWidget*>("networkVideoSettingsPage")->findChild<QScrollArea*>()->ensureWidgetVisible(ndiState);
        shoot("network_video-state", std::nullopt);

        list->setCurrentRow(rowOf("decklink"));
        QVERIFY(dialog.findChild<QLabel*>("deckLinkState")->text().contains(trId("decklink.pair_synchronized")));
        // Three pixels inside the right edge, at half height, where the check box is expected to
        // paint nothing.
        shoot("decklink-data", inside(dialog.findChild<QWidget*>("deckLinkOutputEnabled"), -3, -1));
        dialog.findChild<QWidget*>("deckLinkSettingsPage")
            ->findChild<QScrollArea*>()
            ->ensureWidgetVisible(dialog.findChild<QLabel*>("deckLinkState"));
        shoot("decklink-state", std::nullopt);

        list->setCurrentRow(rowOf("file_management"));
        shoot("file_management-data", std::nullopt);

        list->setCurrentRow(rowOf("addons"));
        // The refresh button being enabled is taken as the end of the catalogue request; the texts
        // below are compared only after that.
        QVERIFY(waitFor([&] { return addonPage->findChild<QPushButton*>("addonCatalogRefresh")->isEnabled(); }, 15000));
        QCOMPARE(addonPage->findChild<QLabel*>("addonCatalogStatus")->text(), trId("settings.addons.catalog_ready"));
        // The ATEM add-on is first in the catalogue. It is installed at 1.2.3 and offered at
        // 1.10.0, so its button offers an update.
        QCOMPARE(addonPage->findChild<QPushButton*>("addonInstall0")->text(), trId("settings.addons.update"));
        shoot("addons-data", std::nullopt);

        runtime->stop();
        // stop() is followed by a wait, so the runtime has finished before its owner destroys it
        // at the end of the function.
        QVERIFY(waitFor([&] { return runtime->isFinished(); }, 10000));
    }

private:
    QTemporaryDir home;
    QTemporaryDir addons;
    QTemporaryDir scratch;
    QTemporaryDir installation;
    kelmar::test::AddonHttpsServer server;
};

KELMAR_XVFB_TEST_MAIN(SettingsAddonScreenshotsTest)
#include "tst_settingsaddonscreenshots.moc"
