/*
 * Posts messages to a UserInfoCenter, which shows one at a time and queues the rest, and checks
 * what is shown, what waits, what is logged and what a UserInfoBar makes of it. The tests read the
 * center's state directly, follow its messageChanged signal or wait for its display timer to run
 * out. Log output is caught by a message handler that is installed for the whole run and fills one
 * shared list, which is emptied before each test. Each test builds its own center, so no queue
 * passes from one to the next.
 */
#include "runtime/uilanguage.h"
#include "runtime/userinfo.h"
#include "support/testenv.h"
#include "widgets/userinfobar.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace kelmar;

namespace {

// Log lines in the order they were written, each with its level in front. Filled by
// recordMessage() and read through noticeRecords().
QStringList g_messages;

void recordMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Indexed by the value of QtMsgType, so the order must follow that enum: critical is 2 and
    // gives ERROR, while info was added to the enum after fatal and is 4.
    static const char* const kLevels[] = {"DEBUG", "WARN", "ERROR", "FATAL", "INFO"};
    g_messages.append(QString::fromLatin1(kLevels[type]) + u' ' + text);
}

QStringList noticeRecords()
{
    QStringList records;
    for (const QString& line : g_messages) {
        // Keeps the center's own records and skips other log output, which would upset the counts
        // the tests compare.
        if (line.contains(QLatin1String("NOTICE")))
            records.append(line);
    }
    return records;
}

// Finds the timer as a QTimer child of the center, without an accessor for it. A second QTimer in
// there would make it unclear which one is returned.
QTimer* displayTimer(UserInfoCenter& center) { return center.findChild<QTimer*>(); }

// Reduces the queue to its texts in the order it holds them, so one comparison covers both content
// and order.
QStringList queuedTexts(const UserInfoCenter& center)
{
    QStringList texts;
    for (const UserInfoMessage& message : center.queuedMessages())
        texts.append(message.text.toString());
    return texts;
}

} // namespace

class UserInfoTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qInstallMessageHandler(recordMessage); }
    // A null handler gives message output back to Qt's default one.
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }
    // QtTest calls this before each test function, so a count of records covers that test's
    // messages alone.
    void init() { g_messages.clear(); }

    void lowerPriorityWaitsHigherReplaces()
    {
        UserInfoCenter center;
        center.showErrorText("PLAYLIST", "error one");
        center.showWarningText("PLAYLIST", "warning waits");
        QCOMPARE(center.text(), QStringLiteral("error one"));
        QCOMPARE(queuedTexts(center), QStringList{"warning waits"});

        UserInfoCenter other;
        other.showWarningText("EDIT", "shown warning");
        other.showSuccessText("EDIT", "queued success");
        other.showWarningText("EDIT", "queued warning");
        other.showErrorText("EDIT", "queued error");
        // The error replaces the shown warning at once; the warning goes back into the queue.
        QCOMPARE(other.severity(), UserInfoSeverity::Error);
        // When the error arrives, the success and the warning that were waiting are dropped. The
        // shown warning is not: it was interrupted, and it is queued again.
        QCOMPARE(other.text(), QStringLiteral("queued error"));
        other.showErrorText("EDIT", "second error");
        // An error does not replace another error, so the second one waits. It goes ahead of the
        // interrupted warning although it came later, because the queue puts higher severities
        // first.
        QCOMPARE(queuedTexts(other), (QStringList{"second error", "shown warning"}));
    }

    void higherPriorityRemovesLowerButKeepsErrors()
    {
        UserInfoCenter center;
        center.showErrorText("A", "error shown");
        center.showErrorText("A", "error queued");
        center.showWarningText("A", "warning queued");
        center.showSuccessText("A", "success queued");
        // With an error on show, nothing that follows can replace it, and a newly queued warning
        // or success removes nothing.
        QCOMPARE(queuedTexts(center), (QStringList{"error queued", "warning queued", "success queued"}));

        UserInfoCenter warned;
        warned.showWarningText("A", "warning shown");
        warned.showSuccessText("A", "success queued");
        warned.showWarningText("A", "warning queued");
        warned.showErrorText("A", "error queued");
        // The error before this one has already replaced the shown warning and cleared the queue,
        // so this one finds an error on show and waits, ahead of the interrupted warning.
        warned.showErrorText("A", "error arrives");
        // Successes and warnings that waited are gone; the interrupted warning comes back after the errors.
        QCOMPARE(warned.text(), QStringLiteral("error queued"));
        QCOMPARE(queuedTexts(warned), (QStringList{"error arrives", "warning shown"}));
    }

    void interruptedMessageIsShownAgainWithFullTime()
    {
        UserInfoCenter center;
        // Short enough for the test to sit through several display times; the long timeouts below
        // are just a ceiling for slow machines.
        center.setDisplayDurationMs(60);
        QSignalSpy changes(&center, &UserInfoCenter::messageChanged);
        center.showWarningText("A", "warning");
        center.showErrorText("A", "error");
        QCOMPARE(center.text(), QStringLiteral("error"));
        QTRY_COMPARE_WITH_TIMEOUT(center.text(), QStringLiteral("warning"), 5000);
        // The warning's first turn was cut short, so its timer has to be started again or it would
        // never leave.
        QVERIFY(displayTimer(center)->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(center.severity(), UserInfoSeverity::None, 5000);
        // Warning, error, warning again, and the empty state at the end.
        QCOMPARE(changes.size(), 4);
    }

    void warningReplacesSuccessAndDropsWaitingSuccesses()
    {
        UserInfoCenter center;
        center.showSuccessText("A", "success shown");
        center.showSuccessText("A", "success 2");
        center.showSuccessText("A", "success 3");
        QCOMPARE(queuedTexts(center), (QStringList{"success 2", "success 3"}));
        center.showWarningText("A", "warning");
        QCOMPARE(center.text(), QStringLiteral("warning"));
        // The two waiting successes are dropped, and so is the one that was on show: unlike an
        // interrupted warning, it is not queued again.
        QVERIFY(center.queuedMessages().isEmpty());
        // No duration is set in this test, so the check also holds the default display time above
        // four seconds.
        QCOMPARE(displayTimer(center)->remainingTime() > 4000, true);
    }

    void successesFollowInOrderEachWithFullTime()
    {
        UserInfoCenter center;
        center.setDisplayDurationMs(50);
        QStringList shown;
        // Connected before the first message, because that one is shown within the call that posts
        // it.
        connect(&center, &UserInfoCenter::messageChanged, this,
                [&shown](UserInfoSeverity, const QString&, const QString& text, const QString&) { shown << text; });
        center.showSuccessText("A", "one");
        center.showSuccessText("A", "two");
        center.showSuccessText("A", "three");
        // Three texts and a fourth signal with an empty text, sent when the last message has run
        // out and none is waiting.
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 4, 5000);
        QCOMPARE(shown, (QStringList{"one", "two", "three", QString()}));
    }

    void duplicatesAreLoggedButNotShownAgain()
    {
        UserInfoCenter center;
        QSignalSpy changes(&center, &UserInfoCenter::messageChanged);
        center.showWarningText("PLAYLIST", "same", "detail");
        // Lets the timer run down a little, so that a restart by the duplicate would show as a
        // larger remaining time below.
        QTest::qWait(30);
        const int before = displayTimer(center)->remainingTime();
        center.showWarningText("PLAYLIST", "same", "detail");
        QCOMPARE(changes.size(), 1);
        QVERIFY(displayTimer(center)->remainingTime() <= before);
        QCOMPARE(noticeRecords().size(), 2);
        // The record is built from level, the word NOTICE, source, text and detail, with a blank
        // between them.
        QCOMPARE(noticeRecords().first(), QStringLiteral("WARN NOTICE PLAYLIST same detail"));
    }

    void logLevelsFollowSeverity()
    {
        UserInfoCenter center;
        center.showErrorText("X", "e");
        center.showSuccessText("X", "s");
        // The blank at the end of each record is the separator before an empty detail. A success
        // is logged at info level.
        QCOMPARE(noticeRecords(), (QStringList{"ERROR NOTICE X e ", "INFO NOTICE X s "}));
    }

    void sourceIsTrimmedButLoggedAsGiven()
    {
        UserInfoCenter center;
        center.showWarningText("  EDIT ", "one");
        QCOMPARE(center.source(), QStringLiteral("EDIT"));
        center.showErrorText("   ", "two");
        // A source of nothing but blanks falls back to SYSTEM. The error replaces the shown
        // warning, so source() already speaks of the new message.
        QCOMPARE(center.source(), QStringLiteral("SYSTEM"));
        // The log keeps the source's own blanks: the separator and two of them before EDIT, then
        // one and the next separator after it.
        QCOMPARE(noticeRecords().at(0), QStringLiteral("WARN NOTICE   EDIT  one "));
    }

    void emptyTextIsDropped()
    {
        UserInfoCenter center;
        // Blanks alone count as empty. Nothing is shown, but the call still leaves its record in
        // the log.
        center.showErrorText("A", "   ");
        QCOMPARE(center.severity(), UserInfoSeverity::None);
        QCOMPARE(noticeRecords().size(), 1);
    }

    void questionHoldsAndMessagesWaitInArrivalOrder()
    {
        UserInfoCenter center;
        center.showSuccessText("A", "success shown");
        center.askPflSameDevice();
        QVERIFY(center.hasPflQuestion());
        // A question has no display time; it stays until it is answered or dismissed.
        QVERIFY(!displayTimer(center)->isActive());
        QCOMPARE(center.source(), QStringLiteral("EDIT"));
        QVERIFY(center.offersAudioSettings());
        center.showSuccessText("A", "success posted");
        center.showErrorText("A", "error posted");
        // While the question is up the queue keeps arrival order, so the success stays ahead of
        // the error and is not dropped by it. The success that was on show when the question came
        // is gone.
        QCOMPARE(queuedTexts(center), (QStringList{"success posted", "error posted"}));

        QStringList order;
        connect(&center, &UserInfoCenter::messageChanged, this,
                [&order](UserInfoSeverity, const QString&, const QString& text, const QString&) { order << text; });
        connect(&center, &UserInfoCenter::pflSameDeviceDecision, this,
                [&order](bool accepted) { order << (accepted ? "yes" : "no"); });
        center.answerPflQuestion(true);
        // The next message is already on show when the decision is signalled, so a receiver of the
        // decision finds the center past the question.
        QCOMPARE(order, (QStringList{"success posted", "yes"}));
        // The question was never logged.
        QCOMPARE(noticeRecords().size(), 3);
    }

    void questionRequeuesTheShownError()
    {
        UserInfoCenter center;
        center.showErrorText("A", "error shown");
        center.askPflSameDevice();
        // Unlike a shown success, an error that the question pushes aside is kept, and it returns
        // once the question is dismissed.
        QCOMPARE(queuedTexts(center), QStringList{"error shown"});
        center.dismissQuestion();
        QCOMPARE(center.text(), QStringLiteral("error shown"));
        QVERIFY(!center.hasPflQuestion());
    }

    void audioSettingsLinkAnswersNoFirst()
    {
        UserInfoCenter center;
        QStringList order;
        connect(&center, &UserInfoCenter::pflSameDeviceDecision, this,
                [&order](bool accepted) { order << (accepted ? "yes" : "no"); });
        connect(&center, &UserInfoCenter::audioSettingsRequested, this, [&order] { order << "settings"; });
        // With no question open, neither this call nor the answer after it sends a signal.
        center.requestAudioSettings();
        center.answerPflQuestion(true);
        QVERIFY(order.isEmpty());
        center.askPflSameDevice();
        center.requestAudioSettings();
        // Following the link to the settings settles the question as a no, and the decision goes
        // out before the request.
        QCOMPARE(order, (QStringList{"no", "settings"}));
        QCOMPARE(center.severity(), UserInfoSeverity::None);
    }

    void republishFollowsTheLanguage()
    {
        kelmar::test::ScopedSettingsFile settings;
        kelmar::UiLanguageManager languages(qApp);
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
        UserInfoCenter center;
        // Posted by its key and not as finished text, which is what lets the message be worded
        // again in another language.
        center.showError("SYSTEM", TranslatableText("startup.gstreamer_runtime_missing"));
        const QString english = center.text();
        QCOMPARE(english, QStringLiteral("The GStreamer runtime could not be found."));
        QTest::qWait(20);
        const int remaining = displayTimer(center)->remainingTime();
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::Japanese));
        // Made after the language change, so it counts the signal of the republish alone.
        QSignalSpy changes(&center, &UserInfoCenter::messageChanged);
        center.republishCurrentMessage();
        QCOMPARE(changes.size(), 1);
        QVERIFY(changes.first().at(2).toString() != english);
        // Wording the message again must not give it more time on screen.
        QVERIFY(displayTimer(center)->remainingTime() <= remaining);
        // The language belongs to the application that the tests share, so English is put back for
        // the ones that follow.
        QVERIFY(languages.setLanguage(kelmar::UiLanguage::English));
    }

    void barRendersPlainAndRichText()
    {
        UserInfoCenter center;
        UserInfoBar bar(&center);
        auto* message = bar.findChild<QLabel*>("userInfoMessageLabel");
        auto* severity = bar.findChild<QLabel*>("userInfoSeverityLabel");
        auto* source = bar.findChild<QLabel*>("userInfoSourceLabel");
        // The labels are looked up by object name; a renamed one ends the test here and not in a
        // null access below.
        QVERIFY(message && severity && source);
        QCOMPARE(bar.property("severity").toString(), QStringLiteral("none"));

        center.showWarningText("PROGRAM", "line one\nline <two>", "<b>file</b>.mp4");
        // Without a link to offer, the label takes the text literally, so the angle brackets need
        // no escaping.
        QCOMPARE(message->textFormat(), Qt::PlainText);
        QCOMPARE(message->text(), QStringLiteral("line one\nline <two>"));
        QCOMPARE(source->text(), kelmar::trId("info.source.program"));
        QCOMPARE(bar.property("severity").toString(), QStringLiteral("warning"));
        // A detail that looks like markup is shown as it is, never rendered.
        QVERIFY(!bar.toolTip().contains(QLatin1String("<b>")));
        // Qt guesses whether a tool tip is rich text, so a detail with markup in it has to be
        // escaped to appear as typed. The accessible description is not rendered and keeps the raw
        // text.
        QVERIFY(bar.toolTip().contains(QLatin1String("&lt;b&gt;file&lt;/b&gt;.mp4")));
        QCOMPARE(bar.accessibleDescription(), QStringLiteral("<b>file</b>.mp4"));

        center.showSystemError(TranslatableText::fromPlainText("device <lost>\nagain"), "plain detail");
        // The link to the audio settings needs rich text, so here the message itself has to be
        // escaped and its newline turned into a line break.
        QCOMPARE(message->textFormat(), Qt::RichText);
        QVERIFY(message->text().startsWith(QLatin1String("device &lt;lost&gt;<br>again &nbsp; <a href=\"audio-settings\"")));
        QCOMPARE(bar.toolTip(), QStringLiteral("plain detail"));
        QCOMPARE(source->text(), kelmar::trId("info.source.system"));

        center.askPflSameDevice();
        QVERIFY(message->text().contains(QLatin1String("href=\"pfl-yes\"")));
        QVERIFY(message->text().contains(QLatin1String(" / <a href=\"pfl-no\"")));
        QSignalSpy decisions(&center, &UserInfoCenter::pflSameDeviceDecision);
        // Stands in for a click on the link. The bar passes it on to the center as an answer of
        // no.
        emit message->linkActivated(QStringLiteral("pfl-no"));
        QCOMPARE(decisions.size(), 1);
        QCOMPARE(decisions.first().first().toBool(), false);
    }

    void barHidesLabelsWhenEmptyAndShowsUnknownSourcesVerbatim()
    {
        UserInfoCenter center;
        center.setDisplayDurationMs(30);
        UserInfoBar bar(&center);
        // A child of a hidden window never counts as visible, so without this the label's
        // visibility could not be checked.
        bar.show();
        center.showSuccessText("MACRO", "done");
        auto* source = bar.findChild<QLabel*>("userInfoSourceLabel");
        // The bar has no translated name for this source and shows it as posted, unlike PROGRAM
        // and SYSTEM.
        QCOMPARE(source->text(), QStringLiteral("MACRO"));
        QVERIFY(source->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!source->isVisible(), 5000);
        QVERIFY(bar.toolTip().isEmpty());
        QVERIFY(bar.accessibleName().isEmpty());
        QCOMPARE(bar.property("severity").toString(), QStringLiteral("none"));
    }

    // The last run's unclean end must not be missed among the start's notices: no display time ends
    // it, later messages take their turn and it comes back after them, until the operator closes it.
    void aWarningThatStaysUntilClosed()
    {
        UserInfoCenter center;
        center.setDisplayDurationMs(300);
        UserInfoBar bar(&center);
        auto* message = bar.findChild<QLabel*>("userInfoMessageLabel");
        const QString unclean = QStringLiteral("The last run ended unexpectedly.");
        center.showWarningUntilClosed("SYSTEM", TranslatableText::fromPlainText(unclean));
        QCOMPARE(noticeRecords(), QStringList{QStringLiteral("WARN NOTICE SYSTEM ") + unclean + u' '});
        // Longer than the 300 ms display time, so an ordinary warning would have gone by now.
        QTest::qWait(500);
        QCOMPARE(center.text(), unclean);
        QVERIFY(message->text().contains(QLatin1String("<a href=\"close\"")));

        // An error and a warning that come meanwhile are shown; the notice comes back after them.
        center.showErrorText("PROGRAM", "Decoder failed");
        QCOMPARE(center.text(), QStringLiteral("Decoder failed"));
        QVERIFY(!message->text().contains(QLatin1String("href=\"close\"")));
        center.showWarningText("PLAYLIST", "A file is missing");
        // Both are warnings; the interrupted notice goes ahead of the one that came after it.
        QCOMPARE(queuedTexts(center), (QStringList{unclean, QStringLiteral("A file is missing")}));
        // Each for its display time, watched by its change rather than by polling.
        QStringList shown;
        connect(&center, &UserInfoCenter::messageChanged, this,
                [&shown](UserInfoSeverity, const QString&, const QString& text, const QString&) { shown << text; });
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 3, 5000);
        // Once the error has run out, the notice returns first. As another message is waiting, it
        // gives way after a display time, goes back into the queue and is on show again when that
        // message is done.
        QCOMPARE(shown, (QStringList{unclean, QStringLiteral("A file is missing"), unclean}));
        // With nothing left in the queue the notice stays, however long it has been up.
        QTest::qWait(500);
        QCOMPARE(center.text(), unclean);

        // Closed by the operator: gone, and nothing brings it back.
        emit message->linkActivated(QStringLiteral("close"));
        QCOMPARE(center.severity(), UserInfoSeverity::None);
        QVERIFY(center.queuedMessages().isEmpty());
        // A message that is not one to close ignores the link.
        center.showWarningText("PLAYLIST", "A file is missing");
        center.closeCurrentMessage();
        QCOMPARE(center.text(), QStringLiteral("A file is missing"));
    }

    void barWithoutCenterStaysEmpty()
    {
        UserInfoBar bar(nullptr);
        // With no center the property is never set, whereas a bar with an idle center has it at
        // "none".
        QVERIFY(bar.property("severity").isNull());
    }
};

// Supplies a main() with a QApplication, which the bar's widgets and the timers depend on.
QTEST_MAIN(UserInfoTest)
#include "tst_userinfo.moc"
