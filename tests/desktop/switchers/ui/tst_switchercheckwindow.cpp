/*
 * Drives the operation check window through its widgets and compares what the user sees with the
 * JSON report kept by the controller. The usual path is Start, which records the switcher's
 * handshake and events, then Stop, and then Save to a chosen path or Send, which writes a report
 * file and hands it to a mail program. The home folder, the file chooser, the mail program and the
 * link opener are replaced for the tests, so that the user's documents and real mail stay out of
 * play. Saving and sending finish later, so the tests wait for the message or the buttons.
 */
#include "mail/mailcomposer.h"
#include "runtime/uilanguage.h"
#include "support/mailstandin.h"
#include "switchercheckrig.h"
#include "switchers/switcherreportmail.h"
#include "switchers/switchersupport.h"
#include "switchers/ui/switchercheckwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelmar;
using kelmar::test::SwitcherCheckRig;

namespace {

QString filled(const char* id, const QString& argument)
{
    // trId() follows the language set in initTestCase(), so expected messages come from the same
    // texts as the window's.
    return fillPlaceholders(trId(id), {argument});
}

QString verdict(const SwitcherCheckRig& rig, const char* step)
{
    return rig.report().value("operatorResults").toObject().value(QLatin1String(step)).toString();
}

QJsonObject readReport(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

} // namespace

// Receives the links the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // A slot, because QDesktopServices looks the handler up by its name.
    void open(const QUrl& url) { urls << url; }
};

class SwitcherCheckWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<UiLanguageManager> languages;
    QTemporaryDir home;
    QString reports;
    // Shared with the chooser installed in initTestCase(): it counts its calls here and returns
    // chosenPath, where an empty path means that the user cancelled.
    int chooserCalls = 0;
    QString chosenPath;

    // Needs an open window, as the label is used without a null check.
    QString message(const SwitcherCheckRig& rig) const { return rig.child<QLabel>("switcherCheckMessage")->text(); }
    static bool waitRecordedHandshake(const SwitcherCheckRig& rig)
    {
        return QTest::qWaitFor(
            [&] {
                const QJsonArray events = rig.report().value("events").toArray();
                for (const QJsonValue& event : events) {
                    if (event["kind"].toString() == "VERSION")
                        return true;
                }
                return false;
            },
            10000);
    }
    // Runs Send and waits until the window is done with it.
    void send(SwitcherCheckRig& rig)
    {
        rig.click("switcherCheckEmail");
        // Both buttons usable again marks the end of the work. A QVERIFY that fails here leaves
        // just this helper; the calling test goes on with its next line.
        QVERIFY(QTest::qWaitFor([&] { return rig.enabled("switcherCheckEmail") && rig.enabled("switcherCheckSave"); },
                                10000));
    }

private slots:
    void initTestCase()
    {
        // The documents folder of this run.
        qputenv("HOME", home.path().toUtf8());
        // Qt also looks for the documents folder in user-dirs.dirs under the config folder, so
        // that has to point into the temporary home as well.
        qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(".local/share").toUtf8());
        QVERIFY(QDir().mkpath(home.filePath("Documents")));
        reports = home.filePath("Documents/KELMAR/SwitcherReports");
        QCOMPARE(switcherReportFolder(), reports);
        // Made here and not as a plain member, because it needs qApp.
        languages = std::make_unique<UiLanguageManager>(qApp);
        QVERIFY(languages->setLanguage(UiLanguage::English));
        setSwitcherReportFileChooser([this](QWidget*, const QString& caption, const QString& proposed, const QString& filter) {
            ++chooserCalls;
            // A wrong caption, filter or proposed name acts like a cancelled dialog, so the save
            // that the test waits for does not take place.
            if (caption != trId("switcher.check.save") || filter != "JSON (*.json)"
                || !proposed.startsWith("kelmar-switcher-vr50hd-mk2-"))
                return QString();
            return chosenPath;
        });
    }
    void cleanup()
    {
        mail::setCurrentMailComposer(nullptr);
        // Removes the reports of the test, and also the plain file that
        // aReportFolderThatCannotBeMade() puts in place of a folder.
        QDir(home.filePath("Documents")).removeRecursively();
        QDir().mkpath(home.filePath("Documents"));
        chooserCalls = 0;
    }

    void startRecordsTheHandshake()
    {
        SwitcherCheckRig rig(languages.get());
        QWidget* window = rig.open();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Operation Check"));
        // Before any recording only Start, Reconnect and Close are usable.
        QVERIFY(rig.enabled("switcherCheckStart"));
        QVERIFY(rig.enabled("switcherCheckRetry"));
        for (const char* name : {"switcherCheckStop", "switcherCheckSave", "switcherCheckEmail",
                                 "switcherCheckReportFolder", "switcherCheckFirmware", "switcherCheckResult0"})
            QVERIFY2(!rig.enabled(name), name);
        QVERIFY(rig.child<QPlainTextEdit>("switcherCheckPreview")->toPlainText().isEmpty());

        rig.click("switcherCheckStart");
        QVERIFY(waitRecordedHandshake(rig));
        QVERIFY(rig.child<QLabel>("switcherCheckStatus")->text().endsWith("\nRecording switcher events"));
        QVERIFY(rig.child<QLabel>("switcherCheckStatus")->text().startsWith("VR-50HD MK II / LAN"));
        QVERIFY(QTest::qWaitFor(
            [&] { return rig.child<QPlainTextEdit>("switcherCheckPreview")->toPlainText().contains("VER:VR-50HDMK2"); },
            5000));
        QVERIFY(QTest::qWaitFor([&] { return rig.child<QLabel>("switcherCheckConnection")->text().startsWith("Ready / "); },
                                5000));
        QVERIFY(rig.enabled("switcherCheckStop"));
        QVERIFY(rig.enabled("switcherCheckSave"));
        // Sending needs a finished recording, while saving works during one.
        QVERIFY(!rig.enabled("switcherCheckEmail"));
        QVERIFY(!rig.enabled("switcherCheckStart"));

        // Reconnect keeps the recording and appends the new handshake.
        const int connections = rig.device.peer.connectionCount();
        rig.click("switcherCheckRetry");
        QVERIFY(rig.device.peer.waitForConnection(connections + 1));
        QVERIFY(QTest::qWaitFor(
            [&] {
                int versions = 0;
                // Each comparison adds 1 or 0; the total of 2 is the first handshake and the one
                // after Reconnect.
                for (const QJsonValue& event : rig.report().value("events").toArray())
                    versions += event["kind"].toString() == "VERSION";
                return versions == 2;
            },
            10000));
        QVERIFY(rig.controller->checkRecording().recording);

        // A second open shows the same window.
        rig.open();
        QCOMPARE(rig.owner.findChildren<QWidget*>("switcherCheckWindow").size(), 1);
        QCOMPARE(rig.window(), window);
    }

    void aModelWithoutInputReceive()
    {
        // Model 2 has no peer to answer it, but Start makes a report all the same and the result
        // boxes can be read at once.
        SwitcherCheckRig rig(languages.get(), 2);
        rig.open();
        rig.click("switcherCheckStart");
        // Result boxes are numbered by step: 0 is the connection, 2 input receive and 3 fade. A
        // step the model lacks is fixed and reported as unavailable, which is not the same as
        // not-tested.
        auto* receive = rig.child<QComboBox>("switcherCheckResult2");
        QCOMPARE(receive->currentText(), QStringLiteral("Outside this trial"));
        QVERIFY(!receive->isEnabled());
        QVERIFY(rig.enabled("switcherCheckResult3"));
        QCOMPARE(verdict(rig, "inputReceive"), QStringLiteral("unavailable"));
        QCOMPARE(verdict(rig, "fade"), QStringLiteral("not-tested"));
        QVERIFY(rig.child<QLabel>("switcherCheckStatus")->text().startsWith("V-600UHD / LAN"));
    }

    void aLongCommentIsCut()
    {
        SwitcherCheckRig rig(languages.get());
        rig.open();
        rig.click("switcherCheckStart");
        auto* comment = rig.child<QPlainTextEdit>("switcherCheckComment");
        QSignalSpy changes(comment, &QPlainTextEdit::textChanged);
        comment->setFocus();
        // 5000 characters against a limit of 4096. Cutting the text must not send a second
        // textChanged, and the cursor has to end up behind the last character kept.
        comment->insertPlainText(QString(5000, u'x'));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(comment->toPlainText().size(), 4096);
        QCOMPARE(comment->textCursor().position(), 4096);
        QCOMPARE(rig.report()["operatorComment"].toString().size(), 4096);
    }

    void closingStopsTheRecordingAndReopeningShowsIt()
    {
        SwitcherCheckRig rig(languages.get());
        QPointer<QWidget> window = rig.open();
        rig.click("switcherCheckStart");
        rig.child<QLineEdit>("switcherCheckFirmware")->setText("1.02");
        rig.child<QPlainTextEdit>("switcherCheckComment")->setPlainText("Switched once.");
        // Index 0 is not-tested, 1 is worked and 2 is failed.
        rig.child<QComboBox>("switcherCheckResult0")->setCurrentIndex(1);
        rig.child<QComboBox>("switcherCheckResult3")->setCurrentIndex(2);
        window->close();
        QVERIFY(!rig.controller->checkRecording().recording);
        // Closing the window acts as Stop, and the recording itself stays with the controller;
        // that is why a new window can show the entries again.
        QCOMPARE(rig.report()["events"].toArray().last()["detail"].toString(), QStringLiteral("Recording stopped."));
        // The old window has to be gone first, since the rig finds windows by name and could
        // return the closed one.
        QVERIFY(QTest::qWaitFor([&] { return window.isNull(); }, 5000));

        rig.open();
        QCOMPARE(rig.child<QLineEdit>("switcherCheckFirmware")->text(), QStringLiteral("1.02"));
        QCOMPARE(rig.child<QPlainTextEdit>("switcherCheckComment")->toPlainText(), QStringLiteral("Switched once."));
        QCOMPARE(rig.child<QComboBox>("switcherCheckResult0")->currentData().toString(), QStringLiteral("worked"));
        QCOMPARE(rig.child<QComboBox>("switcherCheckResult3")->currentData().toString(), QStringLiteral("failed"));
        QCOMPARE(rig.child<QComboBox>("switcherCheckResult1")->currentData().toString(), QStringLiteral("not-tested"));
        QVERIFY(rig.enabled("switcherCheckEmail"));
        QVERIFY(rig.enabled("switcherCheckStart"));

        // Start begins a new report and clears the window.
        rig.click("switcherCheckStart");
        QVERIFY(rig.child<QLineEdit>("switcherCheckFirmware")->text().isEmpty());
        QCOMPARE(rig.child<QComboBox>("switcherCheckResult0")->currentIndex(), 0);
        QCOMPARE(rig.report()["firmwareReportedByUser"].toString(), QString());
        QCOMPARE(verdict(rig, "connection"), QStringLiteral("not-tested"));
    }

    void saving()
    {
        SwitcherCheckRig rig(languages.get());
        rig.open();
        // Nothing to save before a recording: no dialog.
        rig.click("switcherCheckSave");
        QCOMPARE(chooserCalls, 0);

        rig.click("switcherCheckStart");
        rig.child<QLineEdit>("switcherCheckFirmware")->setText("1.02");
        // An empty path is a cancelled dialog: the chooser was asked, but no message appears.
        chosenPath.clear();
        rig.click("switcherCheckSave");
        QCOMPARE(chooserCalls, 1);
        QVERIFY(message(rig).isEmpty());

        QTemporaryDir target;
        chosenPath = target.filePath("check.json");
        rig.click("switcherCheckSave");
        // While the write runs Start, Save and Send wait; Stop does not.
        QVERIFY(!rig.enabled("switcherCheckSave"));
        QVERIFY(!rig.enabled("switcherCheckEmail"));
        QVERIFY(!rig.enabled("switcherCheckStart"));
        QVERIFY(rig.enabled("switcherCheckStop"));
        QVERIFY(QTest::qWaitFor([&] { return !message(rig).isEmpty(); }, 10000));
        QCOMPARE(message(rig), filled("switcher.check.saved", chosenPath));
        const QJsonObject saved = readReport(chosenPath);
        // Saving in the middle of a recording gives a report that is still marked as running and
        // has no end time.
        QCOMPARE(saved["recording"].toBool(), true);
        QCOMPARE(saved["endedAt"].toString(), QString());
        QCOMPARE(saved["firmwareReportedByUser"].toString(), QStringLiteral("1.02"));
        QVERIFY(rig.enabled("switcherCheckSave"));
        QVERIFY(rig.enabled("switcherCheckReportFolder"));

        // A folder that cannot be written.
        chosenPath = target.filePath("missing/check.json");
        rig.click("switcherCheckSave");
        // The label may still show the earlier success, so waiting for just any text could end too
        // early.
        QVERIFY(QTest::qWaitFor([&] { return message(rig).startsWith("Could not save the report: "); }, 10000));
    }

    void sending_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("mailtoHandler");
        QTest::addColumn<QString>("messageId");
        // The link helper is tried when the mail program fails: exit code 0 ends the matter, 1
        // leads to the link, and the link's own result picks between the last two messages.
        QTest::newRow("mail program took it") << 0 << false << "switcher.check.email_finished";
        QTest::newRow("mailto link opened") << 1 << true << "switcher.check.email_manual_attachment";
        QTest::newRow("nothing opens mail") << 1 << false << "switcher.check.email_failed";
    }
    void sending()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, mailtoHandler);
        QFETCH(QString, messageId);
        QTemporaryDir helper;
        QTemporaryDir linkHelper;
        mail::setCurrentMailComposer(
            std::make_shared<mail::XdgEmailComposer>(test::writeMailStandIn(helper.path(), exitCode)));
        // The link helper answers as xdg-open does: 0 when a mail program took the link, else not.
        mail::setCurrentMailLinkOpener(std::make_shared<mail::XdgOpenLinkOpener>(
            test::writeMailStandIn(linkHelper.path(), mailtoHandler ? 0 : 3, QStringLiteral("xdg-open"))));
        // The desktop's own answer would be "started" whether or not anything opens: it is never asked.
        UrlRecorder links;
        QDesktopServices::setUrlHandler("mailto", &links, "open");
        // Undone on every way out, including a failed QVERIFY. The guard is declared after links
        // and so runs before links is destroyed, which keeps the handler from pointing at a dead
        // object. cleanup() resets the composer but not the link opener.
        const auto unset = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler("mailto");
            mail::setCurrentMailLinkOpener(nullptr);
        });

        SwitcherCheckRig rig(languages.get());
        rig.open();
        rig.click("switcherCheckStart");
        rig.child<QPlainTextEdit>("switcherCheckComment")->setPlainText("Private remark");
        QVERIFY(!rig.enabled("switcherCheckEmail"));
        rig.click("switcherCheckStop");
        send(rig);

        const QStringList files = QDir(reports).entryList({"*.json"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(QRegularExpression("^kelmar-switcher-vr50hd-mk2-\\d{8}-\\d{6}-\\d{3}-[0-9a-f]{8}\\.json$")
                    .match(files.first())
                    .hasMatch());
        const QString path = QDir(reports).filePath(files.first());
        QCOMPARE(message(rig), filled(messageId.toLatin1().constData(), path));
        QCOMPARE(readReport(path)["operatorComment"].toString(), QStringLiteral("Private remark"));

        const QStringList arguments = test::mailStandInArguments(helper.path());
        // Positions: 2 is the subject, 4 the body, 6 the report path and 7 the address.
        QCOMPARE(arguments.size(), 8);
        QCOMPARE(arguments.mid(0, 2), (QStringList{"--utf8", "--subject"}));
        QCOMPARE(arguments.at(2), QStringLiteral("KELMAR switcher operation report: VR-50HD MK II"));
        QVERIFY(arguments.at(4).contains("\r\n\r\nPrivate remark\r\n\r\n"));
        QCOMPARE(arguments.mid(5), (QStringList{"--attach", path, switcherSupportAddress()}));
        QVERIFY(links.urls.isEmpty());
        const QStringList linkArguments = test::mailStandInArguments(linkHelper.path());
        // The link helper is left alone when the mail program succeeded, and otherwise gets the
        // link as its single argument.
        QCOMPARE(linkArguments.size(), exitCode == 0 ? 0 : 1);
        if (exitCode != 0) {
            const QByteArray link = linkArguments.first().toUtf8();
            QVERIFY(link.startsWith("mailto:" + switcherSupportAddress().toLatin1() + "?subject=KELMAR%20switcher"));
            // The link leaves out the operator's comment but names the report file, which the user
            // has to attach by hand.
            QVERIFY(!link.contains("Private"));
            QVERIFY(link.contains(QUrl::toPercentEncoding(files.first())));
        }

        // The folder cannot be shown here (no desktop): the message names the report.
        rig.click("switcherCheckReportFolder");
        QCOMPARE(message(rig), filled("switcher.check.folder_failed", path));
    }

    void twoSendsInOneSecondWriteTwoFiles()
    {
        QTemporaryDir helper;
        mail::setCurrentMailComposer(std::make_shared<mail::XdgEmailComposer>(test::writeMailStandIn(helper.path(), 0)));
        SwitcherCheckRig rig(languages.get());
        rig.open();
        rig.click("switcherCheckStart");
        rig.click("switcherCheckStop");
        send(rig);
        // Sends the same finished recording again right away. The second file must get a name of
        // its own and not replace the first.
        send(rig);
        QCOMPARE(QDir(reports).entryList({"*.json"}, QDir::Files).size(), 2);
    }

    void aReportFolderThatCannotBeMade()
    {
        // A plain file where the parent folder belongs makes it impossible to create the report
        // folder below it.
        QVERIFY(test::writeFile(home.filePath("Documents/KELMAR"), "not a folder"));
        SwitcherCheckRig rig(languages.get());
        rig.open();
        rig.click("switcherCheckStart");
        rig.click("switcherCheckStop");
        send(rig);
        QCOMPARE(message(rig), filled("switcher.check.save_failed", reports));
        // No report was written, so there is no folder to show.
        QVERIFY(!rig.enabled("switcherCheckReportFolder"));
    }

    void theMailTexts()
    {
        // The model name has a bare line feed, and the results hold one valid verdict and one
        // unknown word; the other steps are missing.
        QJsonObject report{{"modelName", "V-8HD\nrev B"},
                           {"transport", "USB MIDI"},
                           {"applicationVersion", "3.0.0-beta.2"},
                           {"firmwareReportedByUser", ""},
                           {"operatorComment", ""},
                           {"operatorResults", QJsonObject{{"connection", "worked"}, {"fade", "bogus"}}}};
        // An unknown or missing verdict reads Not tested. The path is cut to its file name, and
        // the empty comment adds no lines.
        const QString body = buildMailBody(report, "/tmp/reports/r.json", true);
        QCOMPARE(body.split("\r\n"),
                 (QStringList{"KELMAR switcher operation check results:", "V-8HD\nrev B / USB MIDI",
                              "KELMAR: 3.0.0-beta.2", "Firmware: ", "Connection: Worked",
                              "ON AIR → switcher input: Not tested", "Switcher input → ON AIR: Not tested",
                              "FTB ON and OFF: Not tested", "Disconnect and reconnect: Not tested", "",
                              "Please attach the report file before sending: r.json"}));
        report["operatorComment"] = "Seen twice";
        QVERIFY(buildMailBody(report, "/tmp/r.json", true).contains("Not tested\r\n\r\nSeen twice\r\n\r\nPlease attach"));
        // The last argument decides whether the comment is included.
        QVERIFY(!buildMailBody(report, "/tmp/r.json", false).contains("Seen twice"));

        const QByteArray link = buildMailtoUrl(report, "/tmp/reports/r.json").toEncoded();
        // The line feed in the model name stays %0A, while the line ends of the body become
        // %0D%0A. Spaces are written as %20 and the arrow as its three UTF-8 bytes.
        QVERIFY(link.contains("subject=KELMAR%20switcher%20operation%20report%3A%20V-8HD%0Arev%20B&body="));
        QVERIFY(link.contains("results%3A%0D%0AV-8HD%0Arev%20B%20%2F%20USB%20MIDI%0D%0A"));
        QVERIFY(link.contains("%E2%86%92"));
        QVERIFY(link.endsWith("sending%3A%20r.json"));
        // The comment is set in the report by now, so its absence shows that the link is built
        // without it.
        QVERIFY(!link.contains("Seen"));
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(SwitcherCheckWindowTest)
#include "tst_switchercheckwindow.moc"
