// The settings dialog in the composed controller: Ctrl+Alt+S on the controller window opens it,
// a language chosen there switches the dialog and the window at once, and every choice is shown
// again when the dialog is opened anew.
#include "maincontroller/maincontroller_p.h"
#include "runtime/settingskeys.h"
#include "runtime/uilanguage.h"
#include "settingsdialog/controllersettingsdialog.h"
#include "support/generatedmedia.h"
#include "support/testenv.h"
#include "support/textfit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStackedWidget>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <functional>

using namespace kelmar;

using kelmar::trId;

namespace {

// Runs the step on the settings dialog once it runs modally; the step closes it.
class DialogStep : public QObject {
public:
    // Must be created before the key press that opens the dialog: the timer then fires inside the
    // dialog's own event loop, where the code that sent the key cannot act.
    explicit DialogStep(std::function<void(ControllerSettingsDialog*)> step) : m_step(std::move(step))
    {
        m_deadline.start();
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<ControllerSettingsDialog*>(QApplication::activeModalWidget());
            if (dialog && dialog->isVisible()) {
                // Stopped before the step runs, since a step may itself process events while it
                // waits and would otherwise be entered a second time.
                m_poll.stop();
                // Set before the step, so it tells that the dialog appeared, not that the step
                // succeeded. A waiter still goes on only after the step has returned, because the
                // step runs nested inside the waiter's event processing.
                ran = true;
                m_step(dialog);
                // Reached even when a check in the step failed, as QVERIFY returns from the step's
                // lambda alone. The modal dialog therefore does not stay open and block the test.
                dialog->findChild<QPushButton*>("closeSettingsButton")->click();
            } else if (m_deadline.hasExpired(20000)) {
                // After 20 seconds without the settings dialog, whatever other modal widget is up
                // gets closed so that its event loop ends. ran stays false and the waiting test
                // fails instead of hanging.
                m_poll.stop();
                if (auto* other = QApplication::activeModalWidget())
                    other->close();
            }
        });
        m_poll.start(10);
    }
    bool ran = false;

private:
    std::function<void(ControllerSettingsDialog*)> m_step;
    QTimer m_poll;
    QElapsedTimer m_deadline;
};

// Finds the page by the id in the entry's user data, not by its label, so it works in either
// language. With an unknown id the current page stays.
void showPage(ControllerSettingsDialog* dialog, const QString& id)
{
    auto* list = dialog->findChild<QListWidget*>("settingsNavigationList");
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->data(Qt::UserRole).toString() == id)
            list->setCurrentRow(row);
    }
}

// A Qt message handler is a plain function and cannot capture anything, so the recorded lines and
// the handler to pass on to are globals.
QStringList g_requests;
QtMessageHandler g_previousHandler = nullptr;

void recordRequests(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("OP request")))
        g_requests << message;
    // Passes every message on, recorded or not, so the test log stays complete while this handler
    // is installed.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The controller window with its main controller, as the program builds them.
struct Controller {
    // The window is on the heap because closing it deletes it. The members it needs exist before
    // the body runs, so the main controller can be given both windows.
    explicit Controller(kelmar::UiLanguageManager* languages)
        : window(new QWidget)
    {
        window->setAttribute(Qt::WA_DeleteOnClose);
        main = std::make_unique<MainController>(&programWindow, window, false, languages);
        window->show();
    }
    ~Controller()
    {
        // The main controller goes before the window it works on. If the window was closed
        // earlier, the pointer is null by now and the delete does nothing.
        main.reset();
        delete window.data();
    }
    // Opens the settings with Ctrl+Alt+S and runs the step on the dialog, which it then closes.
    bool openSettings(const std::function<void(ControllerSettingsDialog*)>& step)
    {
        // A shortcut reaches only the active window, and an earlier dialog may have taken the
        // activation.
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window))
            return false;
        DialogStep run(step);
        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
        // Waits for the step and for the dialog to be gone, so that the next key press is not
        // swallowed by a modal widget. The result says nothing about checks inside the step;
        // QtTest records those itself.
        return QTest::qWaitFor([&] { return run.ran && !QApplication::activeModalWidget(); }, 20000);
    }
    // Declared first and so destroyed last, after the main controller that was given its address.
    QWidget programWindow;
    // Turns null when the window deletes itself on closing, which lets a test see that the program
    // has really exited.
    QPointer<QWidget> window;
    std::unique_ptr<MainController> main;
};

// Picks the entry by its data, so the choice does not depend on the language. Data that is not in
// the list gives index -1, which leaves the box without a selection.
void choose(ControllerSettingsDialog* dialog, const char* comboName, const QVariant& data)
{
    auto* combo = dialog->findChild<QComboBox*>(comboName);
    combo->setCurrentIndex(combo->findData(data));
}

QVariant currentData(ControllerSettingsDialog* dialog, const char* comboName)
{
    return dialog->findChild<QComboBox*>(comboName)->currentData();
}

// A time server on loopback: answers each SNTP request with the computer's time and counts them.
class CountingTimeServer {
public:
    CountingTimeServer()
    {
        // Port 0 lets the system choose a free port; address() reads the chosen one back.
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
            // Takes all waiting datagrams in one go, because readyRead() is not emitted again for
            // those that are already there.
            while (m_socket.hasPendingDatagrams()) {
                QByteArray request(int(m_socket.pendingDatagramSize()), '\0');
                QHostAddress from;
                quint16 port = 0;
                // An SNTP packet has at least 48 bytes. Shorter ones, and a failed read with its
                // -1, are neither answered nor counted.
                if (m_socket.readDatagram(request.data(), request.size(), &from, &port) < 48)
                    continue;
                ++requests;
                QByteArray reply(48, '\0');
                // In SNTP this byte holds the leap indicator, version and mode: 0x24 is no
                // warning, version 4, server. The next byte is the stratum, here 2.
                reply[0] = char(0x24);
                reply[1] = char(2);
                // Copies the client's transmit time from offset 40 to the originate field at 24,
                // by which a client matches the reply to its request.
                reply.replace(24, 8, request.mid(40, 8));
                const qint64 ms = QDateTime::currentMSecsSinceEpoch();
                // SNTP counts from 1900 and the computer from 1970, 2208988800 seconds apart. The
                // fraction is in units of 1/2^32 second. For ms = 1500 this gives 2208988801
                // seconds and (500 << 32) / 1000 = 2147483648, one half.
                const quint32 seconds = quint32(ms / 1000 + 2208988800LL);
                const quint32 fraction = quint32((quint64(ms % 1000) << 32) / 1000);
                // Offset 32 is the receive time and 40 the transmit time. Equal values mean that
                // the server spent no time on the request.
                for (int at : {32, 40}) {
                    qToBigEndian(seconds, reply.data() + at);
                    qToBigEndian(fraction, reply.data() + at + 4);
                }
                m_socket.writeDatagram(reply, from, port);
            }
        });
    }
    QByteArray address() const { return "127.0.0.1:" + QByteArray::number(m_socket.localPort()); }
    int requests = 0;

private:
    QUdpSocket m_socket;
};

} // namespace

class SettingsOpeningTest : public QObject {
    Q_OBJECT
private slots:
    // The controller's device monitors run on GStreamer, as in the program.
    void initTestCase()
    {
        kelmar::test::initTestGStreamer();
        // Moves the standard folders to test locations, so the suite does not touch the user's own
        // files.
        QStandardPaths::setTestModeEnabled(true);
        // Destroying a main controller arms the shutdown watchdog; the suite runs longer than it.
        MainController::Impl::shutdownWatchdogMs = 600000;
    }

    void ctrlAltSOpensTheDialogAndChoicesStay()
    {
        // In place before the language manager reads the stored language, so that the test starts
        // from its own settings.
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.applyStoredLanguage());
        QWidget programWindow;
        auto* window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(trId("window.controller.title"));
        {
            // The inner block ends the controller before the window is deleted below.
            MainController controller(&programWindow, window, false, &languages);
            window->show();
            QVERIFY(QTest::qWaitForWindowActive(window));

            QString dialogTitle;
            DialogStep first([&](ControllerSettingsDialog* dialog) {
                choose(dialog, "playlistEditModeComboBox", 1);
                showPage(dialog, "time_language");
                choose(dialog, "timeZoneCombo", "Europe/Berlin");
                choose(dialog, "languageComboBox", int(kelmar::UiLanguage::Japanese));
                // Waits inside the step, while the dialog is still open: the title must change in
                // the running dialog, not just in one opened later.
                QVERIFY(QTest::qWaitFor([dialog] { return dialog->windowTitle() != QLatin1String("Settings"); }));
                dialogTitle = dialog->windowTitle();
            });
            QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
            QTRY_VERIFY_WITH_TIMEOUT(first.ran, 20000);
            QCOMPARE(dialogTitle, QString::fromUtf8("設定"));
            QTRY_COMPARE(window->windowTitle(), QString::fromUtf8("KELMAR コントローラー"));
            // The second dialog can be asked for only when the first is gone and the controller
            // window is active again.
            QTRY_VERIFY(!QApplication::activeModalWidget());
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));

            QVariantList again;
            DialogStep second([&](ControllerSettingsDialog* dialog) {
                // Reads without changing anything, so the values come from what the first dialog
                // left behind.
                again << currentData(dialog, "playlistEditModeComboBox") << currentData(dialog, "timeZoneCombo")
                      << currentData(dialog, "languageComboBox") << dialog->windowTitle();
            });
            QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
            QTRY_VERIFY_WITH_TIMEOUT(second.ran, 20000);
            QCOMPARE(again, (QVariantList{1, "Europe/Berlin", int(kelmar::UiLanguage::Japanese),
                                          QString::fromUtf8("設定")}));
            QSettings stored(settings.path(), QSettings::IniFormat);
            // Looks at the settings file itself: the language is stored as the code "ja", not as
            // the enum number that the combo box holds.
            QCOMPARE(stored.value(kelmar::SettingsKey::UiLanguage).toString(), QString("ja"));
            // trId() takes no manager, so the language is shared by the process. It is put back to
            // English for the tests that follow.
            QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        }
        delete window;
    }

    // Without an add-on manager beside the program the restart cannot start: the operator is told and
    // both the dialog and the controller stay.
    void addonRestartThatCannotStartIsReported()
    {
        kelmar::test::ScopedSettingsFile settings;
        QWidget programWindow;
        QPointer<QWidget> window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        {
            MainController controller(&programWindow, window, false, nullptr);
            window->show();
            QVERIFY(QTest::qWaitForWindowActive(window));
            QString boxName;
            QString boxText;
            bool dialogStayed = false;
            DialogStep step([&](ControllerSettingsDialog* dialog) {
                // The error box blocks inside the signal emitted below, so a timer has to be
                // running beforehand to read and accept it.
                QTimer poll;
                connect(&poll, &QTimer::timeout, dialog, [&] {
                    // The settings dialog is itself modal and is the active one until the box
                    // appears; the cast passes over it until then.
                    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                        boxName = box->objectName();
                        boxText = box->text();
                        box->accept();
                    }
                });
                poll.start(10);
                emit dialog->addonRestartRequested();
                // Read after the box was accepted and before DialogStep closes the dialog, so it
                // shows whether the failed restart had closed it.
                dialogStayed = dialog->isVisible();
            });
            QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
            QTRY_VERIFY_WITH_TIMEOUT(step.ran, 20000);
            QCOMPARE(boxName, QStringLiteral("addonRestartErrorDialog"));
            // Compares just the fixed beginning, leaving open any details that follow it.
            QVERIFY(boxText.startsWith(kelmar::fillPlaceholders(trId("settings.addons.restart_failed"), {""})));
            QVERIFY(dialogStayed);
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QVERIFY(window && window->isVisible());
        }
        delete window.data();
    }

    // The time page's "Synchronize time" button asks the playlist panel's clock for network time and
    // shows the result in the dialog.
    void theTimePageSynchronizesTheClock()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        // Declared before the controller, so it still answers while the controller is being
        // destroyed.
        CountingTimeServer server;
        // Set only while the controller is built, so that its clock gets this address and later
        // tests do not inherit it.
        qputenv("KELMAR_TEST_TIME_SERVER", server.address());
        Controller controller(&languages);
        qunsetenv("KELMAR_TEST_TIME_SERVER");
        // The clock's own first attempt at start-up.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests, 1, 10000);
        int requestsAfterClick = 0;
        bool succeeded = false;
        QVERIFY(controller.openSettings([&](ControllerSettingsDialog* dialog) {
            showPage(dialog, "time_language");
            auto* button = dialog->findChild<QPushButton*>("timeSyncButton");
            // The button may be disabled while the start-up attempt is still running, and a click
            // would then do nothing.
            QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 10000);
            button->click();
            // Two requests alone would only show that the second one was sent. The button being
            // enabled again shows that the attempt has ended, so the result can be read.
            QTRY_VERIFY_WITH_TIMEOUT(server.requests == 2 && button->isEnabled(), 10000);
            requestsAfterClick = server.requests;
            // Accepts the success text in whichever label of the dialog shows it, so the check
            // does not depend on the label's name.
            for (QLabel* label : dialog->findChildren<QLabel*>())
                succeeded = succeeded || label->text() == trId("clock.sync.succeeded");
        }));
        QCOMPARE(requestsAfterClick, 2);
        QVERIFY(succeeded);
    }

    // The Roland page's check button closes the settings and opens the switcher check window over
    // the controller window.
    void theSwitcherCheckOpensFromTheSettings()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        Controller controller(&languages);
        const auto openCheck = [](ControllerSettingsDialog* dialog) {
            showPage(dialog, "switcher");
            dialog->findChild<QPushButton*>("rolandCheckButton")->click();
        };
        QVERIFY(controller.openSettings(openCheck));
        // The window is looked up among the controller window's children, so finding it also
        // proves that it belongs there and not to the closed dialog.
        QWidget* check = controller.window->findChild<QWidget*>("switcherCheckWindow");
        QVERIFY(check);
        QVERIFY(check->isVisible());
        QCOMPARE(check->windowTitle(), QStringLiteral("Operation Check"));
        // Roland control is off here: nothing can be recorded.
        QVERIFY(!check->findChild<QPushButton*>("switcherCheckStart")->isEnabled());
        QVERIFY(!check->findChild<QPushButton*>("switcherCheckStop")->isEnabled());
        // The window deletes itself after closing, possibly only when events are processed, so the
        // pointer is watched until it turns null.
        const QPointer<QWidget> closing(check);
        check->close();
        QTRY_VERIFY(closing.isNull());
    }

    // The video output page with the controller's own window controls keeps every word whole and
    // apart at each text size, in both languages.
    void videoOutputPageIsLegible_data()
    {
        QTest::addColumn<int>("textSize");
        QTest::addColumn<int>("language");
        const char* const sizes[] = {"small", "medium", "large"};
        // Three sizes in two languages give six rows, tagged from "small en" to "large ja". The
        // index is the value passed to applyScaledStyleSheet().
        for (int textSize = 0; textSize < 3; ++textSize)
            for (const kelmar::UiLanguage language : {kelmar::UiLanguage::English, kelmar::UiLanguage::Japanese})
                QTest::addRow("%s %s", sizes[textSize], language == kelmar::UiLanguage::English ? "en" : "ja")
                    << textSize << int(language);
    }
    void videoOutputPageIsLegible()
    {
        QFETCH(int, textSize);
        QFETCH(int, language);
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage(language)));
        Controller controller(&languages);
        QStringList problems;
        bool shown = false;
        const auto look = [&](ControllerSettingsDialog* dialog) {
            // The size is set before the page is shown and measured, since it changes the layout
            // of all its texts.
            dialog->applyScaledStyleSheet(textSize);
            showPage(dialog, "video_output");
            auto* minimize = dialog->findChild<QPushButton*>("videoOutputMinimizeButton");
            // Tests the pointer first, so a missing button ends as a failed check on shown rather
            // than a crash.
            shown = minimize && QTest::qWaitFor([minimize] { return minimize->isVisible(); });
            QCoreApplication::processEvents();
            QDir().mkpath(kelmar::test::screenshotFolder());
            // Saved before the texts are checked, so a failing row leaves its picture too. The
            // space in the tag becomes a dash, as in settings-video-output-small-en.png.
            dialog->grab().save(kelmar::test::screenshotFolder() + QStringLiteral("/settings-video-output-%1.png")
                                                                       .arg(QString::fromLatin1(QTest::currentDataTag())
                                                                                .replace(QLatin1Char(' '), QLatin1Char('-'))));
            problems = kelmar::test::textFitProblems(dialog);
            dialog->applyScaledStyleSheet(0);
        };
        QVERIFY(controller.openSettings(look));
        QVERIFY(shown);
        // Logs each problem first, because the check that follows ends the test with just their
        // number.
        for (const QString& problem : problems)
            qWarning().noquote() << problem;
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 texts cannot be read").arg(problems.size())));
    }

    void devicePagesKeepTheirChoicesAcrossARestart();
};


// Each device page keeps what the operator set there across closing the dialog and a restart of
// the controller; a saved shortcut key is in force in the controller window at once.
void SettingsOpeningTest::devicePagesKeepTheirChoicesAcrossARestart()
{
    kelmar::test::ScopedSettingsFile settings;
    kelmar::UiLanguageManager languages(qApp);
    QVERIFY(languages.applyStoredLanguage());
    QTemporaryDir patterns;
    // Two patterns are listed. The step removes one, so the count of 1 expected after the restart
    // shows that the removal was kept.
    QVERIFY(kelmar::test::writeFile(patterns.filePath("catalog.json"), R"(["bars.png", "tone.wav"])"));
    qApp->setProperty("kelmar.testPatternFolder", patterns.path());
    const auto set = [](ControllerSettingsDialog* dialog) {
        // Every entry opens its page.
        auto* list = dialog->findChild<QListWidget*>("settingsNavigationList");
        auto* stack = dialog->findChild<QStackedWidget*>("settingsPageStack");
        for (int row = 0; row < list->count(); ++row) {
            list->setCurrentRow(row);
            // Each entry carries the index of its page, so the rows of the list need not be in the
            // order of the stack.
            QCOMPARE(stack->currentIndex(), list->item(row)->data(Qt::UserRole + 1).toInt());
        }
        showPage(dialog, "test_pattern");
        auto* patternList = dialog->findChild<QListWidget*>("testPatternList");
        patternList->setCurrentRow(0);
        dialog->findChild<QPushButton*>("test_patterns.remove")->click();
        showPage(dialog, "video_output");
        // setChecked() emits toggled() but not clicked(), so this reaches just the code that
        // listens to the change of state.
        dialog->findChild<QCheckBox*>("softwareDecodingCheckBox")->setChecked(true);
        showPage(dialog, "audio_output");
        dialog->findChild<QCheckBox*>("defaultAudioFallbackCheckBox")->setChecked(true);
        showPage(dialog, "switcher");
        choose(dialog, "rolandModelComboBox", 1);
        auto* host = dialog->findChild<QLineEdit*>("rolandHostEdit");
        host->setText("192.168.2.30");
        // setText() does not emit editingFinished(), which normally follows Return or the loss of
        // focus. Emitting it by hand stands in for the operator leaving the field.
        emit host->editingFinished();
        dialog->findChild<QCheckBox*>("rolandV8HdEnabledCheckBox")->setChecked(true);
        showPage(dialog, "shortcuts");
        auto* exitKey = dialog->findChild<QKeySequenceEdit*>("shortcut_Exit_2");
        QTest::keyClick(exitKey, Qt::Key_F8);
        // The shortcut page has its own save button; the key is pressed into the field first and
        // then saved with it.
        dialog->findChild<QPushButton*>("saveShortcutsButton")->click();
    };
    QVariantList shown;
    const auto read = [&shown](ControllerSettingsDialog* dialog) {
        shown << dialog->findChild<QCheckBox*>("softwareDecodingCheckBox")->isChecked()
              << dialog->findChild<QCheckBox*>("defaultAudioFallbackCheckBox")->isChecked()
              << currentData(dialog, "rolandModelComboBox") << dialog->findChild<QLineEdit*>("rolandHostEdit")->text()
              << dialog->findChild<QCheckBox*>("rolandV8HdEnabledCheckBox")->isChecked()
              << dialog->findChild<QKeySequenceEdit*>("shortcut_Exit_2")->keySequence().toString()
              << dialog->findChild<QListWidget*>("testPatternList")->count();
    };
    // In the order in which read() collects the values, ending with the one test pattern that is
    // left.
    const QVariantList expected{true, true, 1, "192.168.2.30", true, "F8", 1};
    {
        // Lives only in this block, so the second controller has to take its values from what was
        // stored.
        Controller controller(&languages);
        QVERIFY(controller.openSettings(set));
        controller.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(controller.window));
        // Cleared and recorded around the single key press, so the count below covers that press
        // alone.
        g_requests.clear();
        g_previousHandler = qInstallMessageHandler(recordRequests);
        QTest::keyClick(controller.window, Qt::Key_F8);
        // Put back before the comparison, which would leave the function on a mismatch with the
        // recording handler still installed.
        qInstallMessageHandler(g_previousHandler);
        // Exactly one request: the new key must trigger Exit, and must not trigger it twice.
        QCOMPARE(g_requests.filter(QRegularExpression("action=Exit .*source=Shortcut")).size(), 1);
        // The new key is a working Exit: the window closes once everything has stopped.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.window, 20000);
    }
    shown.clear();
    Controller restarted(&languages);
    QVERIFY(restarted.openSettings(read));
    QCOMPARE(shown, expected);
    // An invalid QVariant removes the property from the application object, which outlives this
    // test and its temporary folder.
    qApp->setProperty("kelmar.testPatternFolder", QVariant());
}

QTEST_MAIN(SettingsOpeningTest)
#include "tst_settingsopening.moc"
