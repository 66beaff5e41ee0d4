#include "mail/mailcomposer.h"
#include "support/mailstandin.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace kelmar::mail;
using kelmar::test::mailStandInArguments;
using kelmar::test::writeMailStandIn;


class MailComposerTest : public QObject {
    Q_OBJECT

private slots:
    void theDraftTravelsAsArgumentsOnly()
    {
        QTemporaryDir dir;
        const QString standIn = writeMailStandIn(dir.path(), 0);
        QVERIFY(!standIn.isEmpty());
        // This file would appear if a shell ran the touch commands put into the subject and the
        // body below.
        const QString marker = dir.filePath(QStringLiteral("ran"));
        MailDraft draft;
        draft.recipient = QStringLiteral("reports@kelmar.example");
        draft.subject = QStringLiteral("Report: V-8HD $(touch %1)").arg(marker);
        // Line breaks, quotes, non-ASCII text and a line that looks like an option must all stay
        // inside the one argument after --body.
        draft.body = QStringLiteral("Line one\r\nFirmware: `touch %1`; echo ‘日本語’ | sh\r\n--attach /etc/passwd").arg(marker);
        draft.attachmentPath = dir.filePath(QStringLiteral("a report; rm -rf x.json"));

        // Composing runs on a worker thread of the program's file queue, never a QThread.
        MailComposeOutcome outcome = MailComposeOutcome::Failed;
        // Joined within the same statement, so the outcome and the recorded arguments are read
        // after the thread has ended.
        std::thread([&] { outcome = XdgEmailComposer(standIn).compose(draft, nullptr); }).join();
        QCOMPARE(outcome, MailComposeOutcome::Finished);
        QCOMPARE(mailStandInArguments(dir.path()),
                 (QStringList{"--utf8", "--subject", draft.subject, "--body", draft.body, "--attach",
                              draft.attachmentPath, draft.recipient}));
        QCOMPARE(XdgEmailComposer::arguments(draft), mailStandInArguments(dir.path()));
        QVERIFY2(!QFile::exists(marker), "no text of the draft reaches a shell");
    }

    void outcomesThatFail_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("detail");
        QTest::newRow("exit 1") << "exit1" << "xdg-email exited with 1.";
        QTest::newRow("missing") << "/nonexistent/xdg-email" << "xdg-email is not installed.";
        // A bare name counts as not installed even where xdg-email is on the PATH: the program has
        // to be given by its full path.
        QTest::newRow("relative") << "xdg-email" << "xdg-email is not installed.";
        QTest::newRow("not executable") << "plain" << "xdg-email is not installed.";
    }
    void outcomesThatFail()
    {
        QFETCH(QString, program);
        QFETCH(QString, detail);
        QTemporaryDir dir;
        // The temporary folder's path is not known when the rows are made, so two rows carry a
        // keyword that is exchanged for a real file here.
        if (program == "exit1")
            program = writeMailStandIn(dir.path(), 1);
        if (program == "plain") {
            program = dir.filePath(QStringLiteral("plain"));
            QVERIFY(kelmar::test::writeFile(program, "#!/bin/sh\nexit 0\n"));
        }
        QString text;
        QCOMPARE(XdgEmailComposer(program).compose(MailDraft{"a@b.example", "s", "b", "/tmp/r.json"}, &text),
                 MailComposeOutcome::Failed);
        QCOMPARE(text, detail);
    }

    void aComposerCanBeInstalled()
    {
        const std::shared_ptr<MailComposer> system = currentMailComposer();
        QVERIFY(dynamic_cast<XdgEmailComposer*>(system.get()));
        auto own = std::make_shared<XdgEmailComposer>(QStringLiteral("/nonexistent"));
        setCurrentMailComposer(own);
        QCOMPARE(currentMailComposer(), std::shared_ptr<MailComposer>(own));
        // The composer is shared by the whole process; passing null takes the test's own one out
        // again.
        setCurrentMailComposer(nullptr);
        QVERIFY(currentMailComposer() != own);
    }
};

QTEST_GUILESS_MAIN(MailComposerTest)
#include "tst_mailcomposer.moc"
