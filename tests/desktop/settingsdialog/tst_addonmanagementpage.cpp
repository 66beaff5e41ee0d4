// The add-ons page against a loopback HTTPS server: the catalogue rules, download, agreement,
// queueing through the real library (a recording stand-in as the manager) and the row states.
#include "desktop/settingsdialog/addonpagefixture.h"
#include "addon-manager/lib/addonpackage.h"
#include "addon-manager/lib/addonrecords.h"
#include "addon-manager/lib/addonrules.h"
#include "addon-manager/lib/addonstate.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/addonmanagementpage.h"
#include "support/testenv.h"
#include "support/zipwriter.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

using kelmar::trId;
using kelmar::test::AddonPackageLayout;
using kelmar::test::addonCatalogue;
using namespace kelmar::addons;

namespace {

// Drives the add-ons page as an operator would, by clicking its buttons and answering its modal
// dialogs, and judges it by its status labels and by the job file it leaves on disk. A test first
// puts its answers into the loopback server's response map, then lets the page load the catalogue
// and starts an operation. Handlers for dialogs are armed before the click that opens them,
// because a modal dialog holds up the code after that click. The tests share one installation
// folder and one server, so both are reset and a new page is built before each test.
const QString kAtem = QStringLiteral("kelmar-atem-addon");

using HttpsServer = kelmar::test::AddonHttpsServer;

// Runs `action` on the next modal widget of type T once it is up (the page's dialogs are modal).
template <typename T>
void onNextModal(QObject* context, std::function<void(T*)> action)
{
    // Polls every 5 ms until the active modal widget is a T, then runs the action once. Each round
    // is a fresh single-shot timer, so nothing piles up on the stack, and the timer is dropped if
    // the context object goes. The cast also accepts subclasses: a poll for QDialog would take a
    // QMessageBox or QFileDialog that happens to be up.
    QTimer::singleShot(5, context, [context, action] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget()))
            action(widget);
        else
            onNextModal<T>(context, action);
    });
}

} // namespace

class AddonManagementPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(server.start(scratch.path()));
        QVERIFY(QFile::copy(QStringLiteral(FAKE_ADDON_MANAGER), root.filePath("kelmar-addon-manager")));
        // A script that exits at once takes the place of the controller program; it needs the
        // execute permission set below to be startable.
        QVERIFY(kelmar::test::writeFile(root.filePath("kelmar"), "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::setPermissions(root.filePath("kelmar"), QFile::ReadOwner | QFile::ExeOwner));
        // Both XDG folders point into a temporary one, which keeps the user's own data out of the
        // tests. The variables are set before the first page exists and are inherited by the
        // processes it starts.
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", data.path().toLocal8Bit());
        qputenv("FAKE_MANAGER_RECORD", scratch.filePath("record.txt").toLocal8Bit());
        qputenv("FAKE_MANAGER_MODE", "exit");
    }
    void init()
    {
        // A job or an installed module left by an earlier test would change the row states of the
        // next one, so both go before the page is built.
        QDir(addonManagerStateDirectory(root.path())).removeRecursively();
        QFile::remove(root.filePath(addonInstallPath(kAtem)));
        server.responses.clear();
        page = std::make_unique<kelmar::AddonManagementPage>(nullptr, server.endpoints(), root.path());
    }
    // Ends the page while the server is still running, before init clears the responses for the
    // next test.
    void cleanup() { page.reset(); }

    void catalogueRules_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("atemVersion"); // empty: the catalogue is unavailable
        // Well formed but matching no package; that is enough here, since these rows load the
        // catalogue and download nothing.
        const QString sha(64, 'a');
        const auto element = [&](const QString& id, const QString& version, const QString& url) {
            return QJsonObject{{"id", id}, {"version", version}, {"sha256", sha}, {"url", url}};
        };
        // The base of most rows: a refused row differs from this entry or its catalogue in one
        // respect, so the refusal can be put down to that.
        const QJsonObject good = element(kAtem, "1.2.0", server.packageUrl(kAtem, "1.2.0"));
        const auto withUrl = [&](const QString& url) { return addonCatalogue({element(kAtem, "1.2.0", url)}); };
        const QString base = server.url("/kelmar/addon/download/").toString();
        QTest::newRow("valid") << addonCatalogue({good}) << "1.2.0";
        // The catalogue itself is fine but offers nothing; catalogueRules treats this row by name,
        // as its empty version would otherwise mean an unavailable catalogue.
        QTest::newRow("empty packages") << addonCatalogue({}) << "";
        // JSON has one number type, so 1.0 equals 1 and passes, while the string in the next row
        // does not.
        QTest::newRow("formatVersion 1.0") << addonCatalogue({good}, 1.0) << "1.2.0";
        QTest::newRow("formatVersion \"1\"") << addonCatalogue({good}, "1") << "";
        QTest::newRow("formatVersion 2") << addonCatalogue({good}, 2) << "";
        QTest::newRow("third root key")
            << QJsonDocument(QJsonObject{{"formatVersion", 1}, {"packages", QJsonArray{good}}, {"x", 1}}).toJson() << "";
        QJsonObject fifth = good;
        fifth.insert("extra", 1);
        QTest::newRow("fifth package key") << addonCatalogue({fifth}) << "";
        QByteArray repeated = addonCatalogue({good});
        // A QJsonObject cannot hold the same key twice, so the repetition is made in the text. The
        // search string relies on the spacing that toJson writes after the colon.
        repeated.replace("\"formatVersion\": 1", "\"formatVersion\": 1, \"formatVersion\": 1");
        QTest::newRow("repeated key") << repeated << "";
        QJsonArray five;
        const QStringList ids = knownAddonIds();
        // The index wraps, giving 0, 1, 2, 3, 0, so the fifth entry has to repeat the first id.
        for (int i = 0; i < 5; ++i)
            five.append(element(ids.value(i % 4), "1.0.0", server.packageUrl(ids.value(i % 4), "1.0.0")));
        QTest::newRow("five packages") << addonCatalogue(five) << "";
        QTest::newRow("same id twice") << addonCatalogue({good, good}) << "";
        QTest::newRow("unknown id") << addonCatalogue({element("other", "1.2.0", server.packageUrl("other", "1.2.0"))}) << "";
        QTest::newRow("version 01.2.3") << addonCatalogue({element(kAtem, "01.2.3", server.packageUrl(kAtem, "01.2.3"))}) << "";
        QTest::newRow("version 1.2") << addonCatalogue({element(kAtem, "1.2", server.packageUrl(kAtem, "1.2"))}) << "";
        QJsonObject upper = good;
        // Still 64 hexadecimal digits, so the letter case is all that is wrong.
        upper.insert("sha256", QString(64, 'A'));
        QTest::newRow("upper-case digest") << addonCatalogue({upper}) << "";
        QString http = server.packageUrl(kAtem, "1.2.0");
        http.replace("https:", "http:");
        QTest::newRow("http") << withUrl(http) << "";
        QUrl port(server.packageUrl(kAtem, "1.2.0"));
        port.setPort(port.port() + 1);
        QTest::newRow("another port") << withUrl(port.toString()) << "";
        QTest::newRow("query") << withUrl(server.packageUrl(kAtem, "1.2.0") + "?a=1") << "";
        QTest::newRow("fragment") << withUrl(server.packageUrl(kAtem, "1.2.0") + "#a") << "";
        QUrl user(server.packageUrl(kAtem, "1.2.0"));
        user.setUserInfo("me");
        QTest::newRow("user info") << withUrl(user.toString()) << "";
        QUrl host(server.packageUrl(kAtem, "1.2.0"));
        // Names the same machine as the server, yet it is refused: the host has to match as
        // written, not by where it leads.
        host.setHost("localhost");
        QTest::newRow("another host") << withUrl(host.toString()) << "";
        // %2D decodes to a hyphen, so this path would equal the right one after decoding. It has
        // to be refused in its encoded form.
        QTest::newRow("encoded path") << withUrl(base + "kelmar%2Datem-addon-1.2.0-linux-x64.kelmaraddon") << "";
        // The entry's version stays 1.2.0, so the file name and the version contradict each other.
        QTest::newRow("other file name") << withUrl(base + "kelmar-atem-addon-1.3.0-linux-x64.kelmaraddon") << "";
        QTest::newRow("windows file name") << withUrl(base + "kelmar-atem-addon-1.2.0-windows-x64.kelmaraddon") << "";
        QTest::newRow("not JSON") << QByteArray("{") << "";
        // Padded with white space to the exact limit, then one byte more.
        QByteArray exact = addonCatalogue({good});
        // White space after the root object is legal JSON, so the padding changes the size and not
        // the content. The limit is inclusive: 65536 bytes load, and one more space makes 65537
        // and is refused.
        exact.append(QByteArray(65536 - exact.size(), ' '));
        QTest::newRow("65536 bytes") << exact << "1.2.0";
        QTest::newRow("65537 bytes") << exact + ' ' << "";
    }
    void catalogueRules()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, atemVersion);
        // Must be in place before loadCatalogue, which shows the page and so starts the request.
        server.responses["/kelmar/addon/download/catalog.json"] = {200, body, {}};
        loadCatalogue();
        const bool ready = catalogStatus()->text() == trId("settings.addons.catalog_ready");
        // An empty expected version stands for an unavailable catalogue, except in the "empty
        // packages" row, where the catalogue is ready without an offer.
        QCOMPARE(ready, !atemVersion.isEmpty() || QByteArray(QTest::currentDataTag()) == "empty packages");
        if (!ready)
            QCOMPARE(catalogStatus()->text(), trId("settings.addons.catalog_unavailable"));
        // The middle dot separates the installed state from the offered version, so it appears
        // just when the catalogue offers something for this row.
        QCOMPARE(rowStatus(0)->text().contains(u'\u00B7'), !atemVersion.isEmpty());
        QCOMPARE(button("addonInstall0")->isEnabled(), !atemVersion.isEmpty());
        // Installing from a local file does not depend on the catalogue and stays possible when
        // that is unavailable.
        QVERIFY(button("addonInstallLocal")->isEnabled());
    }

    void catalogueRedirectIsUnavailable()
    {
        // The three parts are status, body and extra header lines; the header needs its own line
        // ending. A redirect is not followed but counts as a failed load.
        server.responses["/kelmar/addon/download/catalog.json"] = {302, {}, "Location: https://127.0.0.1/x\r\n"};
        loadCatalogue();
        QCOMPARE(catalogStatus()->text(), trId("settings.addons.catalog_unavailable"));
    }

    void downloadAgreeAndRestart()
    {
        AddonPackageLayout layout(kAtem, "1.2.0");
        offerPackage(layout);
        QSignalSpy restart(page.get(), &kelmar::AddonManagementPage::restartRequested);

        // Cancel first: nothing is queued and the line stays empty.
        onNextModal<QDialog>(this, [](QDialog* dialog) {
            QCOMPARE(dialog->objectName(), QStringLiteral("addonAgreementDialog"));
            auto* accept = dialog->findChild<QPushButton*>("addonAgreementAccept");
            // Agreement comes first: the accept button is disabled until the box is ticked.
            QVERIFY(!accept->isEnabled());
            dialog->findChild<QCheckBox*>("addonAgreementCheck")->setChecked(true);
            QVERIFY(accept->isEnabled());
            QCOMPARE(dialog->findChild<QTabWidget*>("addonAgreementDocuments")->tabText(0),
                     trId("settings.addons.agreement_tab") + "EULA.txt");
            dialog->reject();
        });
        button("addonInstall0")->click();
        // The button is enabled again once the operation is over, which here means after the
        // rejected dialog.
        QTRY_VERIFY(button("addonInstall0")->isEnabled());
        QCOMPARE(operationStatus()->text(), QString());
        QVERIFY(!QFile::exists(addonJobFilePath(root.path(), kAtem)));

        onNextModal<QDialog>(this, [this](QDialog* dialog) {
            dialog->findChild<QCheckBox*>("addonAgreementCheck")->setChecked(true);
            // Armed before the accept click below, since that click leads to the restart question,
            // which is modal as well.
            onNextModal<QMessageBox>(this, [](QMessageBox* box) {
                QCOMPARE(box->objectName(), QStringLiteral("addonRestartDialog"));
                // No is the default, so pressing Enter by habit does not restart the controller.
                QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
                box->button(QMessageBox::Yes)->click();
            });
            dialog->findChild<QPushButton*>("addonAgreementAccept")->click();
        });
        button("addonInstall0")->click();
        // The signal comes after download, agreement and the Yes to the restart question, so
        // waiting for it covers the whole chain.
        QTRY_COMPARE(restart.count(), 1);
        QCOMPARE(operationStatus()->text(), trId("settings.addons.pending"));
        QVERIFY(QFile::exists(addonJobFilePath(root.path(), kAtem)));
        // The label reads state, middle dot, offer; the first section is the state alone.
        QCOMPARE(rowStatus(0)->text().section(u'\u00B7', 0, 0).trimmed(), trId("settings.addons.waiting"));
        // While a job waits, the row takes neither an install nor an uninstall, so a second job
        // cannot be queued over the first.
        QVERIFY(!button("addonInstall0")->isEnabled());
        QVERIFY(!button("addonUninstall0")->isEnabled());

        // The real manager applies the queued job once the controller is gone (here: no parent); the
        // page opened afterwards shows the installed version and offers nothing newer.
        const QString manager = root.filePath("kelmar-addon-manager-real");
        QVERIFY(QFile::copy(QStringLiteral(REAL_ADDON_MANAGER), manager));
        QCOMPARE(QProcess::execute(manager, {"--apply", addonJobFilePath(root.path(), kAtem), "--parent-pid", "0"}), 0);
        QFile::remove(manager);
        // A job that was applied is removed, so the new page no longer finds it waiting.
        QVERIFY(!QFile::exists(addonJobFilePath(root.path(), kAtem)));
        QVERIFY(QFile::exists(root.filePath(addonInstallPath(kAtem))));
        // The new page reads the installed state afresh; the server still offers 1.2.0 from
        // offerPackage above.
        page = std::make_unique<kelmar::AddonManagementPage>(nullptr, server.endpoints(), root.path());
        loadCatalogue();
        QVERIFY(rowStatus(0)->text().startsWith(kelmar::fillPlaceholders(trId("settings.addons.installed"), {"1.2.0"})));
        // The offered version equals the installed one, so there is nothing to install.
        QVERIFY(!button("addonInstall0")->isEnabled());
        QVERIFY(button("addonUninstall0")->isEnabled());
    }

    void packageFailures_data()
    {
        // Selects what packageFailures alters; the second column is the reason expected inside the
        // general failure text.
        QTest::addColumn<QString>("spoil");
        QTest::addColumn<QString>("message");
        QTest::newRow("other version than the catalogue") << "version" << "The package does not match the catalog.";
        QTest::newRow("no agreement") << "agreements" << trId("settings.addons.agreement_missing");
        QTest::newRow("redirect") << "redirect" << "HTTP status 302";
    }
    void packageFailures()
    {
        QFETCH(QString, spoil);
        QFETCH(QString, message);
        AddonPackageLayout layout(kAtem, "1.2.0");
        if (spoil == "agreements")
            layout.manifest.insert("agreements", QJsonArray());
        offerPackage(layout);
        const QString path = QUrl(server.packageUrl(kAtem, "1.2.0")).path();
        if (spoil == "version") {
            // The package says 1.3.0 but is served under the file name and catalogue entry of
            // 1.2.0. The second offer computes the digest anew from these bytes, so the digest
            // check passes and the version comparison has to catch it.
            AddonPackageLayout other(kAtem, "1.3.0");
            server.responses[path] = {200, other.writer().build(), {}};
            // The catalogue's digest is that of the other package, so only the version differs.
            offerPackage(other, "1.2.0");
        }
        // Replaces the answer after the catalogue has loaded, so the offer looks normal and the
        // failure comes with the download.
        if (spoil == "redirect")
            server.responses[path] = {302, {}, "Location: https://127.0.0.1/elsewhere\r\n"};
        button("addonInstall0")->click();
        QTRY_VERIFY(button("addonInstall0")->isEnabled());
        QCOMPARE(operationStatus()->text(), kelmar::fillPlaceholders(trId("settings.addons.operation_failed"), {message}));
        QVERIFY(operationStatus()->property("error").toBool());
        // A failed operation must leave no job behind for the manager to apply later.
        QVERIFY(!QFile::exists(addonJobFilePath(root.path(), kAtem)));
    }

    void localPackageIsNotComparedWithTheCatalogue()
    {
        const QString path = scratch.filePath("local.kelmaraddon");
        // No catalogue is loaded in this test and none offers 9.0.0, so a comparison with it would
        // refuse the package.
        QVERIFY(AddonPackageLayout(kAtem, "9.0.0").write(path));
        onNextModal<QFileDialog>(this, [this, path](QFileDialog* dialog) {
            // Armed just before the file dialog is accepted. A QFileDialog is a QDialog too, so
            // this poll would mistake it for the agreement if it were still open when the timer
            // fires.
            onNextModal<QDialog>(this, [this](QDialog* agreement) {
                agreement->findChild<QCheckBox*>("addonAgreementCheck")->setChecked(true);
                onNextModal<QMessageBox>(this, [](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
                agreement->findChild<QPushButton*>("addonAgreementAccept")->click();
            });
            dialog->selectFile(path);
            // accept is protected in QFileDialog, so it is called by name through the meta-object
            // system.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        button("addonInstallLocal")->click();
        QTRY_COMPARE(operationStatus()->text(), trId("settings.addons.pending"));
        // No declines just the restart; the job stays queued.
        QVERIFY(QFile::exists(addonJobFilePath(root.path(), kAtem)));
    }

    void rowStates()
    {
        // Manual files: no install even when offered, uninstall asks the manual question.
        QVERIFY(kelmar::test::writeFile(root.filePath(addonInstallPath(kAtem)), "copied by hand"));
        offerPackage(AddonPackageLayout(kAtem, "1.2.0"));
        QVERIFY(rowStatus(0)->text().startsWith(trId("settings.addons.manual")));
        QVERIFY(!button("addonInstall0")->isEnabled());
        // Filled by the handler while the click is still waiting for the answer, so it can be
        // compared as soon as click returns.
        QString question;
        onNextModal<QMessageBox>(this, [&question](QMessageBox* box) {
            question = box->text();
            box->button(QMessageBox::Cancel)->click();
        });
        button("addonUninstall0")->click();
        QCOMPARE(question, kelmar::fillPlaceholders(trId("settings.addons.confirm_manual_uninstall"), {"ATEM"}));
        QVERIFY(!QFile::exists(addonJobFilePath(root.path(), kAtem)));

        // A record of 1.2.3: "Update" for 1.10.0, nothing for 1.2.3; a last error below the state.
        installWithRecord(AddonPackageLayout(kAtem, "1.2.3"));
        // The spaces and the line break around the text are there to be trimmed: the row below
        // shows "Disk full." alone.
        QVERIFY(kelmar::test::writeFile(addonErrorFilePath(root.path(), kAtem), "  Disk full.\n"));
        // Versions compare by number, part by part: 10 is greater than 2, so 1.10.0 is newer than
        // 1.2.3, although it would sort before it as text.
        offerPackage(AddonPackageLayout(kAtem, "1.10.0"));
        QCOMPARE(button("addonInstall0")->text(), trId("settings.addons.update"));
        QVERIFY(button("addonInstall0")->isEnabled());
        QCOMPARE(rowStatus(0)->text(),
                 kelmar::fillPlaceholders(trId("settings.addons.installed"), {"1.2.3"}) + "\n"
                     + kelmar::fillPlaceholders(trId("settings.addons.last_error"), {"Disk full."}) + "  \u00B7  "
                     + kelmar::fillPlaceholders(trId("settings.addons.available"), {"1.10.0"}));
        offerPackage(AddonPackageLayout(kAtem, "1.2.3"));
        QVERIFY(!button("addonInstall0")->isEnabled());

        // Yes to the record's question queues the uninstall; the row then waits, without the error line.
        onNextModal<QMessageBox>(this, [&question](QMessageBox* box) {
            question = box->text();
            box->button(QMessageBox::Yes)->click();
        });
        button("addonUninstall0")->click();
        QCOMPARE(question, kelmar::fillPlaceholders(trId("settings.addons.confirm_uninstall"), {"ATEM"}));
        QCOMPARE(operationStatus()->text(), trId("settings.addons.pending"));
        // The separator follows the waiting text directly, which shows that the error line is gone
        // while the offer remains.
        QVERIFY(rowStatus(0)->text().startsWith(trId("settings.addons.waiting") + "  \u00B7  "));
        QVERIFY(!button("addonUninstall0")->isEnabled());
        // Another add-on's row: with no files and no offer it shows the bare state, without a
        // separator.
        QCOMPARE(rowStatus(1)->text(), trId("settings.addons.not_installed"));
    }

private:
    QLabel* catalogStatus() { return page->findChild<QLabel*>("addonCatalogStatus"); }
    QLabel* operationStatus() { return page->findChild<QLabel*>("addonOperationStatus"); }
    // The state text is the third label inside the row widget, so adding or moving a label before
    // it in the page changes what this returns.
    QLabel* rowStatus(int row)
    {
        return page->findChild<QWidget*>(QStringLiteral("addonRow%1").arg(row))->findChildren<QLabel*>().value(2);
    }
    QPushButton* button(const char* name) { return page->findChild<QPushButton*>(name); }

    // The first show starts the load, and the refresh button is enabled again when it ends.
    // Showing a visible page starts nothing new, so a reload needs a click on refresh first, as in
    // offerPackage.
    void loadCatalogue()
    {
        page->show();
        QTRY_VERIFY(button("addonCatalogRefresh")->isEnabled());
    }

    // Serves the package and a catalogue that offers it (at `version`, default its own).
    void offerPackage(const AddonPackageLayout& layout, QString version = {})
    {
        const QByteArray bytes = layout.writer().build();
        const QString id = layout.manifest.value("id").toString();
        if (version.isEmpty())
            version = layout.manifest.value("version").toString();
        const QString url = server.packageUrl(id, version);
        // An answer other than 200 that a test has set is kept, so an arranged failure survives.
        // Asking contains first avoids the index operator adding an empty entry for a missing
        // path.
        if (!server.responses.contains(QUrl(url).path()) || server.responses[QUrl(url).path()].status == 200)
            server.responses[QUrl(url).path()] = {200, bytes, {}};
        // The digest is taken from what the server will really send, not from the layout, so the
        // two agree.
        const QByteArray served = server.responses[QUrl(url).path()].body;
        server.responses["/kelmar/addon/download/catalog.json"] = {
            200,
            addonCatalogue({QJsonObject{{"id", id}, {"version", version}, {"sha256", kelmar::test::sha256Of(served)},
                                   {"url", url}}}),
            {}};
        // A page already on show has to be told to fetch the changed catalogue; a hidden one loads
        // it when loadCatalogue shows it.
        if (page->isVisible())
            button("addonCatalogRefresh")->click();
        loadCatalogue();
        QCOMPARE(catalogStatus()->text(), trId("settings.addons.catalog_ready"));
    }

    void installWithRecord(const AddonPackageLayout& layout)
    {
        // The package file goes to the scratch folder, so the installation folder receives just
        // the payload and the record.
        QVERIFY(kelmar::test::installAddonWithRecord(root.path(), layout, scratch.filePath("installed.kelmaraddon")));
    }

    // Three separate folders: scratch for the server's files and packages, root for the
    // installation under test, data for the XDG paths.
    QTemporaryDir scratch;
    QTemporaryDir root;
    QTemporaryDir data;
    HttpsServer server;
    // Declared last and so destroyed first, while the server and the folders it works with still
    // exist.
    std::unique_ptr<kelmar::AddonManagementPage> page;
};

QTEST_MAIN(AddonManagementPageTest)
#include "tst_addonmanagementpage.moc"
