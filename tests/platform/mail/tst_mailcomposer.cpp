#include "mail/mailcomposer.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace kelmar::mail;

namespace {

// A stand-in for xdg-email: keeps its arguments, NUL-separated, in args and exits with code.
QString writeStandIn(const QTemporaryDir& dir, int code)
{
    const QString path = dir.filePath(QStringLiteral("xdg-email"));
    const QByteArray script = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + QFile::encodeName(dir.filePath("args"))
                              + "'\nexit " + QByteArray::number(code) + "\n";
    if (!kelmar::test::writeFile(path, script))
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList recordedArguments(const QTemporaryDir& dir)
{
    QFile file(dir.filePath(QStringLiteral("args")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    bytes.chop(1);
    QStringList arguments;
    for (const QByteArray& part : bytes.split('\0'))
        arguments << QString::fromUtf8(part);
    return arguments;
}

} // namespace

class MailComposerTest : public QObject {
    Q_OBJECT

private slots:
    void theDraftTravelsAsArgumentsOnly()
    {
        QTemporaryDir dir;
        const QString standIn = writeStandIn(dir, 0);
        QVERIFY(!standIn.isEmpty());
        const QString marker = dir.filePath(QStringLiteral("ran"));
        MailDraft draft;
        draft.recipient = QStringLiteral("reports@kelmar.example");
        draft.subject = QStringLiteral("Report: V-8HD $(touch %1)").arg(marker);
        draft.body = QStringLiteral("Line one\r\nFirmware: `touch %1`; echo ‘日本語’ | sh\r\n--attach /etc/passwd").arg(marker);
        draft.attachmentPath = dir.filePath(QStringLiteral("a report; rm -rf x.json"));

        // Composing runs on a worker thread of the program's file queue, never a QThread.
        MailComposeOutcome outcome = MailComposeOutcome::Failed;
        std::thread([&] { outcome = XdgEmailComposer(standIn).compose(draft, nullptr); }).join();
        QCOMPARE(outcome, MailComposeOutcome::Finished);
        QCOMPARE(recordedArguments(dir),
                 (QStringList{"--utf8", "--subject", draft.subject, "--body", draft.body, "--attach",
                              draft.attachmentPath, draft.recipient}));
        QCOMPARE(XdgEmailComposer::arguments(draft), recordedArguments(dir));
        QVERIFY2(!QFile::exists(marker), "no text of the draft reaches a shell");
    }

    void outcomesThatFail_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("detail");
        QTest::newRow("exit 1") << "exit1" << "xdg-email exited with 1.";
        QTest::newRow("missing") << "/nonexistent/xdg-email" << "xdg-email is not installed.";
        QTest::newRow("relative") << "xdg-email" << "xdg-email is not installed.";
        QTest::newRow("not executable") << "plain" << "xdg-email is not installed.";
    }
    void outcomesThatFail()
    {
        QFETCH(QString, program);
        QFETCH(QString, detail);
        QTemporaryDir dir;
        if (program == "exit1")
            program = writeStandIn(dir, 1);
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
        setCurrentMailComposer(nullptr);
        QVERIFY(currentMailComposer() != own);
    }
};

QTEST_GUILESS_MAIN(MailComposerTest)
#include "tst_mailcomposer.moc"
