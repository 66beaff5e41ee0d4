// The macro runner in the controller window: the macro operations it requests through the
// dispatcher, its status bar with the stop button, its "MACRO" notices, the Tools entry that opens
// the one editor window, and the refusal of playlist restores while a macro runs.
#include "composedwindow.h"

#include "macros/ui/macrosteptablemodel.h"

#include "macros/macrorunner.h"
#include "macros/ui/macroeditorwindow.h"
#include "runtime/uilanguage.h"
#include "services/networktimeclock.h"
#include "support/testenv.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <limits>

using namespace kelmar;

using kelmar::test::ComposedWindow;
using A = ControllerOperations;

namespace {

// Sets the type alone and leaves the other fields at MacroStep's defaults. A Note step is used
// just as it comes from here, while runtimeSetting() and delay() start from it and fill in their
// own fields.
MacroStep step(MacroStepType type)
{
    MacroStep value;
    value.type = type;
    return value;
}

// The setting's name travels in the step's operation field and its number in value; nothing is
// checked here, so a bad name or number would first show when the step runs.
MacroStep runtimeSetting(const QString& name, double value)
{
    MacroStep result = step(MacroStepType::RuntimeSetting);
    result.operation = name;
    result.value = value;
    return result;
}

MacroStep delay(qint64 ms)
{
    MacroStep result = step(MacroStepType::Delay);
    result.durationMs = ms;
    return result;
}

MacroDefinition macro(const QString& name, const QList<MacroStep>& steps)
{
    MacroDefinition definition;
    definition.name = name;
    definition.steps = steps;
    return definition;
}

// Each request that reached its handler's announcement, as "<action> <arguments> <source>".
struct RequestLog {
    // The lambda captures this, so a log must stay where it was built: a copy or a move would
    // leave the connection writing into the old object.
    explicit RequestLog(ControllerOperations* operations)
    {
        connection = QObject::connect(operations, &ControllerOperations::operationAboutToExecute, operations,
                         [this](ControllerOperations::Action action, const QVariantList& arguments,
                                const QString& source) {
                             QStringList values;
                             for (const QVariant& value : arguments)
                                 values << value.toString();
                             // The arg() overload taking three strings fills the markers in one
                             // pass, so a "%2" inside an argument's text is not replaced in turn.
                             // A nested volume request reads "SetMasterVolume -960 Macro".
                             lines << QStringLiteral("%1 %2 %3").arg(ControllerOperations::actionName(action),
                                                                     values.join(QLatin1Char(',')), source);
                         });
    }
    // The log is a local of a test, while the window lives on until cleanup(). Without the
    // disconnect, a request made after the test function returned would append to a destroyed
    // list.
    ~RequestLog() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
    QStringList lines;
};

} // namespace

// Each test function gets its own settings file and composed window from init(), while the
// language manager and the temporary folder are shared by the whole run. A test that changes the
// language therefore has to put English back.
class MacrosTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        kelmar::test::prepareMainControllerSuite();
        m_languages = std::make_unique<kelmar::UiLanguageManager>(qApp);
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
    }

    // The settings file is in place before the window is built and, in cleanup(), goes after it,
    // so the window's construction and shutdown both fall within its lifetime.
    void init()
    {
        m_settings = std::make_unique<kelmar::test::ScopedSettingsFile>();
        m_window = std::make_unique<ComposedWindow>(m_languages.get());
    }

    void cleanup()
    {
        // The window goes first because its shutdown still runs controller code. A test may
        // already have reset it, in which case this does nothing.
        m_window.reset();
        m_settings.reset();
    }

    void runtimeSettings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("expected");
        // The nested request that the setting should cause, in RequestLog's format; an empty
        // string means that no nested request may appear.
        QTest::addColumn<QString>("passedOn");
        const double inf = std::numeric_limits<double>::infinity();
        // Finite numbers that don't fit come back as Rejected, whereas infinity is refused earlier
        // as InvalidArguments. For the volume, -961 and 61 are refused and -960 is accepted.
        QTest::newRow("volume not whole") << "masterVolume" << 12.5 << int(A::Rejected) << QString();
        QTest::newRow("volume below") << "masterVolume" << -961.0 << int(A::Rejected) << QString();
        QTest::newRow("volume above") << "masterVolume" << 61.0 << int(A::Rejected) << QString();
        QTest::newRow("volume infinite") << "masterVolume" << inf << int(A::InvalidArguments) << QString();
        QTest::newRow("volume lowest") << "masterVolume" << -960.0 << int(A::Invoked)
                                       << "SetMasterVolume -960 Macro";
        // The mute setting is carried as a number too: 1.0 becomes the boolean true in the nested
        // MasterMute request, and 0.5 is refused rather than rounded.
        QTest::newRow("mute half") << "mute" << 0.5 << int(A::Rejected) << QString();
        QTest::newRow("mute on") << "mute" << 1.0 << int(A::Invoked) << "MasterMute true Macro";
        QTest::newRow("unknown name") << "volume" << 0.0 << int(A::Rejected) << QString();
    }
    // Runs one row at a time: it invokes the setting as the macro runner would, then checks both
    // the returned status and what the handler passed on to the dispatcher.
    void runtimeSettings()
    {
        QFETCH(QString, name);
        QFETCH(double, value);
        QFETCH(int, expected);
        QFETCH(QString, passedOn);
        RequestLog log(m_window->impl().operations);
        const auto status = m_window->invoke(A::MacroRuntimeSetting, {name, value});
        QCOMPARE(int(status), expected);
        QStringList nested;
        // The log holds the outer request as well as those made while handling it, so the outer
        // one is filtered out by its name. std::as_const keeps the loop from detaching the shared
        // list.
        for (const QString& line : std::as_const(log.lines))
            if (!line.startsWith(QLatin1String("MacroRuntimeSetting "))) // the setting's own request
                nested << line;
        // Whole lists are compared, so a second nested request fails the row as surely as a wrong
        // one. An empty passedOn has to become an empty list, not a list holding one empty string.
        QCOMPARE(nested, passedOn.isEmpty() ? QStringList() : QStringList{passedOn});
    }

    void argumentsAreCheckedExactly()
    {
        // One argument too many is enough for InvalidArguments, even for an operation that takes
        // none; the next line shows the same operation accepted with an empty list.
        QCOMPARE(m_window->invoke(A::CancelMacroRequests, {1}), A::InvalidArguments);
        QCOMPARE(m_window->invoke(A::CancelMacroRequests, {}), A::Invoked);
        QCOMPARE(m_window->invoke(A::MacroCue, {qulonglong(1), QStringLiteral("7")}), A::InvalidArguments);
        // The arguments have the right types here, so the call gets past the argument check and is
        // Rejected instead; the id 12345 was not handed out by this test.
        QCOMPARE(m_window->invoke(A::MacroItemSettings, {qulonglong(12345), QJsonObject()}), A::Rejected);
    }

    void itemSettingsPatchReachesTheModel()
    {
        PlaylistModel* model = m_window->impl().model;
        const quint64 id = kelmar::test::addVideoItem(model, m_files.filePath(QStringLiteral("a.mp4")));
        QVERIFY(id);
        const QJsonObject patch{{QStringLiteral("inPointMs"), 0}};
        // Both calls name the same item, so the different results come from the patch alone: an
        // unknown key is refused, a known one with a valid value is accepted.
        QCOMPARE(m_window->invoke(A::MacroItemSettings, {qulonglong(id), QJsonObject{{QStringLiteral("bogus"), 1}}}),
                 A::Rejected);
        QCOMPARE(m_window->invoke(A::MacroItemSettings, {qulonglong(id), patch}), A::Invoked);
    }

    void statusText()
    {
        // The step index counts from zero and is shown counting from one, so 3 gives "#4". The
        // remaining 12345 ms appear as seconds with one decimal, 12.3, after two spaces.
        QCOMPARE(MainController::Impl::MacroControls::macroStatusText(QStringLiteral("Opening"), QStringLiteral("Waiting"), 3, 12345),
                 QStringLiteral("Opening — Waiting (#4)  12.3 s"));
    }

    void wallClockFallsBackToLocalTime()
    {
        // Allocated by hand because the test deletes it halfway through, while the wall-clock
        // function made from it is still in use.
        auto* clock = new kelmar::NetworkTimeClock(QStringLiteral("127.0.0.1"), 9);
        const QDateTime fixed(QDate(2031, 3, 4), QTime(5, 6, 7), Qt::UTC);
        // The fixed time in 2031 makes the network clock's answer easy to tell from the computer's
        // own time. The lambda holds its own copy of the date.
        clock->setWallClockForTesting([fixed] { return fixed.toMSecsSinceEpoch(); });
        const auto wall = MainController::Impl::MacroControls::macroWallClock(clock);
        QVERIFY(qAbs(wall().msecsTo(fixed)) < 1000);
        delete clock;
        // The same function is called again after its clock is gone. It must notice the deletion
        // and answer with local time; a plain stored pointer would be dangling here.
        QVERIFY(qAbs(wall().msecsTo(QDateTime::currentDateTime())) < 5000);
    }

    // The bar shows the running macro, its step and wait, and stops it.
    void statusBarFollowsARun()
    {
        MainController::Impl& impl = m_window->impl();
        auto* bar = m_window->controllerWindow->findChild<QWidget*>(QStringLiteral("macroStatusBar"));
        auto* label = m_window->controllerWindow->findChild<QLabel*>(QStringLiteral("macroStatusLabel"));
        auto* stop = m_window->controllerWindow->findChild<QPushButton*>(QStringLiteral("macroStopButton"));
        QVERIFY(bar && label && stop);
        QVERIFY(!bar->isVisible());
        QCOMPARE(stop->text(), QStringLiteral("Stop Macro"));

        // The first three steps finish by themselves and the run comes to rest in the 60 s delay
        // at index 3. That is far longer than the 5 s waits below, so the macro can't complete
        // while the bar is being examined.
        QVERIFY(impl.macroRunner->start(macro(QStringLiteral("Opening"),
                                              {step(MacroStepType::Note), runtimeSetting("masterVolume", -100),
                                               step(MacroStepType::Note), delay(60000)})));
        QVERIFY(kelmar::test::waitFor([&] { return impl.macroRunner->currentStepIndex() == 3; }, 5000));
        // Waited for separately, since the label may be refreshed a little after the runner has
        // moved on to the step.
        QVERIFY(kelmar::test::waitFor([&] { return label->text().contains(QStringLiteral("(#4)")); }, 5000));
        QVERIFY(label->text().startsWith(QStringLiteral("Opening — ")));
        QVERIFY(bar->isVisible());
        QVERIFY(stop->isEnabled());

        // The state and the bar are checked right after the click with no wait, so stopping and
        // hiding have to happen within the click's own handling.
        QTest::mouseClick(stop, Qt::LeftButton);
        QCOMPARE(impl.macroRunner->state(), MacroRunner::Stopped);
        QVERIFY(!bar->isVisible());

        // The button is retranslated while the window is open. English is restored afterwards
        // because the language manager is shared and later tests compare English texts.
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::Japanese));
        QVERIFY(kelmar::test::waitFor([&] { return stop->text() == QStringLiteral("マクロ停止"); }, 5000));
        QVERIFY(m_languages->setLanguage(kelmar::UiLanguage::English));
        QVERIFY(kelmar::test::waitFor([&] { return stop->text() == QStringLiteral("Stop Macro"); }, 5000));
    }

    // A running wait counts down on the bar between the runner's state and step changes.
    void theWaitCountsDownOnTheBar()
    {
        MainController::Impl& impl = m_window->impl();
        auto* label = m_window->controllerWindow->findChild<QLabel*>(QStringLiteral("macroStatusLabel"));
        QVERIFY(label);
        QVERIFY(impl.macroRunner->start(macro(QStringLiteral("Hold"), {delay(60000)})));
        // Reads the time back from the end of the label, such as 59.8 from "  59.8 s", and returns
        // -1 when the label shows no time.
        const auto shownSeconds = [label] {
            const QString text = label->text();
            static const QRegularExpression seconds(QStringLiteral("  (\\d+\\.\\d) s$"));
            const QRegularExpressionMatch match = seconds.match(text);
            return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
        };
        QVERIFY(kelmar::test::waitFor([&] { return shownSeconds() > 55.0; }, 5000));
        const double first = shownSeconds();
        // The spy is created only once the wait is showing, so the state changes caused by
        // starting the macro are not counted.
        QSignalSpy states(impl.macroRunner, &MacroRunner::stateChanged);
        // The test for zero or more is needed because the -1 for "no time shown" would otherwise
        // pass as a lower value. Starting from 59.8, the label has to reach 59.5 or less.
        QVERIFY2(kelmar::test::waitFor([&] { return shownSeconds() >= 0 && shownSeconds() <= first - 0.3; }, 10000),
                 qPrintable(label->text()));
        QVERIFY(label->text().startsWith(QStringLiteral("Hold — ")));
        QVERIFY(label->text().contains(QLatin1String("(#1)")));
        // With no state change and the step index still 0, the falling number can't have come from
        // the runner's stateChanged signal.
        QCOMPARE(states.size(), 0);
        QCOMPARE(impl.macroRunner->currentStepIndex(), 0);
        impl.macroRunner->stop();
    }

    // A cue the playout refuses ends the run in Error: one warning, the bar stays with its text.
    void anErrorIsPostedOnceAndTheBarStays()
    {
        MainController::Impl& impl = m_window->impl();
        const quint64 id = kelmar::test::addVideoItem(impl.model, m_files.filePath(QStringLiteral("cue.mp4")));
        MacroStep cue = step(MacroStepType::Cue);
        cue.itemId = id;
        // The step names the playlist document as well as the item, and both are taken from the
        // live model so that the cue refers to an item that exists.
        cue.documentId = impl.model->documentId();
        QVERIFY(impl.macroRunner->start(macro(QStringLiteral("Cue"), {cue})));
        QVERIFY(kelmar::test::waitFor([&] { return impl.macroRunner->state() == MacroRunner::Error; }, 5000));
        // Delivers what is still queued before the notices are counted, so that a second warning
        // posted late is not missed.
        QCoreApplication::processEvents();
        QStringList macroNotices;
        // The notice on display and those waiting behind it are kept apart, so both places are
        // searched; a warning posted twice would make the list two entries long.
        if (impl.userInfo->source() == QLatin1String("MACRO"))
            macroNotices << impl.userInfo->text();
        for (const UserInfoMessage& message : impl.userInfo->queuedMessages())
            if (message.source == QLatin1String("MACRO"))
                macroNotices << message.text.toString();
        // In the interface's language only (English here), not the runner's pair.
        QCOMPARE(macroNotices, QStringList{macroTextInLanguage(impl.macroRunner->statusText(), false)});
        auto* bar = m_window->controllerWindow->findChild<QWidget*>(QStringLiteral("macroStatusBar"));
        QVERIFY(bar->isVisible());
        // The run has already ended, so the bar stays for its text alone and there is nothing left
        // to stop.
        QVERIFY(!m_window->controllerWindow->findChild<QPushButton*>(QStringLiteral("macroStopButton"))->isEnabled());
    }

    // Triggers the entry twice and counts the editors among the application's top-level widgets,
    // since the editor is a window of its own and not found inside the controller window.
    void toolsEntryOpensTheOneEditor()
    {
        QAction* entry = m_window->action("macroEditorAction");
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("Macro Editor…"));
        entry->trigger();
        entry->trigger();
        QList<MacroEditorWindow*> editors;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* editor = qobject_cast<MacroEditorWindow*>(widget))
                editors << editor;
        QCOMPARE(editors.size(), 1);
        QVERIFY(editors.first()->isVisible());
        // A QPointer turns null when its object is destroyed, which lets the last check show that
        // the editor goes away together with the composed window.
        QPointer<MacroEditorWindow> editor = editors.first();
        m_window.reset();
        QVERIFY(!editor);
    }

    void restoresWaitForTheMacro()
    {
        MainController::Impl& impl = m_window->impl();
        QVERIFY(impl.macroRunner->start(macro(QStringLiteral("Long"), {delay(60000)})));
        // The notice is read straight after this call, so the refusal has to be posted before it
        // returns.
        impl.playlistFiles.restorePreviousSession();
        QCOMPARE(impl.userInfo->source(), QStringLiteral("MACRO"));
        QCOMPARE(impl.userInfo->text(), QStringLiteral("Stop the macro before importing or restoring a playlist."));
        impl.macroRunner->stop();
    }

private:
    // Declared before the window, which is given a raw pointer to the manager. Members are
    // destroyed in reverse order, so the manager outlives it.
    std::unique_ptr<kelmar::UiLanguageManager> m_languages;
    std::unique_ptr<kelmar::test::ScopedSettingsFile> m_settings;
    std::unique_ptr<ComposedWindow> m_window;
    // Shared by the tests for the whole run, which is why they use different file names in it.
    QTemporaryDir m_files;
};

QTEST_MAIN(MacrosTest)
#include "tst_macros.moc"
