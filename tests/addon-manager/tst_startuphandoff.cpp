/*
 * Checks the decision the controller makes at start-up: go on, or hand over to the add-on manager
 * and end. handOffToAddonManager gets the arguments, the root and a set of services, and returns
 * no value to continue or an exit code to stop. The services here are the real ones, with a
 * counter around the manager start, so each test sees both the decision and whether a process was
 * launched. Its dialogs are modal, so a DialogCloser must exist before the call or a test would
 * hang on them.
 */
#include "addonfixture.h"

#include "addon-manager/lib/addonrestart.h"
#include "addon-manager/lib/addonstate.h"
#include "runtime/ui/startupui.h"
#include "runtime/uilanguage.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

using namespace kelmar;

namespace {

// Holds copies of the values, because the message box itself may be gone by the time a test
// compares them.
struct ShownDialog {
    QMessageBox::Icon icon;
    QString text;
    QString title;
    QString objectName;
};

// Closes every start-up dialog as soon as it is shown and remembers what it said.
class DialogCloser : public QObject {
public:
    QList<ShownDialog> shown;
    DialogCloser()
    {
        // A modal dialog runs its own event loop, so this timer keeps firing while the tested call
        // is blocked in it. Every 20 ms it looks for a modal message box; accepting the box lets
        // the call return.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.append({box->icon(), box->text(), box->windowTitle(), box->objectName()});
                box->accept();
            }
        });
        m_timer.start(20);
    }

private:
    QTimer m_timer;
};

// The function made here captures this object, so a CountingServices must outlive the services it
// hands out.
struct CountingServices {
    int starts = 0;
    AddonRestartServices services()
    {
        AddonRestartServices s;
        s.stateDirectory = addonManagerStateDirectory;
        s.pendingJobs = pendingAddonJobIds;
        s.isRestartLocked = isAddonRestartLocked;
        s.startRestartManager = [this](const QString& root, const QStringList& arguments, const QString& folder,
                                       QString* error) {
            // Counted before the call, so a start that fails is counted as well.
            ++starts;
            return startAddonRestartManager(root, arguments, folder, error);
        };
        return s;
    }
};

// QVERIFY in a helper returns only from the helper. A failed write marks the test as failed, but
// the calling slot runs on.
void queueJob(const AddonInstallation& installation)
{
    QVERIFY(kelmar::test::writeFile(addonManagerStateDirectory(installation.root())
                                        + QStringLiteral("/kelmar-vst3-addon.job.json"),
                                    "{}"));
}

} // namespace

class StartupHandOffTest : public QObject {
    Q_OBJECT
    kelmar::test::ScopedSettingsFile m_settings;
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;

private slots:
    void initTestCase()
    {
        // Several slots compare literal English dialog texts, so the language is fixed rather than
        // taken from the system.
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
    }

    void restartErrorArgument()
    {
        // The last occurrence wins, an empty value counts as no error, and the option name is
        // case-sensitive.
        QCOMPARE(addonRestartErrorFromArguments({"kelmar", "--addon-restart-error=first", "--addon-restart-error=last"}),
                 QStringLiteral("last"));
        QCOMPARE(addonRestartErrorFromArguments({"kelmar", "--addon-restart-error="}), QString());
        QCOMPARE(addonRestartErrorFromArguments({"kelmar", "--Addon-restart-error=x"}), QString());
    }

    void nothingToDo()
    {
        AddonInstallation installation;
        DialogCloser closer;
        CountingServices counting;
        // The empty error value must behave like a missing one: no dialog, no manager start and no
        // exit code.
        const auto result = handOffToAddonManager({"kelmar", "--addon-restart-error="}, installation.root(),
                                                  counting.services());
        QVERIFY(!result);
        QCOMPARE(counting.starts, 0);
        QVERIFY(closer.shown.isEmpty());
    }

    // An error together with pending jobs means that the last attempt did not finish them.
    // Starting the manager again could fail the same way over and over, so the run shows the error
    // and ends with 1.
    void reportedErrorWithJobsStillPendingEndsTheRun()
    {
        AddonInstallation installation;
        queueJob(installation);
        DialogCloser closer;
        CountingServices counting;
        const auto result = handOffToAddonManager(
            {"kelmar", "--addon-restart-error=first", "--addon-restart-error=disk full"}, installation.root(),
            counting.services());
        QCOMPARE(result, std::optional<int>(1));
        QCOMPARE(counting.starts, 0);
        QCOMPARE(closer.shown.size(), 1);
        QCOMPARE(closer.shown.first().icon, QMessageBox::Warning);
        QCOMPARE(closer.shown.first().text, QStringLiteral("Could not complete the add-on restart: disk full"));
        QCOMPARE(closer.shown.first().title, QStringLiteral("Add-ons"));
        QCOMPARE(closer.shown.first().objectName, QStringLiteral("addonStartupDialog"));
    }

    // The error is still shown, but with nothing left to apply there is no reason to stop, so
    // start-up continues.
    void reportedErrorWithoutJobsContinues()
    {
        AddonInstallation installation;
        DialogCloser closer;
        CountingServices counting;
        const auto result = handOffToAddonManager({"kelmar", "--addon-restart-error=broken"}, installation.root(),
                                                  counting.services());
        QVERIFY(!result);
        QCOMPARE(closer.shown.size(), 1);
    }

    void pendingJobsHandOffEvenAfterARestart()
    {
        AddonInstallation installation;
        queueJob(installation);
        DialogCloser closer;
        CountingServices counting;
        // The completion flag alone does not prevent a hand-off while a job file exists. Exit code
        // 0 tells the caller to end normally because the manager has taken over.
        const auto result = handOffToAddonManager({"kelmar", "--addon-restart-complete", "--help"},
                                                  installation.root(), counting.services());
        QCOMPARE(result, std::optional<int>(0));
        QCOMPARE(counting.starts, 1);
        QCOMPARE(closer.shown.size(), 1);
        QCOMPARE(closer.shown.first().icon, QMessageBox::Information);
        QCOMPARE(closer.shown.first().text, kelmar::trId("settings.addons.startup_resuming"));
        // The help request travels on to the relaunch instead of being answered now.
        QVERIFY(installation.record().contains(QStringLiteral("--help")));
        QVERIFY(!installation.record().contains(QStringLiteral("--addon-restart-complete")));
    }

    // A held lock without jobs is ambiguous, and the completion flag settles it. A controller
    // relaunched by the coordinator may start while the lock is still held and must go on; one
    // started by hand must hand off and end with 0.
    void heldLockHandsOffUnlessTheRestartIsComplete()
    {
        AddonInstallation installation;
        QVERIFY(installation.startLockHolder() > 0);
        DialogCloser closer;
        CountingServices counting;
        QVERIFY(!handOffToAddonManager({"kelmar", "--addon-restart-complete"}, installation.root(),
                                       counting.services()));
        QCOMPARE(counting.starts, 0);
        QCOMPARE(handOffToAddonManager({"kelmar"}, installation.root(), counting.services()), std::optional<int>(0));
        QCOMPARE(counting.starts, 1);
    }

    void failedHandOffNamesTheStateFolder()
    {
        AddonInstallation installation;
        queueJob(installation);
        AddonInstallation::setMode("exit", 0);
        DialogCloser closer;
        CountingServices counting;
        // The job is there and the start is tried, but the manager ends without signalling. The
        // message joins the start's own error with the state folder on a new line, so the user can
        // find the files.
        const auto result = handOffToAddonManager({"kelmar"}, installation.root(), counting.services());
        QCOMPARE(result, std::optional<int>(1));
        QCOMPARE(closer.shown.size(), 1);
        QCOMPARE(closer.shown.first().icon, QMessageBox::Warning);
        QCOMPARE(closer.shown.first().text,
                 QStringLiteral("Could not complete the add-on restart: The add-on restart manager did not become "
                                "ready. KELMAR has been kept open.\n")
                     + addonManagerStateDirectory(installation.root()));
    }
};

// QTEST_MAIN creates a QApplication, which message boxes need; the guiless variant would not do
// here.
QTEST_MAIN(StartupHandOffTest)
#include "tst_startuphandoff.moc"
